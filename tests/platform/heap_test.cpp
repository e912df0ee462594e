// The platform heap: blocks keep their bytes through every change of size, small and
// large and across the line between them; a large block grows where it stands and holds
// memory only for its size; its reservation falls back in steps and keeps to the budget;
// the seam still counts and fails every allocating call; everything given back is
// released, address space included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/growth.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/platform/range_probe.h"

namespace {

const size_t Large = HeapLargeBlockLeast;

void Fill(char* block, size_t size, uint32_t seed) {
  for (size_t index = 0; index < size; ++index) {
    block[index] = static_cast<char>((index * 131 + seed) >> 3);
  }
}

// True when the first size bytes are still those Fill wrote.
bool Holds(const char* block, size_t size, uint32_t seed) {
  for (size_t index = 0; index < size; ++index) {
    if (block[index] != static_cast<char>((index * 131 + seed) >> 3)) return false;
  }
  return true;
}

struct SizeSteps {
  const char* what;
  std::vector<size_t> sizes;  // the first allocates, each further one reallocates
};

void PrintTo(const SizeSteps& steps, std::ostream* out) { *out << steps.what; }

const SizeSteps Steps[] = {
    {"small, growing", {16, 100, 4000, 70000}},
    {"small to large", {1000, Large - 1, Large, 3 * Large}},
    {"large, growing by chunks", {14 * Large, 15 * Large, 20 * Large, 28 * Large}},
    {"large past its reservation", {2 * Large, 8 * Large, 70 * Large, 71 * Large}},
    {"large, shrinking in place", {10 * Large, 9 * Large, 2 * Large, Large}},
    {"large back to small", {5 * Large, Large / 2 - 1, 100, 1}},
    {"large to small and back", {3 * Large, 10, 4 * Large}},
    {"sizes off the page", {Large + 1, 2 * Large + 4095, Large + 4097, 3 * Large - 1}},
};

class HeapSteps : public testing::TestWithParam<SizeSteps> {};

TEST_P(HeapSteps, KeepTheBlocksBytes) {
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  const std::vector<size_t>& sizes = GetParam().sizes;
  char* block = static_cast<char*>(PlatformAllocate(sizes[0]));
  ASSERT_NE(block, nullptr);
  Fill(block, sizes[0], 1);
  size_t kept = sizes[0];
  for (size_t step = 1; step < sizes.size(); ++step) {
    SCOPED_TRACE("to " + std::to_string(sizes[step]) + " bytes");
    char* resized = static_cast<char*>(PlatformReallocate(block, sizes[step]));
    ASSERT_NE(resized, nullptr);
    block = resized;
    if (sizes[step] < kept) kept = sizes[step];
    EXPECT_TRUE(Holds(block, kept, 1));
    // The whole block is usable, its last byte included.
    Fill(block, sizes[step], 1);
    kept = sizes[step];
  }
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore + 1);
  PlatformRelease(block);
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeapSteps, testing::ValuesIn(Steps), CaseNameOfWhat());

// A download's buffer: allocated with room for one receive and told the length announced,
// then grown to what has come plus that room after every receive. It never moves while it
// grows so, and holds memory only for what it has been asked.
TEST(Heap, AGrowingBlockStaysWhereItStandsAndHoldsOnlyItsSize) {
  const size_t room = 4 * Large;
  const size_t announced = 14 * Large;
  char* block = static_cast<char*>(PlatformAllocateGrowing(room, announced + room));
  ASSERT_NE(block, nullptr);
  const size_t reserved = HeapReservationOf(block);
  EXPECT_GE(reserved, announced + room);
  EXPECT_EQ(HeldBytes(block + room, reserved - room), 0u);
  for (size_t total = 64 * 1024; total <= announced; total += 64 * 1024) {
    TouchPages(block + total - 64 * 1024, 64 * 1024);
    block[total - 1] = 'x';
    char* grown = static_cast<char*>(PlatformReallocate(block, total + room));
    ASSERT_EQ(grown, block) << "at " << total << " bytes";
  }
  char* shrunk = static_cast<char*>(PlatformReallocate(block, announced + 1));
  EXPECT_EQ(shrunk, block);
  EXPECT_EQ(shrunk[announced - 1], 'x');
  PlatformRelease(shrunk);
}

