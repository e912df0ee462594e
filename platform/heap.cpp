// The platform heap: small blocks from the run-time library, large blocks each in address
// space reserved for it, found again through a short table of the large blocks alive.
#include "platform/heap.h"

#include <cstdint>
#include <cstring>

#include "platform/growth.h"
#include "platform/os.h"

#if defined(__SANITIZE_ADDRESS__)
#define WATCHLIST_HEAP_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WATCHLIST_HEAP_POISON 1
#endif
#endif
#if defined(WATCHLIST_HEAP_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct LargeBlock {
  char* base;        // start of the reserved address space, and the block's address
  size_t reserved;   // bytes of address space reserved
  size_t committed;  // bytes at base that are usable: the size rounded up to pages
  size_t size;       // bytes asked for
};

// Few large blocks live at once (the body of a download, the store's text and table);
// past this many, further ones come from the ordinary heap.
enum { MostLargeBlocks = 64 };
LargeBlock LargeBlocks[MostLargeBlocks];
int LargeBlockCount = 0;

// Room to grow is address space, never memory: pages are committed only as a block grows
// into them. How much a block reserves is the growth rule's (platform/growth.h): what it
// was told to expect and the room beyond it, or else GrowthReservation of its size, also
// when it outgrows its room and can neither extend it in place nor stay. Past the rule's
// budget of all reservations, blocks get only what they ask for, which the budget never
// refuses. A reservation that cannot be had in one piece is tried again with half the room
// past the size, down to the size itself: a search for the hole there is, not a growth
// rule, so it halves where growth doubles, and a few tries find the most room to be had.
size_t ReservedBytes = 0;

// The limits set for a stricter host (HeapLimitReservations, HeapRefuseCommits).
size_t ReservationMost = 0;
bool CommitsRefused = false;
// HeapAvoidLargePages.
bool LargePagesAvoided = false;

bool MayReserve(size_t size) { return ReservationMost == 0 || size <= ReservationMost; }

bool CommitPages(void* start, size_t size) { return !CommitsRefused && OsCommitPages(start, size); }

size_t RoundUp(size_t size, size_t unit) {
  const size_t rest = size % unit;
  return rest == 0 ? size : size + (unit - rest);
}

size_t BudgetLeft(void) {
  return ReservedBytes < GrowthReservedMost ? GrowthReservedMost - ReservedBytes : 0;
}

// Where the sanitizer's marks of a block end: its committed pages and one page past them,
// within the reservation. Only that much is marked, since every byte marked costs the
// sanitizer memory of its own, for a reservation of a false length 256 MB of it.
size_t MarkedEnd(const LargeBlock& block) {
  const size_t end = block.committed + OsPageSize();
  return end < block.reserved ? end : block.reserved;
}

// Bytes of the block past its size, up to MarkedEnd, cannot be reached without a sanitizer
// saying so. A block that was oldSize bytes and marked to oldEnd until now changes only
// the marks between the old and the new.
void MarkUsable(const LargeBlock& block, size_t oldSize, size_t oldEnd) {
#if defined(WATCHLIST_HEAP_POISON)
  const size_t end = MarkedEnd(block);
  if (end < oldEnd) ASAN_UNPOISON_MEMORY_REGION(block.base + end, oldEnd - end);
  if (block.size > oldSize) ASAN_UNPOISON_MEMORY_REGION(block.base + oldSize, block.size - oldSize);
  if (end > block.size) ASAN_POISON_MEMORY_REGION(block.base + block.size, end - block.size);
#else
  static_cast<void>(block);
  static_cast<void>(oldSize);
  static_cast<void>(oldEnd);
#endif
}

void MarkReleased(const LargeBlock& block) {
#if defined(WATCHLIST_HEAP_POISON)
  ASAN_UNPOISON_MEMORY_REGION(block.base, MarkedEnd(block));
#else
  static_cast<void>(block);
#endif
}

LargeBlock* FindLargeBlock(const void* address) {
  for (int index = 0; index < LargeBlockCount; ++index) {
    if (LargeBlocks[index].base == address) return &LargeBlocks[index];
  }
  return nullptr;
}

void ForgetLargeBlock(LargeBlock* block) {
  MarkReleased(*block);
  OsReleaseAddressSpace(block->base, block->reserved);
  ReservedBytes -= block->reserved;
  *block = LargeBlocks[--LargeBlockCount];
}

