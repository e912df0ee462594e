// The tests' socket calls: Winsock on Windows, BSD sockets elsewhere, each retried when a
// signal interrupts it.
#include "tests/support/test_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <chrono>
#include <vector>

namespace {

#ifdef _WIN32
// Gives the tests blocking IPv4 sockets behind one integer handle, TestSocket, which Native turns
// back into the platform's own type for each system call. The aliases and constants of the two
// platform branches let most functions below have a single body. Functions that open a socket
// start the socket layer first and report trouble through *failure, mostly by way of Fail, which
// also closes a half-made socket. An opened socket belongs to the caller until CloseTestSocket or
// CloseWithReset.
typedef int SocketLength;
typedef int IoLength;
typedef WSAPOLLFD PollEntry;
const int ReadableEvents = POLLRDNORM;
const int SendFlags = 0;
const int SendingSide = SD_SEND;
const int NotInherited = 0;  // Windows hands no socket to a child unless asked to
int PollSockets(PollEntry* entries, size_t count, int milliseconds) {
  return WSAPoll(entries, static_cast<ULONG>(count), milliseconds);
}
// Ask this straight after the failed call: a later system call may replace the error code it
// reads.
bool Interrupted() { return WSAGetLastError() == WSAEINTR; }
SOCKET Native(TestSocket socket) { return static_cast<SOCKET>(socket); }
#else
typedef socklen_t SocketLength;
typedef size_t IoLength;
typedef pollfd PollEntry;
const int ReadableEvents = POLLIN;
// A send to a peer that has gone then fails with an error; without the flag it raises SIGPIPE,
// which by default ends the test process.
const int SendFlags = MSG_NOSIGNAL;
const int SendingSide = SHUT_WR;
const int NotInherited = SOCK_CLOEXEC;  // keeps listeners out of nginx and other children
int PollSockets(PollEntry* entries, size_t count, int milliseconds) {
  return poll(entries, static_cast<nfds_t>(count), milliseconds);
}
bool Interrupted() { return errno == EINTR; }
int Native(TestSocket socket) { return static_cast<int>(socket); }
int closesocket(int fd) { return close(fd); }
#endif

// Takes numeric addresses only: inet_pton does no lookup, so "localhost" gives false. Port 0
// leaves the choice of port to a later bind.
bool ParseAddress(const char* address, uint16_t port, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return inet_pton(AF_INET, address, &out->sin_addr) == 1;
}

// Reads the reason before closing, since the close can replace the error code. Callers return its
// result directly, and pass NoTestSocket when there is nothing to close.
TestSocket Fail(const std::string& what, std::string* failure, TestSocket open) {
  *failure = what + ": " + LastSocketError();
  if (open != NoTestSocket) CloseTestSocket(open);
  return NoTestSocket;
}

}  // namespace

bool StartTestSockets() {
#ifdef _WIN32
  // The static initializer runs once even when threads race to it, and later calls get its first
  // result, a failure included.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
#else
  return true;
#endif
}

