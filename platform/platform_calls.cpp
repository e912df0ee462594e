// The platform layer's public calls and the test seam's state behind them: each call counts
// itself, asks the seam whether to fail, lets a test's peer answer it, and otherwise makes
// the system call in the way the seam's settings choose (os.h). The seam's state lives here
// because every call reads it; the heap keeps the limits the seam hands it (heap.h).
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "platform/os.h"
#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "platform/seam_faults.h"

namespace {

// One plan stands for each kind of call, found by using the kind as the index. A zeroed plan asks
// for nothing, because ordinals start at 1 and its fault is PlatformFaultNone.
struct FaultPlan {
  uint32_t ordinal;
  PlatformFault fault;
};

PlatformFaultHook FaultHook = nullptr;
void* FaultHookContext = nullptr;
FaultPlan FaultPlans[PlatformCallKindCount] = {};
uint32_t CallsMade[PlatformCallKindCount] = {};
PlatformResolver Resolver = nullptr;
void* ResolverContext = nullptr;
// Peer is held as a copy, so there is no pointer to test for null and this flag tells whether its
// functions may be called.
bool PeerIsSet = false;
PlatformPeer Peer = {};
// Sockets of the peer are numbered from 1, so none is PlatformInvalidSocket.
PlatformSocket LastPeerSocket = 0;
bool TickIsSet = false;
uint32_t SetTick = 0;
int32_t LiveHeapBlocks = 0;
int32_t OpenSockets = 0;
size_t LargestHeapRequest = 0;
bool PageLocksRefused = false;
PlatformSystemReceive SystemReceive = nullptr;
void* SystemReceiveContext = nullptr;
PlatformPageLocks PageLocks = {};

// Counts the call and gives the fault that the test asked for, if any.
PlatformFault NextFault(PlatformCallKind kind) {
  // Counting comes before any decision, so the first call has ordinal 1 and a call that is then
  // failed still uses up its number.
  uint32_t ordinal = ++CallsMade[kind];
  if (FaultHook != nullptr) {
    PlatformFault fault = FaultHook(kind, ordinal, FaultHookContext);
    // A hook that gives None does not end the search: the plan set by PlatformFailCall is still
    // looked at, so both can be in force together.
    if (fault != PlatformFaultNone) return fault;
  }
  // The match is exact and the plan is not used up. With ordinal 3, calls 1 and 2 go through, the
  // third gets the fault and the fourth goes through again.
  if (FaultPlans[kind].ordinal == ordinal) return FaultPlans[kind].fault;
  return PlatformFaultNone;
}

void NoteHeapRequest(size_t size) {
  if (size > LargestHeapRequest) LargestHeapRequest = size;
}

// A failure that the peer answered has the reason a failed system call would leave.
int32_t PeerAnswer(int32_t result, const char* call) {
  // Only negative results count as failures; 0 and positive results pass through with no failure
  // recorded.
  if (result < 0) OsRecordFailure(call, "failed by the test's peer");
  return result;
}

// Adds the page locks of a receive to the counts a test reads (PlatformPageLocksMade).
void CountPagesLocked(const OsPagesLocked& pages) {
  PageLocks.locks += pages.locks;
  PageLocks.lockedBytes += pages.lockedBytes;
  PageLocks.unlockedBytes += pages.unlockedBytes;
}

// Any fault but None fails the call, so PlatformFaultTimeout asked of a call other than the wait
// acts as PlatformFaultFail.
bool ShouldFail(PlatformCallKind kind, const char* call) {
  if (NextFault(kind) == PlatformFaultNone) return false;
  OsRecordFailure(call, "failure injected by a test");
  return true;
}

}  // namespace

bool SeamFailsCall(PlatformCallKind kind, const char* call) { return ShouldFail(kind, call); }

int32_t PlatformStartNetwork(void) {
  if (ShouldFail(PlatformCallStartNetwork, "network start")) return -1;
  return OsStartNetwork();
}

uint32_t PlatformTick(void) { return TickIsSet ? SetTick : OsTick(); }

uint64_t PlatformMicroseconds(void) {
  // The cast comes before the multiplication so that it runs in 64 bits: a tick of 5,000,000 gives
  // 5,000,000,000, which 32 bits cannot hold.
  return TickIsSet ? static_cast<uint64_t>(SetTick) * 1000u : OsMicroseconds();
}

