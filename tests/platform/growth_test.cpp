// The growth rule: a buffer that keeps its room ahead never passes the address space reserved
// for what it expects, so the heap grows it where it stands, and it always has room for the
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
  for (size_t back : {size_t{1}, GrowthSpaceTail}) {
    if (expected >= back) sizes.push_back(expected - back);
  }
  sizes.push_back(expected);
  return sizes;
}

TEST(Growth, TheRoomAheadStaysWithinTheAddressSpaceForWhatIsExpected) {
  for (size_t expected : ExpectedSizes) {
    for (size_t received : ReceivedOnTheWay(expected)) {
      SCOPED_TRACE(std::to_string(received) + " of " + std::to_string(expected) + " bytes");
      const size_t room = GrowthRoomAfter(received, expected);
      EXPECT_GT(room, 0u);
      EXPECT_LE(received + room, GrowthAddressSpaceFor(expected));
    }
  }
}

TEST(Growth, BytesBeyondWhatIsExpectedStillFindRoom) {
  for (size_t expected : {size_t{0}, size_t{1000}, 14 * Megabyte}) {
    for (size_t beyond : {size_t{1}, GrowthSpaceTail, 3 * GrowthSpaceTail, 20 * Megabyte}) {
      SCOPED_TRACE(std::to_string(beyond) + " bytes beyond " + std::to_string(expected));
      EXPECT_GT(GrowthRoomAfter(expected + beyond, expected), 0u);
    }
  }
}

// A download's buffer as the rule grows it, in the heap: reserved for the address space of
// its announced length, it never moves on the way there.
TEST(Growth, ABufferGrownByTheRuleStaysWhereTheHeapPutIt) {
  for (size_t expected : {14 * Megabyte, 40 * Megabyte}) {
    SCOPED_TRACE(std::to_string(expected) + " bytes expected");
    const size_t first = GrowthRoomAfter(0, expected);
    char* block =
        static_cast<char*>(PlatformAllocateGrowing(first, GrowthAddressSpaceFor(expected)));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(HeapReservationOf(block), GrowthAddressSpaceFor(expected));
    for (size_t received : ReceivedOnTheWay(expected)) {
      char* grown = static_cast<char*>(
          PlatformReallocate(block, received + GrowthRoomAfter(received, expected)));
      ASSERT_EQ(grown, block) << "at " << received << " bytes";
    }
    PlatformRelease(block);
  }
}

// The rule's values, exactly: the doubling from its least and up to what is needed, and
// where it stops short of SIZE_MAX, the room's share of what has come, the room past the
// expected size as large as what came past it, the 16 MB least reservation as a doubling,
// the room beyond an expected or a final size, and the copy's step.
struct Value {
  const char* what;
  size_t got;
  size_t exact;
};

TEST(Growth, EachValueIsExact) {
  const size_t K = 1024;
  const size_t M = Megabyte;
  const Value values[] = {
      {"doubling, nothing held, to its least", GrowthDoubling(0, 64, 1), 64},
      {"doubling, held below its least, from the least", GrowthDoubling(40, 64, 65), 128},
      {"doubling, once past what is held", GrowthDoubling(4, 4, 5), 8},
      {"doubling, until a long name fits", GrowthDoubling(64, 64, 300), 512},
      {"doubling, nothing needed", GrowthDoubling(100, 64, 50), 100},
      {"doubling, stopped short of SIZE_MAX", GrowthDoubling(SIZE_MAX / 2 + 1, 1, SIZE_MAX),
       SIZE_MAX / 2 + 1},
      {"room, nothing come or expected", GrowthRoomAfter(0, 0), 64 * K},
      {"room, a receive's worth at the start", GrowthRoomAfter(0, 14 * M), 4 * M},
      {"room, the share of 40 MB", GrowthRoomAfter(40 * M, 100 * M), 5 * M},
      {"room, the share of 100 MB with nothing expected", GrowthRoomAfter(100 * M, 0), 100 * M / 8},
      {"room, the last 1000 bytes and the tail", GrowthRoomAfter(14 * M - 1000, 14 * M),
       1000 + 64 * K},
      {"room, a byte past the expected size", GrowthRoomAfter(14 * M + 1, 14 * M), 64 * K},
      {"room, 3 MB past the expected size", GrowthRoomAfter(17 * M, 14 * M), 3 * M},
      {"room, 300 KB past", GrowthRoomAfter(14 * M + 300 * K, 14 * M), 300 * K},
      {"address space for nothing", GrowthAddressSpaceFor(0), 64 * K},
      {"address space for 14 MB", GrowthAddressSpaceFor(14 * M), 14 * M + 64 * K},
      {"reservation of 1 MB", GrowthReservation(M), 16 * M},
      {"reservation of 8 MB", GrowthReservation(8 * M), 16 * M},
      {"reservation of 16 MB, doubled", GrowthReservation(16 * M), 32 * M},
      {"reservation of 20 MB", GrowthReservation(20 * M), 40 * M},
      {"reservation of half the space", GrowthReservation(SIZE_MAX / 2), SIZE_MAX - 1},
      {"reservation past half the space", GrowthReservation(SIZE_MAX / 2 + 1), SIZE_MAX / 2 + 1},
      {"beyond 100 KB", GrowthBeyond(100 * K), 64 * K},
      {"beyond 14 MB", GrowthBeyond(14 * M), 14 * M / 8},
      {"kept of 1 MB", GrowthKept(M), M + M / 8},
      {"kept of 1000 bytes", GrowthKept(1000), 1000 + 64 * K},
      {"copy step of 8 MB", GrowthCopyStep(8 * M), 9 * M},
  };
  for (const Value& value : values) EXPECT_EQ(value.got, value.exact) << value.what;
}

}  // namespace
