// The scripted HTTP server: one thread per server that accepts connections in turn and
// plays each one's script on it.
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/free_port.h"

// Shared by the test's thread and one worker thread, which accepts a connection, plays its script
// to the end and only then takes the next. The sockets, port and scripts are set before the worker
// starts and stay unchanged while it runs, so they are read without the lock. The lock guards
// accepted, finished and requests, and changed is signalled when finished grows. To stop, the flag
// is set, wake is made readable and the worker is joined before anything is freed.
struct ScriptedServer {
  TestSocket listener;
  TestSocket wake;  // made readable once to stop: every wait of the server watches it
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

// Waits for socket to become readable: true when it is, false when out of time or
// stopping. NoTestSocket waits for the stop alone.
bool WaitReadable(ScriptedServer* server, TestSocket socket, int32_t milliseconds) {
  const TestSocket watched[2] = {server->wake, socket};
  // The result is compared with 1, the place of socket in the array; wake stands at 0, so a stop
  // gives false.
  return WaitForReadable(watched, socket != NoTestSocket ? 2 : 1, milliseconds) == 1;
}

void PlayReceiveRequest(ScriptedServer* server, TestSocket socket) {
  std::string request;
  char buffer[4096];
  // The search runs over everything received so far, so an empty line split between two reads is
  // still found. The time limit starts anew with each wait.
  while (request.find("\r\n\r\n") == std::string::npos &&
         WaitReadable(server, socket, PatienceMilliseconds)) {
    int32_t count = ReceiveSome(socket, buffer, sizeof buffer);
    if (count <= 0) break;
    request.append(buffer, static_cast<size_t>(count));
  }
  std::lock_guard<std::mutex> guard(server->lock);
  // Kept even when the client closed early or the wait ended, so the entry can be partial or
  // empty.
  server->requests.push_back(request);
}

// Reads and drops whatever comes until the client closes.
void DrainUntilClientCloses(ScriptedServer* server, TestSocket socket) {
  char buffer[4096];
  while (WaitReadable(server, socket, PatienceMilliseconds)) {
    if (ReceiveSome(socket, buffer, sizeof buffer) <= 0) return;
  }
}

// Plays the script; gives false when the socket has already been closed by it.
bool PlayScript(ScriptedServer* server, TestSocket socket, const ConnectionScript& script) {
  for (const ServerStep& step : script) {
    // True leaves the socket to ServeConnections, which closes it.
    if (server->stopping.load()) return true;
    switch (step.kind) {
      case ServerStepKind::ReceiveRequest:
        PlayReceiveRequest(server, socket);
        break;
      case ServerStepKind::Send:
        // A client that has gone makes the send fail; the rest of the script still plays.
        SendAll(socket, step.bytes.data(), step.bytes.size());
        break;
      case ServerStepKind::Pause:
        // Waits on wake alone, so a stop cuts the pause short.
        WaitReadable(server, NoTestSocket, step.milliseconds);
        break;
      case ServerStepKind::Close:
        // FIN first, then let the client read everything before the socket goes away:
        // closing with unread bytes would turn into a reset.
        ShutdownSending(socket);
        DrainUntilClientCloses(server, socket);
        return true;
      case ServerStepKind::Reset:
        CloseWithReset(socket);
        // The socket is gone already; a second close could hit a descriptor that another thread
        // has since been given.
        return false;
      case ServerStepKind::Hold:
        // Unlike Close, this goes on with the next step once the client has closed.
        DrainUntilClientCloses(server, socket);
        break;
    }
  }
  // A script that ends without Close or Reset gets the same orderly close, so receive and send
  // alone end as Respond does.
  ShutdownSending(socket);
  DrainUntilClientCloses(server, socket);
  return true;
}

void NoteFinished(ScriptedServer* server) {
  std::lock_guard<std::mutex> guard(server->lock);
  // Changed under the lock, so WaitForFinishedConnections cannot miss the signal between its check
  // and its wait.
  ++server->finished;
  server->changed.notify_all();
}

void ServeConnections(ScriptedServer* server) {
  size_t next = 0;
  while (!server->stopping.load()) {
    // False means a stop or merely an idle spell; the loop condition tells them apart, so an idle
    // server keeps listening.
    if (!WaitReadable(server, server->listener, PatienceMilliseconds)) continue;
    TestSocket socket = AcceptConnection(server->listener);
    if (socket == NoTestSocket) continue;
    {
      std::lock_guard<std::mutex> guard(server->lock);
      ++server->accepted;
    }
    bool open = true;
    // With two scripts, the third connection finds next at 2, plays nothing and is closed below,
    // yet still counts as accepted and finished.
    if (next < server->scripts.size()) open = PlayScript(server, socket, server->scripts[next]);
    ++next;
    if (open) CloseTestSocket(socket);
    // Comes after the close, so a test that waited for the count knows the server's end is closed.
    NoteFinished(server);
  }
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

ScriptedServer* StartScriptedServerOn(TestSocket listener,
                                      const std::vector<ConnectionScript>& scripts) {
  std::string failure;
  TestSocket wake = OpenWakeSocket(&failure);
  if (wake == NoTestSocket) {
    ADD_FAILURE() << "scripted server: " << failure;
    CloseTestSocket(listener);
    return nullptr;
  }
  ScriptedServer* server = new ScriptedServer();
  server->listener = listener;
  server->wake = wake;
  server->port = LocalPort(listener);
  server->scripts = scripts;
  server->stopping = false;
  server->accepted = 0;
  server->finished = 0;
  // Started last, because the worker reads the fields above at once and without the lock.
  server->worker = std::thread(ServeConnections, server);
  return server;
}

ScriptedServer* StartScriptedServer(const char* address, uint16_t port,
                                    const std::vector<ConnectionScript>& scripts) {
  std::string failure;
  TestSocket listener = NoTestSocket;
  if (port == 0) {
    PortListeners listeners;
    // PortListeners has no destructor that closes, so the socket outlives it and passes to
    // StartScriptedServerOn.
    if (ListenOnOnePort({address}, &listeners, &failure)) listener = listeners.sockets[0];
  } else {
    listener = ListenOn(address, port, &failure);
  }
  if (listener == NoTestSocket) {
    ADD_FAILURE() << "scripted server cannot listen: " << failure;
    return nullptr;
  }
  return StartScriptedServerOn(listener, scripts);
}

// scripts needs at least as many entries as addresses, since both are read with the same index.
std::vector<ScriptedServer*> StartScriptedServersOnOnePort(
    const std::vector<std::string>& addresses,
    const std::vector<std::vector<ConnectionScript>>& scripts) {
  std::vector<ScriptedServer*> servers;
  PortListeners listeners;
  std::string failure;
  if (!ListenOnOnePort(addresses, &listeners, &failure)) {
    ADD_FAILURE() << "scripted servers cannot listen: " << failure;
    return servers;
  }
  for (size_t i = 0; i < addresses.size(); ++i) {
    ScriptedServer* server = StartScriptedServerOn(listeners.sockets[i], scripts[i]);
    // The listener now belongs to the server, or was closed when the start failed; blanking the
    // entry keeps CloseListeners from closing it again. If the second of three starts fails, the
    // first server is stopped here and the third listener is closed below.
    listeners.sockets[i] = NoTestSocket;
    if (server == nullptr) {
      for (ScriptedServer* started : servers) StopScriptedServer(started);
      servers.clear();
      break;
    }
    servers.push_back(server);
  }
  CloseListeners(&listeners);
  return servers;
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
  // The lock is released while waiting, so the worker can go on counting. The condition is checked
  // first, so a count already reached returns at once.
  return server->changed.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                                  [&] { return server->finished >= count; });
}

std::vector<std::string> ScriptedServerRequests(ScriptedServer* server) {
  std::lock_guard<std::mutex> guard(server->lock);
  // The copy is made under the lock, so the caller can read it while the worker adds more.
  return server->requests;
}

void StopScriptedServer(ScriptedServer* server) {
  if (server == nullptr) return;
  // Set before the wake, so the woken worker finds the flag. The join must precede the closes and
  // the delete, since the worker uses the sockets and fields until it ends.
  server->stopping = true;
  WakeSocket(server->wake);
  server->worker.join();
  CloseTestSocket(server->listener);
  CloseTestSocket(server->wake);
  delete server;
}
