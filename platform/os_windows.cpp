// The platform layer on Windows: Winsock 2 (FIONBIO for the connect that does not wait),
// GetTickCount and QueryPerformanceCounter.
// winsock2.h before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "platform/receive_space.h"

namespace {

// No less than the receive window grows to by itself, at Windows' default level of
// auto-tuning and for Linux over a slow path that loses frames.
const int32_t ReceiveBufferBytes = 32 << 20;

// The performance counter's counts per second, once read; 0 before.
uint64_t CounterRate = 0;

int32_t RecordSocketError(const char* call, int error) {
  char text[200];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  if (length == 0) std::snprintf(text, sizeof text, "error %d", error);
  OsRecordFailure(call, text);
  return -1;
}

sockaddr_in SystemAddressOf(const PlatformSocketAddress* address) {
  sockaddr_in target{};
  target.sin_family = static_cast<short>(address->family);
  target.sin_port = htons(address->port);
  std::memcpy(&target.sin_addr, address->address, 4);
  return target;
}

// Sets or clears non-blocking mode; false, with the error for WSAGetLastError, when refused.
bool SetNonBlocking(SOCKET handle, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  // FIONBIO's value has the top bit set: the cast to ioctlsocket's signed command is meant.
  return ioctlsocket(handle, static_cast<long>(FIONBIO), &mode) == 0;
}

// What a receive of up to length bytes is handed: what the socket holds now (see
// ReceiveSpaceFor). One receive brings at most what the socket holds, and Wine makes every
// page of the space it is handed resident: a receive handed its whole room would hold
// megabytes more than the download needs, and the last one, which finds only the end of
// the stream, would fault them in for nothing.
int32_t ReceiveSpace(PlatformSocket socket, int32_t length) {
  // The header's receives of a byte need not ask.
  if (length <= ReceivePageBytes) return length;
  u_long held = 0;
  if (ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &held) != 0) held = UINT32_MAX;
  return ReceiveSpaceFor(static_cast<uint32_t>(held), length);
}

// Pages first written by a receive itself cost Wine more than pages the program has
// brought in first, and locking a range brings all its pages in at once for less than
// writing each: lock and unlock at once, so nothing stays pinned. Where the lock is refused
// (Windows refuses one beyond the working set, some 200 KB by default), or the caller asks
// for none, as it does to stand for such a Windows under Wine, write a byte of every page.
// A body's receive space is the receive's to overwrite.
void PrepareReceivePages(char* buffer, int32_t size, bool lockPages, OsPagesLocked* pages) {
  if (size < ReceivePageBytes) return;
  const SIZE_T bytes = static_cast<SIZE_T>(size);
  if (lockPages && VirtualLock(buffer, bytes)) {
    ++pages->locks;
    pages->lockedBytes += bytes;
    if (VirtualUnlock(buffer, bytes)) pages->unlockedBytes += bytes;
    return;
  }
  for (int32_t page = 0; page < size; page += ReceivePageBytes) buffer[page] = '\0';
}

// The system's recv, or what the caller has stand in for it.
int ReceiveFromSystem(PlatformSocket socket, char* buffer, int32_t length,
                      const OsReceiveWay& way) {
  if (way.systemReceive != nullptr) return way.systemReceive(socket, buffer, length, way.context);
  return recv(static_cast<SOCKET>(socket), buffer, length, 0);
}

}  // namespace

int32_t OsStartNetwork(void) {
  WSADATA data;
  int result = WSAStartup(0x0202, &data);
  if (result != 0) RecordSocketError("WSAStartup", result);
  return result;
}

uint32_t OsTick(void) { return GetTickCount(); }

uint64_t OsMicroseconds(void) {
  // The counter's rate is fixed at boot, so it is read once (by hand: a guarded local
  // static would bring the C++ run time into the DLL). Whole seconds and the rest are
  // scaled apart, so that the product never overflows.
  if (CounterRate == 0) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    CounterRate = static_cast<uint64_t>(frequency.QuadPart);
  }
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const uint64_t counted = static_cast<uint64_t>(count.QuadPart);
  return counted / CounterRate * 1000000u + counted % CounterRate * 1000000u / CounterRate;
}

