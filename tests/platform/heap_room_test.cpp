// The room large blocks keep: a block that moved, or grew large from small, has room to grow
// where it stands again; a block that shrank gives back the address space past its bytes;
// without reservations a growth is copied in steps, not at every call; huge pages cover no
// more than a block is expected to hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/growth.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "tests/platform/range_probe.h"

namespace {

const size_t Large = HeapLargeBlockLeast;
// The coarsest allocation unit of the systems the heap runs on (Windows's).
const size_t Unit = 64 * 1024;

class HeapRoom : public testing::Test {
 protected:
  void SetUp() override { PlatformResetSeam(); }
  void TearDown() override { PlatformResetSeam(); }
};

// Grows block in place up to its reservation: false when it moves on the way.
bool GrowsInPlaceToItsReservation(char* block, size_t from) {
  const size_t reserved = HeapReservationOf(block);
  for (size_t size = from; size <= reserved; size += reserved / 16) {
    if (PlatformReallocate(block, size) != block) return false;
  }
  return PlatformReallocate(block, reserved) == block;
}

// A block that outgrows its room and cannot extend it in place (the space after it taken)
// moves into a reservation with room again, so the next growths do not move it.
TEST_F(HeapRoom, ABlockThatMovedKeepsRoomToGrow) {
  char* block = static_cast<char*>(PlatformAllocate(2 * Large));
  ASSERT_NE(block, nullptr);
  const size_t reserved = HeapReservationOf(block);
  ASSERT_GT(reserved, 0u);
  block[0] = 'a';
  // Taken here or by something else: either way the block cannot grow over it.
  const bool took = TakeAddressSpace(block + reserved, Unit);
  const size_t size = reserved + Large;
  char* moved = static_cast<char*>(PlatformReallocate(block, size));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, block);
  EXPECT_EQ(moved[0], 'a');
  EXPECT_GE(HeapReservationOf(moved), GrowthReservation(size));
  EXPECT_TRUE(GrowsInPlaceToItsReservation(moved, size));
  if (took) GiveAddressSpaceBack(block + reserved, Unit);
  PlatformRelease(moved);
}

// A block that outgrows its reservation while the space after it is free extends the
// reservation there and does not move: a list longer than announced grows where it stands.
TEST_F(HeapRoom, ABlockGrowsPastItsReservationWhereItStandsWhenTheSpaceAfterIsFree) {
  // Space taken before the block and given back after, so that on a system that places
  // blocks from the top down as well the block's neighbour above can be made free.
  const size_t placeholder = 64 * Large;
  void* above = TakeAnyAddressSpace(placeholder);
  char* block = static_cast<char*>(PlatformAllocate(2 * Large));
  if (above != nullptr) GiveAddressSpaceBack(above, placeholder);
  ASSERT_NE(block, nullptr);
  const size_t reserved = HeapReservationOf(block);
  const size_t size = reserved + Large;
  if (!TakeAddressSpace(block + reserved, size)) {
    PlatformRelease(block);
    GTEST_SKIP() << "the space after the block is taken";
  }
  GiveAddressSpaceBack(block + reserved, size);
  block[0] = 'g';
  char* grown = static_cast<char*>(PlatformReallocate(block, size));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown, block);
  const size_t span = HeapReservationOf(grown);
  EXPECT_GE(span, size);
  grown[size - 1] = 'h';
  EXPECT_EQ(grown[0], 'g');
  PlatformRelease(grown);
  EXPECT_TRUE(IsAddressSpaceFree(grown, span));
}

// A block grown past its reservation, in place where the space after it is free (so it
// spans two reservations) or moved, leaves none of its address space behind when released.
TEST_F(HeapRoom, ABlockGrownPastItsReservationIsReleasedWhole) {
  char* block = static_cast<char*>(PlatformAllocate(2 * Large));
  ASSERT_NE(block, nullptr);
  const size_t reserved = HeapReservationOf(block);
  char* grown = static_cast<char*>(PlatformReallocate(block, reserved + Large));
  ASSERT_NE(grown, nullptr);
  const size_t span = HeapReservationOf(grown);
  ASSERT_GE(span, reserved + Large);
  grown[reserved + Large - 1] = 'f';
  PlatformRelease(grown);
  EXPECT_TRUE(IsAddressSpaceFree(grown, span));
  if (grown != block) {
    EXPECT_TRUE(IsAddressSpaceFree(block, reserved));
  }
}

// A block of the ordinary heap that grows large moves, once, into a reservation of its own.
TEST_F(HeapRoom, ASmallBlockThatGrowsLargeGetsAReservation) {
  char* block = static_cast<char*>(PlatformAllocate(1000));
  ASSERT_NE(block, nullptr);
  std::memset(block, 'b', 1000);
  const size_t size = 3 * Large;
  char* grown = static_cast<char*>(PlatformReallocate(block, size));
  ASSERT_NE(grown, nullptr);
  EXPECT_GE(HeapReservationOf(grown), GrowthReservation(size));
  EXPECT_EQ(grown[999], 'b');
  EXPECT_TRUE(GrowsInPlaceToItsReservation(grown, size));
  PlatformRelease(grown);
}