TestSocket ListenOn(const char* address, uint16_t port, std::string* failure) {
  const std::string where = std::string(address) + ":" + std::to_string(port);
  sockaddr_in local{};
  if (!StartTestSockets()) return Fail("socket start", failure, NoTestSocket);
  // An unreadable address sets no socket error, so this reason is written without Fail.
  if (!ParseAddress(address, port, &local)) {
    *failure = "not a dotted IPv4 address: " + where;
    return NoTestSocket;
  }
  // A failed call gives -1 on POSIX and INVALID_SOCKET, all bits set, on Windows; the cast turns
  // both into NoTestSocket.
  TestSocket socket = static_cast<TestSocket>(::socket(AF_INET, SOCK_STREAM | NotInherited, 0));
  if (socket == NoTestSocket) return Fail("socket for " + where, failure, NoTestSocket);
  // Lets a listener take a port whose earlier connections still linger in TIME_WAIT;
  // a port that another socket listens on still refuses the bind.
  int reuse = 1;
  setsockopt(Native(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
             sizeof reuse);
  if (bind(Native(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return Fail("bind " + where, failure, socket);
  }
  // Connections queue from here on, so a client's connect can succeed before AcceptConnection is
  // called.
  if (listen(Native(socket), 16) != 0) return Fail("listen " + where, failure, socket);
  return socket;
}

TestSocket HoldClosedPort(const char* address, std::string* failure) {
  sockaddr_in local{};
  if (!StartTestSockets()) return Fail("socket start", failure, NoTestSocket);
  if (!ParseAddress(address, 0, &local)) {
    *failure = std::string("not a dotted IPv4 address: ") + address;
    return NoTestSocket;
  }
  TestSocket socket = static_cast<TestSocket>(::socket(AF_INET, SOCK_STREAM | NotInherited, 0));
  if (socket == NoTestSocket) return Fail(std::string("socket for ") + address, failure, socket);
  // No SO_REUSEADDR: a listener that asks for this port by number is refused while it is held.
  if (bind(Native(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return Fail(std::string("bind ") + address, failure, socket);
  }
  return socket;
}

uint16_t LocalPort(TestSocket socket) {
  sockaddr_in local{};
  SocketLength length = sizeof local;
  // A bound socket has a port above 0, so 0 is free to mean failure.
  if (getsockname(Native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

// Makes one UDP socket that is its own peer: what WakeSocket sends on it arrives on it. Being
// connected, it also takes no datagrams from other senders.
TestSocket OpenWakeSocket(std::string* failure) {
  sockaddr_in local{};
  if (!StartTestSockets()) return Fail("socket start", failure, NoTestSocket);
  ParseAddress("127.0.0.1", 0, &local);
  TestSocket socket = static_cast<TestSocket>(::socket(AF_INET, SOCK_DGRAM | NotInherited, 0));
  if (socket == NoTestSocket) return Fail("wake socket", failure, NoTestSocket);
  SocketLength length = sizeof local;
  // The order matters: bind picks a port, getsockname writes that port over the 0 in local, and
  // connect then aims the socket at it.
  if (bind(Native(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(Native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      connect(Native(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return Fail("wake socket", failure, socket);
  }
  return socket;
}

void WakeSocket(TestSocket socket) {
  const char wake = 1;
  // Nothing here reads the datagram back, so the socket stays readable until the waiter receives
  // it.
  while (send(Native(socket), &wake, 1, 0) < 0 && Interrupted()) {
  }
}

int32_t WaitForReadable(const TestSocket* sockets, int32_t count, int32_t milliseconds) {
  typedef std::chrono::steady_clock Clock;
  // The deadline is fixed once, so a retry after a signal waits only for the rest: of 300 ms
  // interrupted after 120, some 180 remain.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::vector<PollEntry> entries(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    entries[static_cast<size_t>(i)] = PollEntry{};
    entries[static_cast<size_t>(i)].fd = Native(sockets[i]);
    entries[static_cast<size_t>(i)].events = ReadableEvents;
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions towards zero, so a wait of 0 ms that is some microseconds late
    // still counts as 0 and polls once. A negative wait returns here and never reaches the poll,
    // where it would mean no limit.
    if (left.count() < 0) return -1;
    int ready = PollSockets(entries.data(), entries.size(), static_cast<int>(left.count()));
    if (ready < 0 && Interrupted()) continue;
    if (ready < 0) return -2;
    if (ready == 0) return -1;
    for (int32_t i = 0; i < count; ++i) {
      // Any event counts, hang-ups and errors included, so a closed peer ends the wait too. The
      // lowest index wins: with sockets 1 and 2 both ready the answer is 1.
      if (entries[static_cast<size_t>(i)].revents != 0) return i;
    }
  }
}

TestSocket ConnectTo(const char* address, uint16_t port, std::string* failure) {
  const std::string where = std::string(address) + ":" + std::to_string(port);
  sockaddr_in target{};
  if (!StartTestSockets()) return Fail("socket start", failure, NoTestSocket);
  if (!ParseAddress(address, port, &target)) {
    *failure = "not a dotted IPv4 address: " + where;
    return NoTestSocket;
  }
  TestSocket socket = static_cast<TestSocket>(::socket(AF_INET, SOCK_STREAM | NotInherited, 0));
  if (socket == NoTestSocket) return Fail("socket for " + where, failure, NoTestSocket);
  if (connect(Native(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return Fail("connect " + where, failure, socket);
  }
  return socket;
}

TestSocket AcceptConnection(TestSocket listener) {
  for (;;) {
#ifdef _WIN32
    TestSocket connection = static_cast<TestSocket>(accept(Native(listener), nullptr, nullptr));
#else
    // The accepted socket does not inherit close-on-exec from the listener. Setting it within the
    // call leaves no gap in which a fork on another thread could pass the socket to a child.
    TestSocket connection = accept4(Native(listener), nullptr, nullptr, SOCK_CLOEXEC);
#endif
    if (connection != NoTestSocket || !Interrupted()) return connection;
  }
}

// Gives what one receive delivers, which may be less than the peer sent in one go. Keep length
// above 0, as an empty receive looks like a close, and within int32_t, the type of the result.
int32_t ReceiveSome(TestSocket socket, char* buffer, size_t length) {
  for (;;) {
    auto count = recv(Native(socket), buffer, static_cast<IoLength>(length), 0);
    if (count >= 0) return static_cast<int32_t>(count);
    if (!Interrupted()) return -1;
  }
}

bool SendAll(TestSocket socket, const char* data, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    // A send may take only part: if 6000 of 10000 bytes go, the next starts at data + 6000 with
    // 4000 left.
    auto count = send(Native(socket), data + sent, static_cast<IoLength>(length - sent), SendFlags);
    if (count < 0 && Interrupted()) continue;
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

void ShutdownSending(TestSocket socket) { shutdown(Native(socket), SendingSide); }

void CloseWithReset(TestSocket socket) {
  linger abortive{};
  // Lingering switched on with a time of zero makes the close drop unsent data and send the reset,
  // so it must be set before the close.
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
             sizeof abortive);
  CloseTestSocket(socket);
}

void CloseTestSocket(TestSocket socket) {
  if (socket != NoTestSocket) closesocket(Native(socket));
}

std::string LastSocketError() {
#ifdef _WIN32
  // Read first, because FormatMessageA can itself change the thread's last error.
  const int error = WSAGetLastError();
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  return std::string(text, length) + " (" + std::to_string(error) + ")";
#else
  return std::strerror(errno);
#endif
}
