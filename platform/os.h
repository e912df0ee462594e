// The system calls behind the platform layer, one implementation per system.
// Each reports failure as the layer does and leaves its reason for OsLastFailureText.
#pragma once

#include "platform/platform.h"

int32_t OsStartNetwork(void);
uint32_t OsTick(void);
int32_t OsResolveHost(const char* name, PlatformHostEntry* entry);
PlatformSocket OsOpenStreamSocket(int32_t family);
int32_t OsConnect(PlatformSocket socket, const PlatformSocketAddress* address);
int32_t OsSend(PlatformSocket socket, const char* data, int32_t length);
int32_t OsWaitReadable(PlatformSocket socket, int32_t seconds);
int32_t OsReceive(PlatformSocket socket, char* buffer, int32_t length);
void OsCloseSocket(PlatformSocket socket);

// Records the reason of a failed call as "<call>: <system's words>".
void OsRecordFailure(const char* call, const char* reason);
const char* OsLastFailureText(void);

// The heap's system calls. Small blocks: the run-time library's heap (malloc and its kin;
// OsHeapBlockSize gives the bytes a block holds, at least its size).
void* OsHeapAllocate(size_t size);
void* OsHeapReallocate(void* block, size_t size);
void OsHeapRelease(void* block);
size_t OsHeapBlockSize(void* block);
// Address space for a large block: reserved in one piece (a multiple of
// OsAllocationUnit, null when there is no such hole), its pages committed from the start
// as the block grows (a multiple of OsPageSize; false when memory is short) and given
// back from the end as it shrinks. filled is what the block is expected to hold (a
// download's announced length): a system may back that much with large pages.
size_t OsAllocationUnit(void);
size_t OsPageSize(void);
void* OsReserveAddressSpace(size_t size, size_t filled);
bool OsCommitPages(void* start, size_t size);
void OsDecommitPages(void* start, size_t size);
void OsReleaseAddressSpace(void* base, size_t size);
// Reserves size bytes (a multiple of OsAllocationUnit) starting exactly at end, the end of
// a reservation, so that the block there grows where it stands; false when any of it is
// taken. A block may so span several adjacent reservations: the calls above take any
// range of them, and release frees each.
bool OsExtendAddressSpace(void* end, size_t size);
// Gives back the reservation at base of size bytes past its first kept bytes (a multiple
// of OsAllocationUnit); false, with nothing changed, where a system releases only whole
// reservations.
bool OsReleaseAddressSpaceTail(void* base, size_t size, size_t kept);

// What the test seam asks of the system calls above: false when a test makes a
// reservation of size bytes, a page lock or a commit of pages fail as a stricter system, or
// one short of memory, would.
bool SeamAllowsReservation(size_t size);
bool SeamAllowsPageLocks(void);
bool SeamAllowsCommits(void);
// A test's stand-in for the system's recv under OsReceive (PlatformSetSystemReceive): true,
// with *count its answer, when one is set; it reports a failure as recv does.
bool SeamReceivesInstead(PlatformSocket socket, char* buffer, int32_t length, int32_t* count);
// Bytes of a receive's space whose pages were locked, and unlocked, by calls that succeeded.
void SeamCountPagesLocked(size_t bytes);
void SeamCountPagesUnlocked(size_t bytes);
