// The entry points: what a load prints, byte for byte; a failed network start; the tick
// taken after the load-time refresh; unload; and the result 0 of every entry point.
#include <gtest/gtest.h>

#include <string>

#include "module/module.h"
#include "platform/platform_seam.h"
#include "tests/common/console_output.h"
#include "tests/common/offline.h"
#include "tests/module/recording_host_api.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

namespace {

// The module's entry points are called directly, with the recording table as host and every name
// lookup failing, so a refresh ends at its first lookup with the failure line. A load prints its
// line, publishes the script functions and starts the network; only when that succeeds does it
// refresh and then take the tick. The list, the schedule and the platform seam are global, so the
// fixture resets them before each test. The tests then judge by printed text, counted platform
// calls and the stored tick.
const char LoadedLine[] = "\n[WATCHLIST] Global watchlist module loaded.\n";
const char FailedLine[] = "\n[WATCHLIST] Unable to retreive watchlist.\n";
const char WinsockLine[] = "\n[WATCHLIST] Failed to initialise WinSock";

class EntryPoints : public testing::Test {
 protected:
  void SetUp() override {
    PlatformResetSeam();
    ClearWatchlist();
    ScheduleResetSeam();
    table = MakeRecordingTable();
    // This follows the reset of the platform seam, so the failing lookup is in place when the test
    // starts and no refresh depends on a real network.
    FailEveryNameLookup();
  }
  void TearDown() override {
    PlatformResetSeam();
    ClearWatchlist();
  }

  // Runs SQLoad and gives what it printed.
  std::string Load(int32_t* result) {
    return ConsoleOutputOf([&] { *result = SQLoad(vm, table); });
  }

  // An invented address that must not be dereferenced; the recording functions only store it.
  HSQUIRRELVM vm = reinterpret_cast<HSQUIRRELVM>(0x5678);
  HostApiEntry* table = nullptr;
};

TEST_F(EntryPoints, LoadKeepsTheTablePublishesAndRunsTheFirstRefresh) {
  PlatformSetTick(7000);
  // Starting from -1 makes sure that a 0 found later was written by the load.
  int32_t result = -1;
  EXPECT_EQ(Load(&result), std::string(LoadedLine) + FailedLine);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(HostApi, table);
  // Publishing takes seven table calls with a parameter check and six without, so 20 is two
  // functions with a check and one without: 7 + 7 + 6.
  EXPECT_EQ(Recording.calls.size(), 20u) << "three functions published";
  EXPECT_EQ(PlatformCallsMade(PlatformCallStartNetwork), 1u);
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve), 1u);
  EXPECT_EQ(ScheduleLastUpdateTick(), 7000u);
}

TEST_F(EntryPoints, LoadTakesItsTickAfterTheRefreshReturned) {
  PlatformSetTick(1000);
  // The clock moves on while the refresh runs.
  PlatformSetFaultHook(
      [](PlatformCallKind kind, uint32_t, void*) {
        // Only the lookup moves the clock and fails; other platform calls go on as usual.
        if (kind != PlatformCallResolve) return PlatformFaultNone;
        // A tick taken before the refresh would be 1000, one taken after it 61000.
        PlatformSetTick(61000);
        return PlatformFaultFail;
      },
      nullptr);
  int32_t result = -1;
  Load(&result);
  EXPECT_EQ(ScheduleLastUpdateTick(), 61000u);
}

TEST_F(EntryPoints, FailedNetworkStartPrintsItsLineAndRunsNoRefresh) {
  PlatformFailCall(PlatformCallStartNetwork, 1, PlatformFaultFail);
  PlatformSetTick(123456);
  int32_t result = -1;
  EXPECT_EQ(Load(&result), std::string(LoadedLine) + WinsockLine);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Recording.calls.size(), 20u) << "the functions stay published";
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve), 0u);
  EXPECT_EQ(PlatformCallsMade(PlatformCallHeap), 0u);
  // The clock stands at 123456, but the load ends before it takes the tick, so the last update
  // stays at 0.
  EXPECT_EQ(ScheduleLastUpdateTick(), 0u);
}

TEST_F(EntryPoints, AfterAFailedNetworkStartTheFirstPulseRefreshesOnceTheTickReachesTheInterval) {
  PlatformFailCall(PlatformCallStartNetwork, 1, PlatformFaultFail);
  int32_t result = -1;
  Load(&result);

  // With the last update at 0 the elapsed time equals the tick: 21599999 is still too early, and
  // 21600000 is exactly enough.
  PlatformSetTick(SixHoursMilliseconds - 1);
  EXPECT_EQ(ConsoleOutputOf([] { EXPECT_EQ(SQPulse(), 0); }), "");
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve), 0u);

  PlatformSetTick(SixHoursMilliseconds);
  EXPECT_EQ(ConsoleOutputOf([] { EXPECT_EQ(SQPulse(), 0); }), FailedLine);
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve), 1u);
  // The tick is stored although the refresh failed, so the next attempt waits for a whole interval
  // again.
  EXPECT_EQ(ScheduleLastUpdateTick(), static_cast<uint32_t>(SixHoursMilliseconds));
}

TEST_F(EntryPoints, UnloadEmptiesTheListAndLeavesTheRest) {
  int32_t result = -1;
  Load(&result);
  ASSERT_TRUE(AddWatchlistName("Name1"));
  // Twelve hours is not the six-hour interval in force after the load, so an unload that reset the
  // schedule would show.
  ScheduleSetUpdateInterval(2 * SixHoursMilliseconds);
  const uint32_t lastTick = ScheduleLastUpdateTick();

  EXPECT_EQ(SQUnload(), 0);

  EXPECT_EQ(WatchlistNameCount(), 0u);
  EXPECT_FALSE(IsNameWatchlisted("Name1"));
  EXPECT_EQ(HostApi, table);
  EXPECT_EQ(ScheduleUpdateInterval(), 2 * SixHoursMilliseconds);
  EXPECT_EQ(ScheduleLastUpdateTick(), lastTick);
  EXPECT_EQ(SQUnload(), 0) << "a second unload finds nothing to do";
}

TEST_F(EntryPoints, CallbackAndIdlePulseDoNothingAndAnswerZero) {
  int32_t result = -1;
  PlatformSetTick(100);
  Load(&result);
  // The load itself makes table calls and one lookup, so the later checks compare with these
  // counts and not with zero.
  const size_t callsAfterLoad = Recording.calls.size();
  const uint32_t resolvesAfterLoad = PlatformCallsMade(PlatformCallResolve);

  EXPECT_EQ(ConsoleOutputOf([] {
              EXPECT_EQ(SQCallback(), 0);
              EXPECT_EQ(SQPulse(), 0);
            }),
            "");
  EXPECT_EQ(Recording.calls.size(), callsAfterLoad);
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve), resolvesAfterLoad);
  EXPECT_EQ(ScheduleLastUpdateTick(), 100u);
}

}  // namespace