// Address space for a block of needed bytes that wants room for wanted: the most of it
// that the budget allows and the address space has in one piece, halving the room past
// needed at each try. Null when not even needed can be had; *reserved is what was taken.
char* ReserveRoom(size_t needed, size_t wanted, size_t filled, size_t* reserved) {
  const size_t unit = OsAllocationUnit();
  const size_t budget = BudgetLeft();
  if (wanted > budget) wanted = budget;
  if (wanted < needed) wanted = needed;
  for (size_t extra = wanted - needed;; extra /= 2) {
    const size_t size = extra < unit ? needed : RoundUp(needed + extra, unit);
    if (MayReserve(size)) {
      const size_t inLargePages = LargePagesAvoided ? 0 : filled < size ? filled : size;
      void* base = OsReserveAddressSpace(size, inLargePages);
      if (base != nullptr) {
        *reserved = size;
        return static_cast<char*>(base);
      }
    }
    if (size == needed) return nullptr;
  }
}

// Address space for a block of size bytes expected to reach expected, with beyond bytes
// more where the hole has them: first the whole reach with as much of the room beyond as
// can be had, then, failing that, as much of the reach as can be had past the size.
char* ReserveReach(size_t size, size_t expected, size_t beyond, size_t filled, size_t* reserved) {
  const size_t unit = OsAllocationUnit();
  const size_t reach = RoundUp(expected, unit);
  if (beyond > 0 && reach > size && reach <= BudgetLeft()) {
    char* base = ReserveRoom(reach, RoundUp(expected + beyond, unit), filled, reserved);
    if (base != nullptr) return base;
  }
  return ReserveRoom(RoundUp(size, unit), reach, filled, reserved);
}

// A large block of size bytes with room for expected and beyond, of which it is thought to
// fill filled bytes: its pages up to size committed. Null when even size bytes cannot be
// had, or the table of large blocks is full.
void* AllocateLarge(size_t size, size_t expected, size_t beyond, size_t filled) {
  if (LargeBlockCount == MostLargeBlocks) return nullptr;
  const size_t unit = OsAllocationUnit();
  if (size > SIZE_MAX - unit || expected > SIZE_MAX - unit) return nullptr;
  if (beyond > SIZE_MAX - unit - expected) beyond = 0;
  size_t reserved = 0;
  char* base = ReserveReach(size, expected, beyond, filled, &reserved);
  if (base == nullptr) return nullptr;
  const size_t committed = RoundUp(size, OsPageSize());
  if (!CommitPages(base, committed)) {
    OsReleaseAddressSpace(base, reserved);
    return nullptr;
  }
  ReservedBytes += reserved;
  LargeBlock& block = LargeBlocks[LargeBlockCount++];
  block = LargeBlock{base, reserved, committed, size};
  MarkUsable(block, size, size);
  return base;
}

// Moves the block's first count bytes to a new large block of size bytes with room for
// expected, and releases the old one. Null, the old block kept, when it cannot be had.
void* MoveToLarge(void* block, size_t count, size_t size, size_t expected) {
  void* moved = AllocateLarge(size, expected, 0, size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, count < size ? count : size);
  HeapRelease(block);
  return moved;
}

// Moves the block's first count bytes to a block of size bytes from the ordinary heap,
// given step bytes, and releases the old one. Null, the old block kept, when it fails.
void* MoveToSmall(void* block, size_t count, size_t size, size_t step) {
  void* moved = step > size ? OsHeapAllocate(step) : nullptr;
  if (moved == nullptr) moved = OsHeapAllocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, count < size ? count : size);
  HeapRelease(block);
  return moved;
}

// Extends the block's reservation in place to hold size bytes, with the room a block told
// nothing keeps where the address space after it has it, halving that room at each try.
// False when not even size fits there.
bool ExtendInPlace(LargeBlock* block, size_t size) {
  const size_t unit = OsAllocationUnit();
  const size_t needed = RoundUp(size, unit);
  const size_t budget = BudgetLeft() + block->reserved;
  size_t wanted = RoundUp(GrowthReservation(size), unit);
  if (wanted > budget) wanted = budget;
  if (wanted < needed) wanted = needed;
  for (size_t extra = wanted - needed;; extra /= 2) {
    const size_t total = extra < unit ? needed : RoundUp(needed + extra, unit);
    // The limit judges the whole span, which is one hole of the address space.
    if (MayReserve(total) &&
        OsExtendAddressSpace(block->base + block->reserved, total - block->reserved)) {
      ReservedBytes += total - block->reserved;
      block->reserved = total;
      return true;
    }
    if (total == needed) return false;
  }
}

// Once a block shrinks, it keeps the address space of its size and the room beyond: the
// rest goes back, where the system can give back part of a reservation. Where it cannot, a
// block whose reservation holds more than the slack past that (a false length's or a
// list's with none, which would stay reserved for as long as the list lives) moves, once,
// into one of its size; one that cannot move stays. Gives the block's address.
void* GiveBackRoom(LargeBlock* block) {
  const size_t kept = RoundUp(GrowthKept(block->size), OsAllocationUnit());
  if (kept >= block->reserved) return block->base;
  const size_t oldEnd = MarkedEnd(*block);
  if (OsReleaseAddressSpaceTail(block->base, block->reserved, kept)) {
    ReservedBytes -= block->reserved - kept;
    block->reserved = kept;
    MarkUsable(*block, block->size, oldEnd);
    return block->base;
  }
  if (block->reserved - kept <= GrowthKeptSlack) return block->base;
  void* moved = MoveToLarge(block->base, block->size, block->size, GrowthKept(block->size));
  return moved != nullptr ? moved : block->base;
}