// Every way a large block comes and goes gives its address space back: a leak of it would
// cost a 32-bit host at least the list's size per refresh, until refreshes fail.
TEST(Heap, EveryLargeBlocksAddressSpaceIsFreeAfterRelease) {
  struct Freed {
    char* base;
    size_t reserved;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Freed> freed;
    char* plain = static_cast<char*>(PlatformAllocate(Large + 123));
    char* growing = static_cast<char*>(PlatformAllocateGrowing(4 * Large, 18 * Large));
    char* moving = static_cast<char*>(PlatformAllocate(2 * Large));
    ASSERT_TRUE(plain != nullptr && growing != nullptr && moving != nullptr);
    for (char* block : {plain, growing, moving}) {
      freed.push_back({block, HeapReservationOf(block)});
      ASSERT_GT(freed.back().reserved, 0u);
    }
    TouchPages(growing, 4 * Large);
    // Past its room, and the space after it taken (here or by something else), so it
    // cannot grow where it stands and moves; the old room must be freed then.
    const bool took = TakeAddressSpace(moving + freed[2].reserved, 64 * 1024);
    char* moved = static_cast<char*>(PlatformReallocate(moving, 40 * Large));
    if (took) GiveAddressSpaceBack(moving + freed[2].reserved, 64 * 1024);
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(moved, moving);
    EXPECT_TRUE(IsAddressSpaceFree(freed[2].base, freed[2].reserved));
    freed[2] = {moved, HeapReservationOf(moved)};
    // Shrunk to a small block, which leaves its room.
    char* small = static_cast<char*>(PlatformReallocate(growing, 100));
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(IsAddressSpaceFree(freed[1].base, freed[1].reserved));
    PlatformRelease(small);
    PlatformRelease(plain);
    PlatformRelease(moved);
    EXPECT_TRUE(IsAddressSpaceFree(freed[0].base, freed[0].reserved));
    EXPECT_TRUE(IsAddressSpaceFree(freed[2].base, freed[2].reserved));
    if (HasFailure()) break;
  }
}

// Where the address space has no hole for the whole room, the block still gets what it
// was asked for, with as much room as can be had; where it has none even for that, the
// ordinary heap serves it.
TEST(Heap, AReservationThatCannotBeHadFallsBackInSteps) {
  PlatformResetSeam();
  PlatformLimitReservations(30 * Large);
  char* block = static_cast<char*>(PlatformAllocateGrowing(4 * Large, 40 * Large));
  ASSERT_NE(block, nullptr);
  // Each try halves the room past the size: what it gets is at least half the room the
  // largest hole would give.
  const size_t reserved = HeapReservationOf(block);
  EXPECT_GE(reserved, 4 * Large + 13 * Large);
  EXPECT_LE(reserved, 30 * Large);
  char* grown = static_cast<char*>(PlatformReallocate(block, reserved));
  EXPECT_EQ(grown, block);
  Fill(grown, reserved, 3);
  PlatformLimitReservations(2 * Large);
  char* other = static_cast<char*>(PlatformAllocateGrowing(4 * Large, 40 * Large));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(HeapReservationOf(other), 0u);
  Fill(other, 4 * Large, 4);
  EXPECT_TRUE(Holds(grown, reserved, 3));
  PlatformResetSeam();
  PlatformRelease(grown);
  PlatformRelease(other);
}

// The room past what blocks ask for is an eighth of the address space in all; past that a
// block gets its own size and nothing more, and is never refused for the budget.
TEST(Heap, ReservationsStayWithinTheBudget) {
  if (sizeof(void*) > 4)
    GTEST_SKIP() << "an eighth of a 64-bit address space is beyond any reservation";
  const size_t budget = size_t{1} << 29;  // an eighth of a 32-bit process, to the page
  std::vector<char*> blocks;
  size_t reserved = 0;
  for (int index = 0; index < 4; ++index) {
    char* block = static_cast<char*>(PlatformAllocateGrowing(Large, 200 * Large));
    ASSERT_NE(block, nullptr) << "block " << index;
    reserved += HeapReservationOf(block);
    blocks.push_back(block);
  }
  // The first has its reach and the room beyond it; the last, past the budget, its size.
  EXPECT_EQ(HeapReservationOf(blocks[0]), 200 * Large + GrowthBeyond(200 * Large));
  EXPECT_EQ(HeapReservationOf(blocks[3]), Large);
  EXPECT_LE(reserved, budget + Large);
  for (char* block : blocks) PlatformRelease(block);
}

// A block that shrinks gives back the memory of the pages it no longer reaches.
// A shrink gives back the pages past the new size and keeps no more address space than
// the size, its room beyond and, where only whole reservations go back (Windows, where the
// block then moves), the slack; where the system gives back part of a reservation the block
// stays where it is.
TEST(Heap, AShrinkingBlockGivesItsPagesBack) {
  char* block = static_cast<char*>(PlatformAllocate(16 * Large));
  ASSERT_NE(block, nullptr);
  TouchPages(block, 16 * Large);
  Fill(block, 4 * Large, 7);
  EXPECT_GE(HeldBytes(block, 16 * Large), 15 * Large);
  char* shrunk = static_cast<char*>(PlatformReallocate(block, 4 * Large));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_TRUE(Holds(shrunk, 4 * Large, 7));
  size_t most = GrowthKept(4 * Large) + 65536;
#if defined(_WIN32)
  most += GrowthKeptSlack;
#else
  EXPECT_EQ(shrunk, block);
#endif
  EXPECT_EQ(HeldBytes(block + 4 * Large, 12 * Large), 0u);
  EXPECT_LE(HeapReservationOf(shrunk), most);
  PlatformRelease(shrunk);
}

