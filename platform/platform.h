// The thin layer under the module: sockets, the millisecond tick, a finer clock and the heap.
// Every fallible call of the client goes through here, so tests can fail any of them
// (see platform_seam.h). Results follow the socket convention: -1 means failed.
#pragma once

#include <cstddef>
#include <cstdint>

typedef intptr_t PlatformSocket;
const PlatformSocket PlatformInvalidSocket = -1;

// Addresses of one resolved host, IPv4 only, in the resolver's order.
enum { PlatformMaxAddresses = 64 };
struct PlatformHostEntry {
  int32_t family;         // address family of the entries (the system's AF_INET)
  int32_t addressLength;  // bytes per address: 4
  int32_t count;          // entries in addresses
  uint8_t addresses[PlatformMaxAddresses][4];
};

// An IPv4 socket address: family, port in host byte order, address bytes as resolved.
struct PlatformSocketAddress {
  int32_t family;
  uint16_t port;
  uint8_t address[4];
};

// Starts the system's socket layer (Winsock 2.2 on Windows). 0 on success.
int32_t PlatformStartNetwork(void);

// Milliseconds since the system started, wrapping at 2^32.
uint32_t PlatformTick(void);
// Microseconds from an arbitrary start, never going back; for bounding a slice of
// work, not for time limits (those read PlatformTick).
uint64_t PlatformMicroseconds(void);

// Heap. A request for 0 bytes gives a valid block, so a null result always means failure.
void* PlatformAllocate(size_t size);
void* PlatformReallocate(void* block, size_t size);
// A block of size bytes expected to grow by reallocation towards expected bytes: address
// space for that much is held where it can be had, memory is taken only as it grows.
void* PlatformAllocateGrowing(size_t size, size_t expected);
void PlatformRelease(void* block);

// Resolves a host name or dotted address to its IPv4 addresses. 0 on success, -1 when
// the name does not resolve.
int32_t PlatformResolveHost(const char* name, PlatformHostEntry* entry);

// A blocking stream socket of the family, or PlatformInvalidSocket.
PlatformSocket PlatformOpenStreamSocket(int32_t family);
// 0 when connected, -1 otherwise.
int32_t PlatformConnect(PlatformSocket socket, const PlatformSocketAddress* address);
// Starts connecting socket to address without waiting for the answer: 0 when it
// connected at once, 1 while the connect is in progress (PlatformFinishConnect tells
// its end), -1 when it failed (PlatformLastFailureText says why).
int32_t PlatformStartConnect(PlatformSocket socket, const PlatformSocketAddress* address);
// Whether a connect that PlatformStartConnect left in progress has ended, without
// waiting: 1 connected (the socket is then blocking again, as PlatformOpenStreamSocket
// gave it, so the other calls keep their meaning), 0 still in progress, -1 failed
// (refused, unreachable; PlatformLastFailureText says why).
int32_t PlatformFinishConnect(PlatformSocket socket);
// Sends the whole block; its length, or -1. A peer that has gone away is an error, never
// a signal.
int32_t PlatformSend(PlatformSocket socket, const char* data, int32_t length);
// Waits until the socket is readable: 1 readable, 0 timed out, -1 the wait failed.
int32_t PlatformWaitReadable(PlatformSocket socket, int32_t seconds);
// Receives up to length bytes: the count, 0 when the peer has closed, -1 on failure.
int32_t PlatformReceive(PlatformSocket socket, char* buffer, int32_t length);
void PlatformCloseSocket(PlatformSocket socket);

// The system's own words for the last platform call that failed, e.g.
// "connect: Connection refused"; empty before any failure.
const char* PlatformLastFailureText(void);
