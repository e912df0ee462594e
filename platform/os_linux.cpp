// The platform layer on Linux: getaddrinfo, poll, MSG_NOSIGNAL, SOCK_CLOEXEC, O_NONBLOCK for
// the connect that does not wait, retries on EINTR and CLOCK_MONOTONIC, so a host with many
// descriptors or signals is served as well.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/os.h"

namespace {

timespec MonotonicNow(void) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

uint64_t MonotonicMilliseconds(void) {
  const timespec now = MonotonicNow();
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int32_t RecordErrno(const char* call) {
  OsRecordFailure(call, std::strerror(errno));
  return -1;
}

sockaddr_in SystemAddressOf(const PlatformSocketAddress* address) {
  sockaddr_in target{};
  target.sin_family = static_cast<sa_family_t>(address->family);
  target.sin_port = htons(address->port);
  std::memcpy(&target.sin_addr, address->address, 4);
  return target;
}

// Sets or clears O_NONBLOCK; false, with errno set, when the system refuses.
bool SetNonBlocking(int fd, bool nonBlocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

// The end of a connect that the socket reports writable: 0 connected, -1 (recorded) failed.
int32_t ConnectOutcome(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return RecordErrno("connect");
  if (error != 0) {
    errno = error;
    return RecordErrno("connect");
  }
  return 0;
}

// A connect interrupted by a signal goes on in the background: wait for it to finish.
int32_t FinishInterruptedConnect(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return RecordErrno("connect");
  return ConnectOutcome(fd);
}

// The system's recv, or what the caller has stand in for it.
ssize_t ReceiveFromSystem(PlatformSocket socket, char* buffer, int32_t length,
                          const OsReceiveWay& way) {
  if (way.systemReceive != nullptr) return way.systemReceive(socket, buffer, length, way.context);
  return recv(static_cast<int>(socket), buffer, static_cast<size_t>(length), 0);
}

}  // namespace

int32_t OsStartNetwork(void) { return 0; }

uint32_t OsTick(void) {
  // The coarse clock is read without leaving user space or reading the time-stamp counter,
  // which a virtual machine makes slow: a pulse that finds nothing due costs little more
  // than this read. Its steps of a few milliseconds are finer than those of the Windows
  // tick it stands for.
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
#else
  return static_cast<uint32_t>(MonotonicMilliseconds());
#endif
}

uint64_t OsMicroseconds(void) {
  const timespec now = MonotonicNow();
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

int32_t OsResolveHost(const char* name, PlatformHostEntry* entry) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int result = getaddrinfo(name, nullptr, &hints, &list);
  if (result != 0) {
    OsRecordFailure("getaddrinfo",
                    result == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(result));
    return -1;
  }
  entry->family = AF_INET;
  entry->addressLength = 4;
  entry->count = 0;
  for (addrinfo* item = list; item != nullptr && entry->count < PlatformMaxAddresses;
       item = item->ai_next) {
    if (item->ai_family != AF_INET || item->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, item->ai_addr, sizeof ipv4);
    std::memcpy(entry->addresses[entry->count++], &ipv4.sin_addr, 4);
  }
  freeaddrinfo(list);
  if (entry->count == 0) {
    OsRecordFailure("getaddrinfo", "no IPv4 address");
    return -1;
  }
  return 0;
}

PlatformSocket OsOpenStreamSocket(int32_t family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RecordErrno("socket");
    return PlatformInvalidSocket;
  }
  return fd;
}

int32_t OsConnect(PlatformSocket socket, const PlatformSocketAddress* address) {
  const sockaddr_in target = SystemAddressOf(address);
  int fd = static_cast<int>(socket);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return 0;
  if (errno == EINTR) return FinishInterruptedConnect(fd);
  return RecordErrno("connect");
}

int32_t OsStartConnect(PlatformSocket socket, const PlatformSocketAddress* address) {
  const sockaddr_in target = SystemAddressOf(address);
  const int fd = static_cast<int>(socket);
  if (!SetNonBlocking(fd, true)) return RecordErrno("fcntl");
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return SetNonBlocking(fd, false) ? 0 : RecordErrno("fcntl");
  }
  // A non-blocking connect that a signal interrupts goes on, as one in progress does.
  if (errno == EINPROGRESS || errno == EINTR) return 1;
  const int32_t failed = RecordErrno("connect");
  // The reason stays the connect's: a socket whose connect failed is only closed.
  SetNonBlocking(fd, false);
  return failed;
}

int32_t OsFinishConnect(PlatformSocket socket) {
  const int fd = static_cast<int>(socket);
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return RecordErrno("poll");
  if (ready == 0) return 0;
  if ((entry.revents & POLLNVAL) != 0) {
    OsRecordFailure("poll", "not an open socket");
    return -1;
  }
  if (ConnectOutcome(fd) != 0) return -1;
  return SetNonBlocking(fd, false) ? 1 : RecordErrno("fcntl");
}

int32_t OsSend(PlatformSocket socket, const char* data, int32_t length) {
  int32_t sent = 0;
  while (sent < length) {
    ssize_t count = send(static_cast<int>(socket), data + sent, static_cast<size_t>(length - sent),
                         MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return RecordErrno("send");
    sent += static_cast<int32_t>(count);
  }
  return sent;
}

int32_t OsWaitReadable(PlatformSocket socket, int32_t seconds) {
  const uint64_t deadline = MonotonicMilliseconds() + static_cast<uint64_t>(seconds) * 1000u;
  pollfd entry{static_cast<int>(socket), POLLIN, 0};
  for (;;) {
    uint64_t now = MonotonicMilliseconds();
    int remaining = now >= deadline ? 0 : static_cast<int>(deadline - now);
    int ready = poll(&entry, 1, remaining);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return RecordErrno("poll");
    if (ready == 0) return 0;
    if ((entry.revents & POLLNVAL) != 0) {
      OsRecordFailure("poll", "not an open socket");
      return -1;
    }
    return 1;
  }
}

int32_t OsReceive(PlatformSocket socket, char* buffer, int32_t length, const OsReceiveWay& way,
                  OsPagesLocked* pages) {
  // Pages come in as the receive writes them: nothing to lock.
  *pages = OsPagesLocked{};
  for (;;) {
    const ssize_t count = ReceiveFromSystem(socket, buffer, length, way);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return RecordErrno("recv");
    return static_cast<int32_t>(count);
  }
}

void OsCloseSocket(PlatformSocket socket) { close(static_cast<int>(socket)); }
