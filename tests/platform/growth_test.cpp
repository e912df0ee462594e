// The growth rule: a buffer that keeps its room ahead never passes the reach reserved for
// what it expects, so the heap grows it where it stands, and it always has room for the
// receive that finds the close.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/growth.h"
#include "platform/heap.h"
#include "platform/platform.h"

namespace {

const size_t Megabyte = size_t{1} << 20;

// Expected sizes around the rule's steps: none, less than a receive brings, where the share
// takes over, lists of a few and of many megabytes, the largest a 32-bit length announces.
const size_t ExpectedSizes[] = {0,
                                1,
                                1000,
                                GrowthReceiveMost - 1,
                                GrowthReceiveMost,
                                GrowthReceiveMost* GrowthRoomShare + 1,
                                14 * Megabyte,
                                40 * Megabyte,
                                size_t{INT32_MAX}};

// The sizes a buffer holds on its way to expected when every receive fills its room, and
// the edges around expected.
std::vector<size_t> ReceivedOnTheWay(size_t expected) {
  std::vector<size_t> sizes;
  for (size_t received = 0; received < expected; received += GrowthRoomAfter(received, expected)) {
    sizes.push_back(received);
  }
  for (size_t back : {size_t{1}, GrowthTail}) {
    if (expected >= back) sizes.push_back(expected - back);
  }
  sizes.push_back(expected);
  return sizes;
}

TEST(Growth, TheRoomAheadStaysWithinTheReachOfWhatIsExpected) {
  for (size_t expected : ExpectedSizes) {
    for (size_t received : ReceivedOnTheWay(expected)) {
      SCOPED_TRACE(std::to_string(received) + " of " + std::to_string(expected) + " bytes");
      const size_t room = GrowthRoomAfter(received, expected);
      EXPECT_GT(room, 0u);
      EXPECT_LE(received + room, GrowthReach(expected));
    }
  }
}

TEST(Growth, BytesBeyondWhatIsExpectedStillFindRoom) {
  for (size_t expected : {size_t{0}, size_t{1000}, 14 * Megabyte}) {
    for (size_t beyond : {size_t{1}, GrowthTail, 3 * GrowthTail, 20 * Megabyte}) {
      SCOPED_TRACE(std::to_string(beyond) + " bytes beyond " + std::to_string(expected));
      EXPECT_GT(GrowthRoomAfter(expected + beyond, expected), 0u);
    }
  }
}

// A download's buffer as the rule grows it, in the heap: reserved for the reach of its
// announced length, it never moves on the way there.
TEST(Growth, ABufferGrownByTheRuleStaysWhereTheHeapPutIt) {
  for (size_t expected : {14 * Megabyte, 40 * Megabyte}) {
    SCOPED_TRACE(std::to_string(expected) + " bytes expected");
    const size_t first = GrowthRoomAfter(0, expected);
    char* block = static_cast<char*>(PlatformAllocateGrowing(first, GrowthReach(expected)));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(HeapReservationOf(block), GrowthReach(expected));
    for (size_t received : ReceivedOnTheWay(expected)) {
      char* grown = static_cast<char*>(
          PlatformReallocate(block, received + GrowthRoomAfter(received, expected)));
      ASSERT_EQ(grown, block) << "at " << received << " bytes";
    }
    PlatformRelease(block);
  }
}

}  // namespace
