// The fine clock: it never goes back, counts in microseconds as the tick counts in
// milliseconds, and reads the seam's fake tick times 1000 while one is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_seam.h"

namespace {

class Microseconds : public testing::Test {
 protected:
  void SetUp() override { PlatformResetSeam(); }
  void TearDown() override { PlatformResetSeam(); }
};

TEST_F(Microseconds, NeverGoesBackAndMoves) {
  uint64_t last = PlatformMicroseconds();
  const uint64_t first = last;
  for (int32_t read = 0; read < 1000000; ++read) {
    const uint64_t now = PlatformMicroseconds();
    ASSERT_GE(now, last) << "read " << read;
    last = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(PlatformMicroseconds(), first);
}

// Over a span of the tick, the clock moves by as many thousands, up to the tick's steps
// (a few milliseconds on Linux, about 16 on Windows): each bound is taken from reads on
// the side that makes it hold however the reads are delayed.
TEST_F(Microseconds, CountsAThousandToEachMillisecondOfTheTick) {
  const uint32_t tickBefore = PlatformTick();
  const uint64_t start = PlatformMicroseconds();
  const uint32_t tickAfterStart = PlatformTick();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint32_t tickBeforeEnd = PlatformTick();
  const uint64_t end = PlatformMicroseconds();
  const uint32_t tickAfter = PlatformTick();
  const uint64_t steps = 50;  // milliseconds: the tick's coarsest step, and more
  const uint64_t most = static_cast<uint64_t>(tickAfter - tickBefore) + steps;
  const uint64_t inner = static_cast<uint64_t>(tickBeforeEnd - tickAfterStart);
  const uint64_t least = inner > steps ? inner - steps : 0;
  EXPECT_LE(end - start, most * 1000u);
  EXPECT_GE(end - start, least * 1000u);
}

TEST_F(Microseconds, ReadsTheFakeTickTimesAThousand) {
  const uint32_t ticks[] = {0, 1, 30000, 0x80000000u, 0xFFFFFFFFu};
  for (uint32_t tick : ticks) {
    SCOPED_TRACE(tick);
    PlatformSetTick(tick);
    EXPECT_EQ(PlatformMicroseconds(), static_cast<uint64_t>(tick) * 1000u);
    EXPECT_EQ(PlatformMicroseconds(), static_cast<uint64_t>(tick) * 1000u) << "and stays";
  }
  const uint64_t systemBefore = [] {
    PlatformUseSystemTick();
    return PlatformMicroseconds();
  }();
  PlatformSetTick(7);
  EXPECT_EQ(PlatformMicroseconds(), 7000u);
  PlatformUseSystemTick();
  EXPECT_GE(PlatformMicroseconds(), systemBefore) << "the system's clock is back";
}

}  // namespace