// Resizes a large block: in place while its reservation holds the size or can be extended
// in place to hold it, committing or giving back pages at its end; else it moves. A block
// that shrinks to well below large goes back to the ordinary heap, so it holds no
// reservation.
void* ResizeLarge(LargeBlock* block, size_t size) {
  if (size < HeapLargeBlockLeast / 2) {
    void* moved = MoveToSmall(block->base, block->size, size, size);
    if (moved != nullptr) return moved;
  }
  if (size > block->reserved && !ExtendInPlace(block, size)) {
    void* moved = MoveToLarge(block->base, block->size, size, GrowthReservation(size));
    if (moved != nullptr) return moved;
    // No reservation to be had: the ordinary heap, with a step of room.
    return MoveToSmall(block->base, block->size, size, GrowthCopyStep(size));
  }
  const size_t committed = RoundUp(size, OsPageSize());
  if (committed > block->committed) {
    if (!CommitPages(block->base + block->committed, committed - block->committed)) {
      return nullptr;
    }
  } else if (committed < block->committed) {
    OsDecommitPages(block->base + committed, block->committed - committed);
  }
  const size_t oldSize = block->size;
  const size_t oldEnd = MarkedEnd(*block);
  block->committed = committed;
  block->size = size;
  MarkUsable(*block, oldSize, oldEnd);
  return size < oldSize ? GiveBackRoom(block) : block->base;
}

// Resizes a block of the ordinary heap. One that grows large moves, once, into a
// reservation of its own, from where it grows in place. Where no reservation can be had it
// stays in the ordinary heap and grows by a step of room, so that a long growth is not
// copied whole at every step; a size within that room needs no call.
void* ResizeSmall(void* block, size_t size) {
  if (size < HeapLargeBlockLeast) return OsHeapReallocate(block, size);
  const size_t held = OsHeapBlockSize(block);
  if (size <= held) {
    return held - size <= size / GrowthRoomShare ? block : OsHeapReallocate(block, size);
  }
  void* moved = MoveToLarge(block, held, size, GrowthReservation(size));
  if (moved != nullptr) return moved;
  moved = OsHeapReallocate(block, GrowthCopyStep(size));
  return moved != nullptr ? moved : OsHeapReallocate(block, size);
}

}  // namespace

void* HeapAllocate(size_t size) {
  if (size >= HeapLargeBlockLeast) {
    void* block = AllocateLarge(size, GrowthReservation(size), 0, size);
    if (block != nullptr) return block;
  }
  return OsHeapAllocate(size);
}

void* HeapAllocateGrowing(size_t size, size_t expected) {
  // A block that will be large lives in its room from the start, so it never moves while
  // it grows into it, nor a little past it.
  if (expected >= HeapLargeBlockLeast) {
    void* block = AllocateLarge(size, expected, GrowthBeyond(expected), expected);
    if (block != nullptr) return block;
  }
  return HeapAllocate(size);
}

size_t HeapReservationOf(const void* block) {
  const LargeBlock* large = FindLargeBlock(block);
  return large == nullptr ? 0 : large->reserved;
}

void* HeapReallocate(void* block, size_t size) {
  if (block == nullptr) return HeapAllocate(size);
  LargeBlock* large = FindLargeBlock(block);
  return large != nullptr ? ResizeLarge(large, size) : ResizeSmall(block, size);
}

void HeapRelease(void* block) {
  LargeBlock* large = FindLargeBlock(block);
  if (large != nullptr) {
    ForgetLargeBlock(large);
  } else {
    OsHeapRelease(block);
  }
}

bool HeapTrimForRelease(void* block, size_t most) {
  LargeBlock* large = FindLargeBlock(block);
  const size_t cut = most - most % OsPageSize();
  if (large == nullptr || cut == 0 || cut >= large->committed) return false;
  const size_t oldSize = large->size;
  const size_t oldEnd = MarkedEnd(*large);
  const size_t committed = large->committed - cut;
  OsDecommitPages(large->base + committed, cut);
  large->committed = committed;
  large->size = committed < oldSize ? committed : oldSize;
  MarkUsable(*large, oldSize, oldEnd);
  return true;
}

void HeapAvoidLargePages(bool avoid) { LargePagesAvoided = avoid; }

void HeapLimitReservations(size_t most) { ReservationMost = most; }
void HeapRefuseCommits(bool refuse) { CommitsRefused = refuse; }