// A block released a slice at a time gives back the memory of each slice where it stands,
// the bytes before it untouched, until it holds no more than a slice; then it is released
// whole with its address space. A block of the ordinary heap is never trimmed.
TEST(Heap, ABlockTrimmedForReleaseGivesBackASliceAtATime) {
  const size_t slice = 4 * Large;
  char* block = static_cast<char*>(PlatformAllocate(10 * Large));
  ASSERT_NE(block, nullptr);
  TouchPages(block, 10 * Large);
  Fill(block, 2 * Large, 5);
  const size_t reserved = HeapReservationOf(block);
  ASSERT_GT(reserved, 0u);
  EXPECT_TRUE(PlatformTrimForRelease(block, slice));
  EXPECT_EQ(HeldBytes(block + 6 * Large, 4 * Large), 0u);
  EXPECT_GE(HeldBytes(block, 6 * Large), 5 * Large);
  EXPECT_TRUE(PlatformTrimForRelease(block, slice));
  EXPECT_EQ(HeldBytes(block + 2 * Large, 8 * Large), 0u);
  EXPECT_TRUE(Holds(block, 2 * Large, 5));
  EXPECT_FALSE(PlatformTrimForRelease(block, slice)) << "2 MB left of a 4 MB slice";
  EXPECT_TRUE(Holds(block, 2 * Large, 5));
  PlatformRelease(block);
  EXPECT_TRUE(IsAddressSpaceFree(block, reserved));

  char* small = static_cast<char*>(PlatformAllocate(Large / 4));
  ASSERT_NE(small, nullptr);
  EXPECT_FALSE(PlatformTrimForRelease(small, 4096));
  PlatformRelease(small);
  EXPECT_FALSE(PlatformTrimForRelease(nullptr, slice));
}

// Many large blocks at once: past the heap's table of them they come from the ordinary
// heap, and every one works and is released.
TEST(Heap, ManyLargeBlocksAtOnce) {
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  std::vector<char*> blocks;
  for (uint32_t index = 0; index < 80; ++index) {
    char* block = static_cast<char*>(PlatformAllocate(Large + index));
    ASSERT_NE(block, nullptr);
    Fill(block, 64, index);
    block[Large + index - 1] = static_cast<char>(index);
    blocks.push_back(block);
  }
  for (uint32_t index = 0; index < blocks.size(); ++index) {
    char* grown = static_cast<char*>(PlatformReallocate(blocks[index], 2 * Large));
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(Holds(grown, 64, index));
    EXPECT_EQ(grown[Large + index - 1], static_cast<char>(index));
    blocks[index] = grown;
  }
  for (char* block : blocks) PlatformRelease(block);
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
}

// The seam sees the calls on large blocks as on small ones: each counts, and one that is
// made to fail leaves the block as it was.
TEST(Heap, TheSeamCountsAndFailsCallsOnLargeBlocks) {
  PlatformResetSeam();
  char* block = static_cast<char*>(PlatformAllocate(2 * Large));
  ASSERT_NE(block, nullptr);
  Fill(block, 2 * Large, 5);
  PlatformFailCall(PlatformCallHeap, 2, PlatformFaultFail);
  EXPECT_EQ(PlatformReallocate(block, 3 * Large), nullptr);
  EXPECT_TRUE(Holds(block, 2 * Large, 5));
  char* grown = static_cast<char*>(PlatformReallocate(block, 3 * Large));
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(Holds(grown, 2 * Large, 5));
  EXPECT_EQ(PlatformCallsMade(PlatformCallHeap), 3u);
  PlatformResetSeam();
  PlatformRelease(grown);
}

#if defined(__SANITIZE_ADDRESS__)
// Large blocks come from no allocator the sanitizer knows; the heap marks what lies past
// their end, so that the client's writes into them are checked as into any other block.
TEST(HeapDeathTest, TheSanitizerSeesAWritePastALargeBlock) {
  char* block = static_cast<char*>(PlatformAllocate(2 * Large));
  ASSERT_NE(block, nullptr);
  volatile char* past = block + 2 * Large;
  EXPECT_DEATH(*past = 1, "use-after-poison");
  char* grown = static_cast<char*>(PlatformReallocate(block, 2 * Large + 100));
  ASSERT_EQ(grown, block);
  *past = 1;  // within the block now
  EXPECT_DEATH(grown[2 * Large + 100] = 1, "use-after-poison");
  PlatformRelease(grown);
}
#endif

}  // namespace