int32_t OsResolveHost(const char* name, PlatformHostEntry* entry) {
  hostent* host = gethostbyname(name);
  if (host == nullptr) return RecordSocketError("gethostbyname", WSAGetLastError());
  if (host->h_length != 4) {
    OsRecordFailure("gethostbyname", "not an IPv4 host");
    return -1;
  }
  entry->family = host->h_addrtype;
  entry->addressLength = host->h_length;
  entry->count = 0;
  while (entry->count < PlatformMaxAddresses && host->h_addr_list[entry->count] != nullptr) {
    std::memcpy(entry->addresses[entry->count], host->h_addr_list[entry->count], 4);
    ++entry->count;
  }
  return 0;
}

PlatformSocket OsOpenStreamSocket(int32_t family) {
  SOCKET handle = socket(family, SOCK_STREAM, 0);
  if (handle == INVALID_SOCKET) {
    RecordSocketError("socket", WSAGetLastError());
    return PlatformInvalidSocket;
  }
  // Wine's sockets hold little unless asked for more: a list then takes many small
  // receives, and its refresh far longer than with a buffer of megabytes. On Windows a set
  // buffer turns the window's auto-tuning off and holds the window near its size, so the
  // buffer asked for is one the tuning would not pass. It is a limit, not memory taken: the
  // system holds only what has come and not yet been received. A failure leaves the
  // system's default, which works too.
  const int bufferBytes = ReceiveBufferBytes;
  setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes),
             sizeof bufferBytes);
  return static_cast<PlatformSocket>(handle);
}

int32_t OsConnect(PlatformSocket socket, const PlatformSocketAddress* address) {
  const sockaddr_in target = SystemAddressOf(address);
  if (connect(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr*>(&target),
              sizeof target) == 0) {
    return 0;
  }
  return RecordSocketError("connect", WSAGetLastError());
}

int32_t OsStartConnect(PlatformSocket socket, const PlatformSocketAddress* address) {
  const sockaddr_in target = SystemAddressOf(address);
  const SOCKET handle = static_cast<SOCKET>(socket);
  if (!SetNonBlocking(handle, true)) return RecordSocketError("ioctlsocket", WSAGetLastError());
  if (connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    if (!SetNonBlocking(handle, false)) return RecordSocketError("ioctlsocket", WSAGetLastError());
    return 0;
  }
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return 1;
  // The reason stays the connect's: a socket whose connect failed is only closed.
  SetNonBlocking(handle, false);
  return RecordSocketError("connect", error);
}

int32_t OsFinishConnect(PlatformSocket socket) {
  const SOCKET handle = static_cast<SOCKET>(socket);
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval now{0, 0};
  const int ready = select(0, nullptr, &writable, &failed, &now);
  if (ready == SOCKET_ERROR) return RecordSocketError("select", WSAGetLastError());
  if (ready == 0) return 0;
  // A connect that failed is reported in the except set, its reason in SO_ERROR.
  int error = 0;
  int length = sizeof error;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return RecordSocketError("connect", WSAGetLastError());
  }
  // The except set alone still says it failed, should its reason be gone: the words are
  // then a refusal's, the usual cause on a path that answers.
  if (error == 0 && FD_ISSET(handle, &failed)) error = WSAECONNREFUSED;
  if (error != 0) return RecordSocketError("connect", error);
  if (!SetNonBlocking(handle, false)) return RecordSocketError("ioctlsocket", WSAGetLastError());
  return 1;
}

int32_t OsSend(PlatformSocket socket, const char* data, int32_t length) {
  int32_t sent = 0;
  while (sent < length) {
    int count = send(static_cast<SOCKET>(socket), data + sent, length - sent, 0);
    if (count == SOCKET_ERROR) return RecordSocketError("send", WSAGetLastError());
    sent += count;
  }
  return sent;
}

int32_t OsWaitReadable(PlatformSocket socket, int32_t seconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  timeval limit{seconds, 0};
  int ready = select(static_cast<int>(socket) + 1, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) return RecordSocketError("select", WSAGetLastError());
  return ready == 0 ? 0 : 1;
}

int32_t OsReceive(PlatformSocket socket, char* buffer, int32_t length, const OsReceiveWay& way,
                  OsPagesLocked* pages) {
  *pages = OsPagesLocked{};
  const int32_t asked = ReceiveSpace(socket, length);
  PrepareReceivePages(buffer, asked, way.lockPages, pages);
  const int count = ReceiveFromSystem(socket, buffer, asked, way);
  if (count == SOCKET_ERROR) return RecordSocketError("recv", WSAGetLastError());
  return count;
}

void OsCloseSocket(PlatformSocket socket) { closesocket(static_cast<SOCKET>(socket)); }
