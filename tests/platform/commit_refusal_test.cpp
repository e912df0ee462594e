// The heap when the system refuses to commit pages: a large block that cannot grow where it
// stands fails as a failed heap call does and keeps its bytes, and every block the heap does
// give is usable to its last byte (on Windows an uncommitted page would be an access
// violation).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/heap.h"
#include "platform/platform.h"
#include "platform/platform_seam.h"

namespace {

const size_t Large = HeapLargeBlockLeast;
const size_t Page = 4096;

void Fill(char* block, size_t size, uint32_t seed) {
  for (size_t index = 0; index < size; ++index) block[index] = static_cast<char>(index * 7 + seed);
}

bool Holds(const char* block, size_t size, uint32_t seed) {
  for (size_t index = 0; index < size; ++index) {
    if (block[index] != static_cast<char>(index * 7 + seed)) return false;
  }
  return true;
}

struct Growth {
  const char* what;
  size_t size;      // allocated with commits granted
  size_t expected;  // what it was told it grows towards (0: nothing)
  size_t resized;   // asked for with commits refused
  bool fails;       // the resize must fail: it needs pages committed where the block stands
};

class CommitRefusal : public testing::Test {
 protected:
  void SetUp() override {
    PlatformResetSeam();
    blocksBefore = PlatformLiveHeapBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore) << "heap blocks left over";
    PlatformResetSeam();
  }

  int32_t blocksBefore = 0;
};

TEST_F(CommitRefusal, AGrowthThatNeedsPagesFailsCleanlyAndAnyOtherGivesAUsableBlock) {
  const Growth growths[] = {
      {"large, growing in its reservation", 2 * Large, 16 * Large, 8 * Large, true},
      {"large, a page more", 2 * Large, 16 * Large, 2 * Large + Page, true},
      {"large, told nothing, growing", 3 * Large, 0, 5 * Large, true},
      {"large, shrinking", 8 * Large, 16 * Large, 2 * Large, false},
      {"large, within its last page", 2 * Large + 1, 0, 2 * Large + 100, false},
  };
  for (const Growth& growth : growths) {
    SCOPED_TRACE(growth.what);
    char* block = static_cast<char*>(PlatformAllocateGrowing(growth.size, growth.expected));
    ASSERT_NE(block, nullptr);
    ASSERT_GT(HeapReservationOf(block), growth.size) << "not a block with room of its own";
    Fill(block, growth.size, 3);
    PlatformRefuseCommits(true);
    char* resized = static_cast<char*>(PlatformReallocate(block, growth.resized));
    const size_t kept = growth.size < growth.resized ? growth.size : growth.resized;
    if (growth.fails) {
      EXPECT_EQ(resized, nullptr);
      EXPECT_STREQ(PlatformLastFailureText(), "realloc: out of memory");
    } else {
      EXPECT_NE(resized, nullptr);
    }
    if (resized != nullptr) {
      block = resized;
      EXPECT_TRUE(Holds(block, kept, 3));
      Fill(block, growth.resized, 4);
    } else {
      // The block stays as it was: its bytes, and every one of them writable.
      EXPECT_TRUE(Holds(block, growth.size, 3));
      Fill(block, growth.size, 5);
    }
    PlatformRefuseCommits(false);
    PlatformRelease(block);
    ASSERT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
  }
}

// With commits refused from the start, a large block may still come from elsewhere (the
// run-time library's heap), but whatever is given is memory to its last byte.
TEST_F(CommitRefusal, BlocksGivenWhileCommitsAreRefusedAreUsableToTheirLastByte) {
  PlatformRefuseCommits(true);
  const size_t sizes[] = {Large, 3 * Large + 17, 20 * Large};
  for (size_t size : sizes) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    char* block = static_cast<char*>(PlatformAllocateGrowing(size, 2 * size));
    if (block == nullptr) {
      EXPECT_STREQ(PlatformLastFailureText(), "malloc: out of memory");
      continue;
    }
    Fill(block, size, 6);
    // A small block on its way to large.
    char* small = static_cast<char*>(PlatformAllocate(1000));
    ASSERT_NE(small, nullptr);
    Fill(small, 1000, 7);
    char* grown = static_cast<char*>(PlatformReallocate(small, size));
    if (grown != nullptr) {
      EXPECT_TRUE(Holds(grown, 1000, 7));
      Fill(grown, size, 8);
      small = grown;
    }
    EXPECT_TRUE(Holds(block, size, 6));
    PlatformRelease(small);
    PlatformRelease(block);
  }
}

// A reset lifts the refusal, as it does every other setting of a test.
TEST_F(CommitRefusal, AResetGrantsCommitsAgain) {
  char* block = static_cast<char*>(PlatformAllocateGrowing(2 * Large, 16 * Large));
  ASSERT_NE(block, nullptr);
  PlatformRefuseCommits(true);
  ASSERT_EQ(PlatformReallocate(block, 4 * Large), nullptr);
  PlatformResetSeam();
  char* grown = static_cast<char*>(PlatformReallocate(block, 4 * Large));
  ASSERT_NE(grown, nullptr);
  Fill(grown, 4 * Large, 9);
  PlatformRelease(grown);
}

}  // namespace
