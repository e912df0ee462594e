// The system calls behind the platform layer: what each system's file (os_windows.cpp and
// os_heap_windows.cpp, os_linux.cpp and os_heap_linux.cpp) gives, written so that a third
// system could be added from this header alone. The layer above calls them only for the
// real system: the test seam has answered, refused or counted first, and no call here
// knows of it. Unless a contract says otherwise, a call is made on the host's one thread,
// never raises a signal, never throws, and on failure records "<call>: <system's words>"
// through OsRecordFailure, which OsLastFailureText then gives.
#pragma once

#include "platform/platform.h"

// Starts the system's socket layer (Windows: WSAStartup for version 2.2; nothing to start
// on Linux). 0 on success; otherwise the system's nonzero code, the failure recorded. Never
// called twice by the module, and never undone.
int32_t OsStartNetwork(void);
// Milliseconds since a fixed point (the system's start on Windows), wrapping at 2^32 and
// never stepping back between wraps, whatever the wall clock does. Never fails.
uint32_t OsTick(void);
// Microseconds since a fixed point, read at the system's finest (CLOCK_MONOTONIC,
// QueryPerformanceCounter), never stepping back whatever the wall clock does. Never fails.
uint64_t OsMicroseconds(void);
// Resolves a host name or dotted IPv4 address into *entry: family (the system's AF_INET),
// addressLength 4 and up to PlatformMaxAddresses addresses in the resolver's order. 0 on
// success; -1, the failure recorded, when the name does not resolve or gives no IPv4
// address. May block for as long as the system's resolver takes.
int32_t OsResolveHost(const char* name, PlatformHostEntry* entry);
// A blocking stream socket of the family (on Linux closed in any program the host starts;
// Windows asks for a receive buffer of megabytes); PlatformInvalidSocket, the failure
// recorded, when none can be had.
PlatformSocket OsOpenStreamSocket(int32_t family);
// Connects the socket to the IPv4 address, blocking until connected or refused. 0 when
// connected; -1, the failure recorded, otherwise. A connect interrupted by a signal is
// waited out, never reported as a failure of its own.
int32_t OsConnect(PlatformSocket socket, const PlatformSocketAddress* address);
// Starts connecting the socket to the IPv4 address without waiting for the answer, the
// socket made non-blocking for it. 0 when it connected at once; 1 while the connect goes on
// (a signal that interrupts it leaves it going on), the socket non-blocking until
// OsFinishConnect tells its end; -1, the failure recorded under "connect", when it failed.
// At 0 and -1 the socket is blocking again.
int32_t OsStartConnect(PlatformSocket socket, const PlatformSocketAddress* address);
// Whether the connect that OsStartConnect left going on has ended, without waiting: 1 when
// connected, the socket then blocking again; 0 while it goes on; -1, the failure recorded
// ("connect" and the system's words for why it failed, or the call that could not look),
// when it failed. A signal never makes it fail.
int32_t OsFinishConnect(PlatformSocket socket);
// Sends all length bytes, in as many system calls as it takes (those interrupted by a
// signal are made again). length on success; -1, the failure recorded, on the first call
// that fails. A peer that has gone away is a failure, never SIGPIPE.
int32_t OsSend(PlatformSocket socket, const char* data, int32_t length);
// Waits until the socket is readable or has closed, for at most seconds seconds in all,
// signals included (an interrupted wait goes on for the time left, never longer). 1 when
// readable, 0 when the time ran out, -1, the failure recorded, when the wait failed or the
// socket is not open. Works for a socket of any number, also above FD_SETSIZE on Linux.
int32_t OsWaitReadable(PlatformSocket socket, int32_t seconds);

// What stands in for the system's own recv under OsReceive: the count, 0 at the close, or
// -1 with the system's error set as recv would leave it (errno; WSASetLastError on Windows).
typedef int32_t (*OsSystemReceive)(PlatformSocket socket, char* buffer, int32_t length,
                                   void* context);
// How a receive is made, as the layer above chooses it for each call.
struct OsReceiveWay {
  // Windows brings a receive's pages in before the receive: by locking and unlocking them
  // when true, by writing a byte of each when false or refused. No other system locks.
  bool lockPages;
  // Called, with context, in place of the system's recv when set; everything around it
  // (the space handed, the pages brought in, the reading of its answer) runs as ever.
  OsSystemReceive systemReceive;
  void* context;
};
// The page locks a receive made: how many, and the bytes locked and then unlocked by the
// system calls that succeeded (equal when nothing stays locked).
struct OsPagesLocked {
  uint32_t locks;
  size_t lockedBytes;
  size_t unlockedBytes;
};
// Receives up to length bytes into buffer, blocking until some come. The count (at most
// length; a system may hand the receive less than length, about what the socket holds),
// 0 when the peer has closed, -1, the failure recorded under "recv", on failure; a
// receive interrupted by a signal is made again. The bytes of buffer up to length are the
// receive's to overwrite. Sets *pages to the locks made (none but on Windows).
int32_t OsReceive(PlatformSocket socket, char* buffer, int32_t length, const OsReceiveWay& way,
                  OsPagesLocked* pages);
// Closes the socket; never fails in a way the caller could act on, so reports nothing.
void OsCloseSocket(PlatformSocket socket);

// Records the reason of a failed call as "<call>: <reason>", cut to 255 bytes, in place of
// the one before. Never fails.
void OsRecordFailure(const char* call, const char* reason);
// The last reason recorded; empty before any. Valid until the next failure is recorded.
const char* OsLastFailureText(void);

// The heap's system calls. Small blocks: the run-time library's heap, as malloc, realloc and
// free (null when memory is short, with nothing recorded: the layer above records it);
// OsHeapBlockSize gives the bytes a block holds, at least its size.
void* OsHeapAllocate(size_t size);
void* OsHeapReallocate(void* block, size_t size);
void OsHeapRelease(void* block);
size_t OsHeapBlockSize(void* block);
// Address space for a large block: reserved in one piece, its pages committed from the start
// as the block grows and given back from the end as it shrinks. None of these calls records
// a failure: the heap's callers see only a null block.
// The unit a reservation's address and size are a multiple of (64 KB on Windows, a page on
// Linux), and the page, the unit of commits; both powers of two, read once, never failing.
size_t OsAllocationUnit(void);
size_t OsPageSize(void);
// Reserves size bytes (a multiple of OsAllocationUnit) wherever the system has a hole that
// large, with no memory behind them; null when there is none. filled (at most size) is what
// the block is expected to hold (a download's announced length): a system may back that
// much with large pages.
void* OsReserveAddressSpace(size_t size, size_t filled);
// Makes size bytes from start (both multiples of OsPageSize, within reservations) usable;
// false when memory is short. Linux commits on first touch, so there it always succeeds.
bool OsCommitPages(void* start, size_t size);
// Gives the memory of the pages back; they stay reserved, and read as zeros once committed
// again. Never fails.
void OsDecommitPages(void* start, size_t size);
// Releases all the address space of a block, base and size as reserved and extended.
void OsReleaseAddressSpace(void* base, size_t size);
// Reserves size bytes (a multiple of OsAllocationUnit) starting exactly at end, the end of
// a reservation, so that the block there grows where it stands; false, with nothing
// reserved, when any of it is taken. A block may so span several adjacent reservations:
// the calls above take any range of them, and release frees each.
bool OsExtendAddressSpace(void* end, size_t size);
// Gives back the reservation at base of size bytes past its first kept bytes (a multiple
// of OsAllocationUnit); false, with nothing changed, where a system releases only whole
// reservations (Windows).
bool OsReleaseAddressSpaceTail(void* base, size_t size, size_t kept);
