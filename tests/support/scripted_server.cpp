// The scripted HTTP server: one thread per server that accepts connections in turn and
// plays each one's script on it.
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

struct ScriptedServer {
  int listener;
  int wake[2];  // written once to stop: every wait of the server watches it
  uint16_t port;
  std::vector<ConnectionScript> scripts;
  std::atomic<bool> stopping;
  std::thread worker;
  std::mutex lock;
  std::condition_variable changed;
  int32_t accepted;
  int32_t finished;
  std::vector<std::string> requests;
};

namespace {

// How long a script waits at most for a client that never sends or never closes.
const int32_t PatienceMilliseconds = 120000;

typedef std::chrono::steady_clock Clock;

// Waits for fd to become readable: 1 readable, 0 out of time or stopping, -1 error.
// A negative fd waits for the stop alone.
int WaitReadable(ScriptedServer* server, int fd, int32_t milliseconds) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    pollfd entries[2] = {{server->wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return 0;
    int ready = poll(entries, fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0 || entries[0].revents != 0) return 0;
    return 1;
  }
}

void PlayReceiveRequest(ScriptedServer* server, int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos &&
         WaitReadable(server, fd, PatienceMilliseconds) == 1) {
    ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    request.append(buffer, static_cast<size_t>(count));
  }
  std::lock_guard<std::mutex> guard(server->lock);
  server->requests.push_back(request);
}

void PlaySend(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // the client has gone; the rest of the script still plays
    sent += static_cast<size_t>(count);
  }
}

void PlayPause(ScriptedServer* server, int32_t milliseconds) {
  WaitReadable(server, -1, milliseconds);
}

// Reads and drops whatever comes until the client closes.
void DrainUntilClientCloses(ScriptedServer* server, int fd) {
  char buffer[4096];
  while (WaitReadable(server, fd, PatienceMilliseconds) == 1) {
    ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
  }
}

// Plays the script; gives false when the socket has already been closed by it.
bool PlayScript(ScriptedServer* server, int fd, const ConnectionScript& script) {
  for (const ServerStep& step : script) {
    if (server->stopping.load()) return true;
    switch (step.kind) {
      case ServerStepKind::ReceiveRequest:
        PlayReceiveRequest(server, fd);
        break;
      case ServerStepKind::Send:
        PlaySend(fd, step.bytes);
        break;
      case ServerStepKind::Pause:
        PlayPause(server, step.milliseconds);
        break;
      case ServerStepKind::Close:
        // FIN first, then let the client read everything before the socket goes away:
        // closing with unread bytes would turn into a reset.
        shutdown(fd, SHUT_WR);
        DrainUntilClientCloses(server, fd);
        return true;
      case ServerStepKind::Reset: {
        linger abortive{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        close(fd);
        return false;
      }
      case ServerStepKind::Hold:
        DrainUntilClientCloses(server, fd);
        break;
    }
  }
  shutdown(fd, SHUT_WR);
  DrainUntilClientCloses(server, fd);
  return true;
}

void NoteFinished(ScriptedServer* server) {
  std::lock_guard<std::mutex> guard(server->lock);
  ++server->finished;
  server->changed.notify_all();
}

void ServeConnections(ScriptedServer* server) {
  size_t next = 0;
  while (!server->stopping.load()) {
    if (WaitReadable(server, server->listener, PatienceMilliseconds) != 1) continue;
    int fd = accept4(server->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> guard(server->lock);
      ++server->accepted;
    }
    bool open = true;
    if (next < server->scripts.size()) open = PlayScript(server, fd, server->scripts[next]);
    ++next;
    if (open) close(fd);
    NoteFinished(server);
  }
}

int ListenOn(const char* address, uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  socklen_t length = sizeof local;
  if (inet_pton(AF_INET, address, &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(fd);
    return -1;
  }
  *bound = ntohs(local.sin_port);
  return fd;
}

}  // namespace

ServerStep ReceiveRequest() { return {ServerStepKind::ReceiveRequest, "", 0}; }
ServerStep Send(const std::string& bytes) { return {ServerStepKind::Send, bytes, 0}; }
ServerStep Pause(int32_t milliseconds) { return {ServerStepKind::Pause, "", milliseconds}; }
ServerStep Close() { return {ServerStepKind::Close, "", 0}; }
ServerStep Reset() { return {ServerStepKind::Reset, "", 0}; }
ServerStep Hold() { return {ServerStepKind::Hold, "", 0}; }

ConnectionScript Respond(const std::string& response) {
  return {ReceiveRequest(), Send(response), Close()};
}

ScriptedServer* StartScriptedServer(const char* address, uint16_t port,
                                    const std::vector<ConnectionScript>& scripts) {
  uint16_t bound = 0;
  int listener = ListenOn(address, port, &bound);
  if (listener < 0) return nullptr;
  ScriptedServer* server = new ScriptedServer();
  if (pipe2(server->wake, O_CLOEXEC) != 0) {
    close(listener);
    delete server;
    return nullptr;
  }
  server->listener = listener;
  server->port = bound;
  server->scripts = scripts;
  server->stopping = false;
  server->accepted = 0;
  server->finished = 0;
  server->worker = std::thread(ServeConnections, server);
  return server;
}

uint16_t ScriptedServerPort(const ScriptedServer* server) { return server->port; }

int32_t ScriptedServerConnections(ScriptedServer* server) {
  std::lock_guard<std::mutex> guard(server->lock);
  return server->accepted;
}

int32_t ScriptedServerFinishedConnections(ScriptedServer* server) {
  std::lock_guard<std::mutex> guard(server->lock);
  return server->finished;
}

bool WaitForFinishedConnections(ScriptedServer* server, int32_t count,
                                int32_t timeoutMilliseconds) {
  std::unique_lock<std::mutex> guard(server->lock);
  return server->changed.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                                  [&] { return server->finished >= count; });
}

std::vector<std::string> ScriptedServerRequests(ScriptedServer* server) {
  std::lock_guard<std::mutex> guard(server->lock);
  return server->requests;
}

void StopScriptedServer(ScriptedServer* server) {
  if (server == nullptr) return;
  server->stopping = true;
  char stop = 1;
  if (write(server->wake[1], &stop, 1) != 1) {
    // The pipe is empty and open: a write of one byte cannot fail here.
  }
  server->worker.join();
  close(server->listener);
  close(server->wake[0]);
  close(server->wake[1]);
  delete server;
}
