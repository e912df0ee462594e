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
// was told to expect, or else GrowthReservation of its size, also when it outgrows its room
// and moves. Past the rule's budget of all reservations, blocks get only what they ask for,
// which the budget never refuses. A reservation that cannot be had in one piece is tried
// again with half the room past the size, down to the size itself.
size_t ReservedBytes = 0;

size_t RoundUp(size_t size, size_t unit) {
  const size_t rest = size % unit;
  return rest == 0 ? size : size + (unit - rest);
}

// Bytes of the block past its size cannot be reached without a sanitizer saying so; a
// block that was oldSize bytes until now changes only the marks between the two sizes.
void MarkUsable(const LargeBlock& block, size_t oldSize) {
#if defined(WATCHLIST_HEAP_POISON)
  if (block.size >= oldSize) {
    ASAN_UNPOISON_MEMORY_REGION(block.base + oldSize, block.size - oldSize);
  } else {
    ASAN_POISON_MEMORY_REGION(block.base + block.size, oldSize - block.size);
  }
#else
  static_cast<void>(block);
  static_cast<void>(oldSize);
#endif
}

void MarkReleased(const LargeBlock& block) {
#if defined(WATCHLIST_HEAP_POISON)
  ASAN_UNPOISON_MEMORY_REGION(block.base, block.reserved);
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
  const size_t budget = ReservedBytes < GrowthReservedMost ? GrowthReservedMost - ReservedBytes : 0;
  if (wanted > budget) wanted = budget;
  if (wanted < needed) wanted = needed;
  for (size_t extra = wanted - needed;; extra /= 2) {
    const size_t size = extra < unit ? needed : RoundUp(needed + extra, unit);
    if (SeamAllowsReservation(size)) {
      void* base = OsReserveAddressSpace(size, filled < size ? filled : size);
      if (base != nullptr) {
        *reserved = size;
        return static_cast<char*>(base);
      }
    }
    if (size == needed) return nullptr;
  }
}

// A large block of size bytes with room for expected, of which it is thought to fill
// filled bytes: its pages up to size committed. Null when even size bytes cannot be had,
// or the table of large blocks is full.
void* AllocateLarge(size_t size, size_t expected, size_t filled) {
  if (LargeBlockCount == MostLargeBlocks) return nullptr;
  const size_t unit = OsAllocationUnit();
  if (size > SIZE_MAX - unit || expected > SIZE_MAX - unit) return nullptr;
  const size_t needed = RoundUp(size, unit);
  size_t reserved = 0;
  char* base = ReserveRoom(needed, RoundUp(expected, unit), filled, &reserved);
  if (base == nullptr) return nullptr;
  const size_t committed = RoundUp(size, OsPageSize());
  if (!OsCommitPages(base, committed)) {
    OsReleaseAddressSpace(base, reserved);
    return nullptr;
  }
  ReservedBytes += reserved;
  LargeBlock& block = LargeBlocks[LargeBlockCount++];
  block = LargeBlock{base, reserved, committed, size};
#if defined(WATCHLIST_HEAP_POISON)
  ASAN_POISON_MEMORY_REGION(base + size, reserved - size);
#endif
  return base;
}

// Moves the block's first count bytes to a new block of size bytes, from the ordinary
// heap when small, and releases the old one. Null, the old block kept, when it fails.
void* MoveBlock(void* block, size_t count, size_t size, bool large) {
  void* moved = large ? AllocateLarge(size, GrowthReservation(size), size) : nullptr;
  if (moved == nullptr) moved = OsHeapAllocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, count < size ? count : size);
  HeapRelease(block);
  return moved;
}

// Resizes a large block: in place while its reservation holds the size, committing or
// giving back pages at its end. A block that shrinks to well below large goes back to the
// ordinary heap, so it holds no reservation.
void* ResizeLarge(LargeBlock* block, size_t size) {
  if (size < HeapLargeBlockLeast / 2) {
    void* moved = MoveBlock(block->base, block->size, size, false);
    if (moved != nullptr) return moved;
  }
  if (size > block->reserved) return MoveBlock(block->base, block->size, size, true);
  const size_t committed = RoundUp(size, OsPageSize());
  if (committed > block->committed) {
    if (!OsCommitPages(block->base + block->committed, committed - block->committed)) {
      return nullptr;
    }
  } else if (committed < block->committed) {
    OsDecommitPages(block->base + committed, block->committed - committed);
  }
  const size_t oldSize = block->size;
  block->committed = committed;
  block->size = size;
  MarkUsable(*block, oldSize);
  return block->base;
}

}  // namespace

void* HeapAllocate(size_t size) {
  if (size >= HeapLargeBlockLeast) {
    void* block = AllocateLarge(size, GrowthReservation(size), size);
    if (block != nullptr) return block;
  }
  return OsHeapAllocate(size);
}

void* HeapAllocateGrowing(size_t size, size_t expected) {
  // A block that will be large lives in its room from the start, so it never moves while
  // it grows into it.
  if (expected >= HeapLargeBlockLeast) {
    void* block = AllocateLarge(size, expected, expected);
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
  if (large != nullptr) return ResizeLarge(large, size);
  if (size >= HeapLargeBlockLeast) {
    // Once, as it passes into the large ones, the block is copied; from then on it grows
    // where it stands.
    void* moved = MoveBlock(block, OsHeapBlockSize(block), size, true);
    if (moved != nullptr) return moved;
  }
  return OsHeapReallocate(block, size);
}

void HeapRelease(void* block) {
  LargeBlock* large = FindLargeBlock(block);
  if (large != nullptr) {
    ForgetLargeBlock(large);
  } else {
    OsHeapRelease(block);
  }
}
