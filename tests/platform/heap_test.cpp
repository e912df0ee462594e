// The platform heap: blocks keep their bytes through every change of size, small and
// large and across the line between them; a large block grows where it stands; the seam
// still counts and fails every allocating call; everything given back is released.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"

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

// A download's buffer: allocated at the announced length, then held one chunk ahead of
// what has come after every receive. It never moves while it grows so.
TEST(Heap, ALargeBlockGrowsWhereItStands) {
  const size_t chunk = 14 * Large;
  char* block = static_cast<char*>(PlatformAllocate(chunk));
  ASSERT_NE(block, nullptr);
  for (size_t total = 64 * 1024; total <= chunk; total += 64 * 1024) {
    block[total - 1] = 'x';
    char* grown = static_cast<char*>(PlatformReallocate(block, total + chunk));
    ASSERT_EQ(grown, block) << "at " << total << " bytes";
  }
  char* shrunk = static_cast<char*>(PlatformReallocate(block, chunk + 1));
  EXPECT_EQ(shrunk, block);
  EXPECT_EQ(shrunk[chunk - 1], 'x');
  PlatformRelease(shrunk);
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