// The most address space a block of size bytes keeps once it shrinks from a reservation of
// reserved bytes: its size and the room beyond; where a system gives back only whole
// reservations (Windows), a block moves for that only when it holds more than twice what a
// block of its size would be given.
size_t KeptAtMost(size_t size, size_t reserved) {
#if defined(_WIN32)
  if (reserved / 2 <= GrowthReservation(size)) return reserved;
#else
  static_cast<void>(reserved);
#endif
  return GrowthKept(size) + Unit;
}

// A block reserved for far more than it came to hold keeps, once it shrinks, about its own
// address space and its bytes.
TEST_F(HeapRoom, AShrunkBlockGivesBackTheAddressSpacePastItsBytes) {
  for (size_t expected : {40 * Large, 200 * Large}) {
    for (size_t size : {Large + 1, 3 * Large, 20 * Large}) {
      if (size >= expected) continue;
      SCOPED_TRACE(std::to_string(size) + " of " + std::to_string(expected) + " bytes");
      char* block = static_cast<char*>(PlatformAllocateGrowing(Large, expected));
      ASSERT_NE(block, nullptr);
      const size_t reserved = HeapReservationOf(block);
      ASSERT_GE(reserved, expected);
      char* grown = static_cast<char*>(PlatformReallocate(block, size + Large));
      ASSERT_EQ(grown, block);
      std::memset(grown + size - 100, 'c', 100);
      char* shrunk = static_cast<char*>(PlatformReallocate(grown, size));
      ASSERT_NE(shrunk, nullptr);
      EXPECT_LE(HeapReservationOf(shrunk), KeptAtMost(size, reserved));
      EXPECT_GE(HeapReservationOf(shrunk), size);
      EXPECT_EQ(shrunk[size - 1], 'c');
      EXPECT_EQ(shrunk[size - 100], 'c');
      PlatformRelease(shrunk);
    }
  }
}

// With no reservation to be had, a block that grows in many small steps (a download's
// receives) is copied at few of them: each copy leaves a share of room.
TEST_F(HeapRoom, WithoutReservationsAGrowthIsCopiedInSteps) {
  PlatformLimitReservations(8 * Large);
  const size_t step = 64 * 1024;
  char* block = static_cast<char*>(PlatformAllocate(step));
  ASSERT_NE(block, nullptr);
  block[0] = 'd';
  block[step - 1] = 'e';
  int moves = 0;
  for (size_t size = 2 * step; size <= 40 * Large; size += step) {
    char* grown = static_cast<char*>(PlatformReallocate(block, size));
    ASSERT_NE(grown, nullptr) << "at " << size << " bytes";
    if (grown != block) ++moves;
    block = grown;
    block[size - 1] = 'e';
    ASSERT_EQ(block[size - step - 1], 'e') << "at " << size << " bytes";
  }
  EXPECT_EQ(block[0], 'd');
  // 639 growths; steps of an eighth from a megabyte to forty take about 32.
  EXPECT_LE(moves, 64);
  PlatformRelease(block);
}

#if defined(__linux__)
// Bytes of [start, start + size) in mappings advised for huge pages, from /proc/self/smaps;
// -1 when the file cannot be read.
int64_t HugePageAdvisedBytes(const char* start, size_t size) {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return -1;
  const uintptr_t from = reinterpret_cast<uintptr_t>(start);
  const uintptr_t to = from + size;
  int64_t advised = 0;
  uintptr_t low = 0;
  uintptr_t high = 0;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> first >> dash >> last && dash == '-') {
      low = static_cast<uintptr_t>(first);
      high = static_cast<uintptr_t>(last);
      continue;
    }
    if (line.rfind("VmFlags:", 0) != 0) continue;
    const bool huge = (line + " ").find(" hg ") != std::string::npos;
    const uintptr_t begin = low > from ? low : from;
    const uintptr_t end = high < to ? high : to;
    if (huge && begin < end) advised += static_cast<int64_t>(end - begin);
  }
  return advised;
}

// A download's buffer is advised for huge pages only as far as its announced length, so it
// holds at most one huge page past the bytes written, not up to 2 MB past every receive.
TEST_F(HeapRoom, HugePagesCoverNoMoreThanTheExpectedBytes) {
  const size_t expected = 40 * Large;
  char* block = static_cast<char*>(PlatformAllocateGrowing(4 * Large, expected));
  ASSERT_NE(block, nullptr);
  const size_t reserved = HeapReservationOf(block);
  ASSERT_GT(reserved, expected);
  const int64_t advised = HugePageAdvisedBytes(block, reserved);
  PlatformRelease(block);
  ASSERT_GE(advised, 0) << "no /proc/self/smaps";
  if (advised == 0) GTEST_SKIP() << "this system takes no huge-page advice";
  EXPECT_LE(static_cast<size_t>(advised), expected);
  EXPECT_GE(static_cast<size_t>(advised), expected - (size_t{2} << 20));
}
#endif

}  // namespace
