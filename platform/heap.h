// The heap behind PlatformAllocate, PlatformReallocate and PlatformRelease: small blocks
// come from the run-time library's heap; a large block lives alone in address space
// reserved for it with room to grow, so growing commits pages where it stands (extending
// the reservation in place where the space after it is free) and seldom moves it, and
// shrinking gives back the pages and the address space past the room it keeps.
#pragma once

#include <cstddef>

// Blocks from this size on are large.
const size_t HeapLargeBlockLeast = size_t{1} << 20;

// As malloc, realloc and free, for sizes of 1 byte or more.
void* HeapAllocate(size_t size);
// A block of size bytes that will grow towards expected bytes: one that will be large is
// reserved room for that where the address space has it.
void* HeapAllocateGrowing(size_t size, size_t expected);
// Bytes of address space reserved for a large block; 0 for any other.
size_t HeapReservationOf(const void* block);
void* HeapReallocate(void* block, size_t size);
void HeapRelease(void* block);

// Gives back the memory of most bytes (whole pages) at the end of a large block that is
// about to be released, where it stands, so that a large block can be given back a slice
// at a time: its bytes past what it still holds are gone. True when it did; false, doing
// nothing, when the block holds no more than that, or is of the ordinary heap: releasing it
// whole then costs no more.
bool HeapTrimForRelease(void* block, size_t most);

// While avoid is true, no block is backed by large pages: their first touch makes the
// system clear (and, short of them, gather) a whole large page at once, which a host whose
// thread must never stall cannot take in one call. Otherwise a block expected to hold a
// download asks for them, as it costs far fewer faults.
void HeapAvoidLargePages(bool avoid);

// What the heap may ask of the system, for a host stricter than the one it runs in: no
// reservation, nor extension of one, to a span above most bytes (0: no limit), as in an
// address space with no larger hole; no commit of pages while refused, as on a system short
// of memory. What a limit refuses is never asked of the system. The test seam sets both.
void HeapLimitReservations(size_t most);
void HeapRefuseCommits(bool refuse);