void* PlatformAllocateGrowing(size_t size, size_t expected) {
  // The size is noted as asked, before the fault is drawn and before 0 becomes 1, so requests that
  // fail count towards the largest too.
  NoteHeapRequest(size);
  if (ShouldFail(PlatformCallHeap, "malloc")) return nullptr;
  // A request for 0 bytes is made as 1, so that null can be read below as a failure and nothing
  // else.
  void* block = HeapAllocateGrowing(size == 0 ? 1 : size, expected);
  if (block == nullptr) {
    OsRecordFailure("malloc", "out of memory");
    return nullptr;
  }
  ++LiveHeapBlocks;
  return block;
}

// A block told nothing of its future: a large one gets the heap's room for a block that
// doubles as it grows (GrowthReservation), a small one what the run-time library gives.
void* PlatformAllocate(size_t size) { return PlatformAllocateGrowing(size, 0); }

void* PlatformReallocate(void* block, size_t size) {
  NoteHeapRequest(size);
  // An injected failure returns before the heap is touched, so the old block stays valid, still
  // counted and still the caller's to release.
  if (ShouldFail(PlatformCallHeap, "realloc")) return nullptr;
  void* moved = HeapReallocate(block, size == 0 ? 1 : size);
  if (moved == nullptr) {
    OsRecordFailure("realloc", "out of memory");
    return nullptr;
  }
  // Only a null block makes this a new allocation. Otherwise one live block takes the place of
  // another and the count stays as it is.
  if (block == nullptr) ++LiveHeapBlocks;
  return moved;
}

void PlatformRelease(void* block) {
  if (block == nullptr) return;
  --LiveHeapBlocks;
  HeapRelease(block);
}

int32_t PlatformResolveHost(const char* name, PlatformHostEntry* entry) {
  if (ShouldFail(PlatformCallResolve, "resolve")) return -1;
  if (Resolver != nullptr) return Resolver(name, entry, ResolverContext);
  return OsResolveHost(name, entry);
}

PlatformSocket PlatformOpenStreamSocket(int32_t family) {
  if (ShouldFail(PlatformCallSocket, "socket")) return PlatformInvalidSocket;
  // Under a peer the family is not looked at, and the increment comes first, so the first socket
  // after PlatformSetPeer is 1.
  PlatformSocket socket = PeerIsSet ? ++LastPeerSocket : OsOpenStreamSocket(family);
  if (socket != PlatformInvalidSocket) ++OpenSockets;
  return socket;
}

int32_t PlatformConnect(PlatformSocket socket, const PlatformSocketAddress* address) {
  if (ShouldFail(PlatformCallConnect, "connect")) return -1;
  if (PeerIsSet) return PeerAnswer(Peer.connect(socket, address, Peer.context), "connect");
  return OsConnect(socket, address);
}

int32_t PlatformStartConnect(PlatformSocket socket, const PlatformSocketAddress* address) {
  if (ShouldFail(PlatformCallConnect, "connect")) return -1;
  if (!PeerIsSet) return OsStartConnect(socket, address);
  // The peer's connect only accepts or refuses here; whether the caller must go on to
  // PlatformFinishConnect depends on connectPending being set.
  const int32_t result = PeerAnswer(Peer.connect(socket, address, Peer.context), "connect");
  if (result < 0) return result;
  return Peer.connectPending != nullptr ? 1 : 0;
}

int32_t PlatformFinishConnect(PlatformSocket socket) {
  // Starting and finishing share one kind and one count. A start followed by two finishes takes
  // ordinals 1, 2 and 3, so failing the second finish means asking for ordinal 3.
  if (ShouldFail(PlatformCallConnect, "connect")) return -1;
  if (!PeerIsSet) return OsFinishConnect(socket);
  if (Peer.connectPending == nullptr) return 1;
  return PeerAnswer(Peer.connectPending(socket, Peer.context), "connect");
}

int32_t PlatformSend(PlatformSocket socket, const char* data, int32_t length) {
  if (ShouldFail(PlatformCallSend, "send")) return -1;
  if (PeerIsSet) return PeerAnswer(Peer.send(socket, data, length, Peer.context), "send");
  return OsSend(socket, data, length);
}

int32_t PlatformWaitReadable(PlatformSocket socket, int32_t seconds) {
  // The wait reads the fault itself instead of using ShouldFail, because a timeout must give 0,
  // with no failure recorded and no time spent waiting.
  switch (NextFault(PlatformCallWait)) {
    case PlatformFaultFail:
      OsRecordFailure("wait", "failure injected by a test");
      return -1;
    case PlatformFaultTimeout:
      return 0;
    case PlatformFaultNone:
      break;
  }
  if (PeerIsSet) return PeerAnswer(Peer.waitReadable(socket, seconds, Peer.context), "wait");
  return OsWaitReadable(socket, seconds);
}

