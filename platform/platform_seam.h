// Test seam of the platform layer: counts every fallible call, fails chosen ones,
// substitutes the resolver and the peer of every connection, and sets the tick. Without a
// test's settings it does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum PlatformCallKind {
  PlatformCallHeap,  // allocate and reallocate
  PlatformCallResolve,
  PlatformCallSocket,
  PlatformCallConnect,
  PlatformCallSend,
  PlatformCallWait,
  PlatformCallReceive,
  PlatformCallStartNetwork,
  PlatformCallTlsHandshake,  // every step of a TLS handshake
  PlatformCallTlsVerify,     // the check of the server's certificate
  PlatformCallTlsEncrypt,
  PlatformCallTlsDecrypt,
  PlatformCallKindCount
};

enum PlatformFault {
  PlatformFaultNone,     // make the real call
  PlatformFaultFail,     // report failure without making the call
  PlatformFaultTimeout,  // waits only: report a timeout at once
};

// Consulted before every fallible call; ordinal counts the calls of the kind from 1.
typedef PlatformFault (*PlatformFaultHook)(PlatformCallKind kind, uint32_t ordinal, void* context);
void PlatformSetFaultHook(PlatformFaultHook hook, void* context);

// Simple form of the hook: the Nth call of the kind (from 1) gets the fault; 0 clears.
void PlatformFailCall(PlatformCallKind kind, uint32_t ordinal, PlatformFault fault);

// Calls of each kind since the last reset (the failed ones included).
uint32_t PlatformCallsMade(PlatformCallKind kind);

// Replaces the system resolver; a null function restores it.
typedef int32_t (*PlatformResolver)(const char* name, PlatformHostEntry* entry, void* context);
void PlatformSetResolver(PlatformResolver resolver, void* context);

// Stands in for the network below the sockets: while a peer is set, a stream socket is a
// number the seam hands out (no system socket is opened or closed) and connect, send, the
// wait and receive on it are answered by the peer's functions, with the results and
// meanings of the calls they replace. Counts and injected faults apply first, as to the
// system's calls: a faulted call never reaches the peer. closed, when set, hears of every
// socket closed. The peer is copied; a null one restores the system. Set it while no socket
// is open, as sockets of one kind are never closed as the other.
// PlatformStartConnect is answered by connect too: 0 or -1, connected at once, unless
// connectPending is set; then it gives 1 once connect has accepted, and every
// PlatformFinishConnect gives what connectPending gives (1, 0 or -1). Without it,
// PlatformFinishConnect finds the connect ended: 1.
struct PlatformPeer {
  int32_t (*connect)(PlatformSocket socket, const PlatformSocketAddress* address, void* context);
  int32_t (*send)(PlatformSocket socket, const char* data, int32_t length, void* context);
  int32_t (*waitReadable)(PlatformSocket socket, int32_t seconds, void* context);
  int32_t (*receive)(PlatformSocket socket, char* buffer, int32_t length, void* context);
  void (*closed)(PlatformSocket socket, void* context);
  void* context;
  // Last, with its own default, so that a peer written without it needs no change.
  int32_t (*connectPending)(PlatformSocket socket, void* context) = nullptr;
};
void PlatformSetPeer(const PlatformPeer* peer);

// Makes PlatformTick read the given value, and PlatformMicroseconds that value times 1000,
// until PlatformUseSystemTick.
void PlatformSetTick(uint32_t tick);
void PlatformUseSystemTick(void);

// Heap blocks and sockets currently held through the layer.
int32_t PlatformLiveHeapBlocks(void);
int32_t PlatformOpenSockets(void);

// The largest size asked of the heap in one call since the last reset.
size_t PlatformLargestHeapRequest(void);

// Makes every reservation of address space above most bytes fail, as in a host whose
// address space has no larger hole; 0 lifts the limit.
void PlatformLimitReservations(size_t most);

// Makes every page lock fail, as Windows refuses a lock beyond the process's working set
// (about 200 KB by default) where Wine grants them all; false grants them again. A mode of
// the whole process, so a suite can run through that path: a reset keeps it.
void PlatformRefusePageLocks(bool refuse);

// Makes every commit of pages to a reserved block fail, as on a system whose memory is
// short, while refuse is true: a large block then cannot grow where it stands.
void PlatformRefuseCommits(bool refuse);

// Stands in for the system's own recv under the receive on a system socket (no peer set):
// the layer's own work around it, the space it hands, the pages it brings in and its
// reading of the answer, runs as ever. The function gives what recv would, the count or -1
// with the system's error set (errno; WSASetLastError on Windows), as a reset that Wine
// reads as a close. A null function restores the system's.
typedef int32_t (*PlatformSystemReceive)(PlatformSocket socket, char* buffer, int32_t length,
                                         void* context);
void PlatformSetSystemReceive(PlatformSystemReceive receive, void* context);

// The Windows layer's page locks around its receives since the last reset: bytes locked
// and unlocked by calls that succeeded, equal when none is left locked.
struct PlatformPageLocks {
  uint32_t locks;
  uint64_t lockedBytes;
  uint64_t unlockedBytes;
};
PlatformPageLocks PlatformPageLocksMade(void);

// Forgets hooks, faults, counts, resolver, peer, tick, the system receive's stand-in, the
// reservation limit and the commit refusal; keeps the live counts and the page-lock mode.
void PlatformResetSeam(void);