int32_t PlatformReceive(PlatformSocket socket, char* buffer, int32_t length) {
  if (ShouldFail(PlatformCallReceive, "recv")) return -1;
  if (PeerIsSet) return PeerAnswer(Peer.receive(socket, buffer, length, Peer.context), "recv");
  // The settings are gathered anew for each receive, so a change made between two receives takes
  // effect at the next one.
  const OsReceiveWay way = {!PageLocksRefused, SystemReceive, SystemReceiveContext};
  OsPagesLocked pages = {};
  const int32_t count = OsReceive(socket, buffer, length, way, &pages);
  // The page counts are added whatever the receive gave, so locks made around a failed receive are
  // counted too.
  CountPagesLocked(pages);
  return count;
}

void PlatformCloseSocket(PlatformSocket socket) {
  if (socket == PlatformInvalidSocket) return;
  --OpenSockets;
  // The choice follows the peer setting at the time of closing, not at the time of opening, since
  // the socket's number does not tell which kind it is.
  if (!PeerIsSet) {
    OsCloseSocket(socket);
  } else if (Peer.closed != nullptr) {
    Peer.closed(socket, Peer.context);
  }
}

const char* PlatformLastFailureText(void) { return OsLastFailureText(); }

void PlatformSetFaultHook(PlatformFaultHook hook, void* context) {
  FaultHook = hook;
  FaultHookContext = context;
}

// A new plan replaces the kind's earlier one. The ordinal counts from the last reset, not from
// this call: after five calls of the kind, the next to come is 6.
void PlatformFailCall(PlatformCallKind kind, uint32_t ordinal, PlatformFault fault) {
  FaultPlans[kind] = FaultPlan{ordinal, fault};
}

uint32_t PlatformCallsMade(PlatformCallKind kind) { return CallsMade[kind]; }

void PlatformSetResolver(PlatformResolver resolver, void* context) {
  Resolver = resolver;
  ResolverContext = context;
}

void PlatformSetPeer(const PlatformPeer* peer) {
  PeerIsSet = peer != nullptr;
  Peer = PeerIsSet ? *peer : PlatformPeer{};
  // Numbering starts again with each peer, so a socket still open from before could share its
  // number with a new one.
  LastPeerSocket = 0;
}

void PlatformSetTick(uint32_t tick) {
  // The tick then stands still: time moves for the callers only when a test sets another value.
  TickIsSet = true;
  SetTick = tick;
}

void PlatformUseSystemTick(void) { TickIsSet = false; }

int32_t PlatformLiveHeapBlocks(void) { return LiveHeapBlocks; }
int32_t PlatformOpenSockets(void) { return OpenSockets; }

// The live counts are left alone because blocks and sockets from before the reset may be given
// back after it: with two blocks held, a count set to 0 would end at -2.
void PlatformResetSeam(void) {
  FaultHook = nullptr;
  FaultHookContext = nullptr;
  // All zero bytes are a valid empty state here: PlatformFaultNone is 0 and no plan has an ordinal
  // that a first call could match.
  std::memset(FaultPlans, 0, sizeof FaultPlans);
  std::memset(CallsMade, 0, sizeof CallsMade);
  Resolver = nullptr;
  ResolverContext = nullptr;
  PlatformSetPeer(nullptr);
  TickIsSet = false;
  LargestHeapRequest = 0;
  PlatformLimitReservations(0);
  PlatformRefuseCommits(false);
  PlatformSetSystemReceive(nullptr, nullptr);
  PageLocks = PlatformPageLocks{};
}

size_t PlatformLargestHeapRequest(void) { return LargestHeapRequest; }

void PlatformLimitReservations(size_t most) { HeapLimitReservations(most); }
void PlatformRefusePageLocks(bool refuse) { PageLocksRefused = refuse; }
void PlatformRefuseCommits(bool refuse) { HeapRefuseCommits(refuse); }

void PlatformSetSystemReceive(PlatformSystemReceive receive, void* context) {
  SystemReceive = receive;
  SystemReceiveContext = context;
}

PlatformPageLocks PlatformPageLocksMade(void) { return PageLocks; }
