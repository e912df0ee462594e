// The refresh schedule with the tick set through the platform seam: the due rule of the
// pulse, the six-hour limit of forced refreshes, and the interval's minimum. Every
// refresh here fails at its name lookup, so counting lookups counts refreshes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "module/module.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/common/console_output.h"
#include "tests/common/module_in_host.h"
#include "tests/common/offline.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

namespace {

// Drives the module's load, pulse and script functions with a clock that moves only when a test
// sets it. The fixture loads the module with name lookups failing, and its helpers set the tick,
// make one call and compare the lookup counter before and after to see whether a refresh ran. They
// also check that the printed text agrees with that. The tables of cases fix two different rules
// for elapsed time: the pulse reads the tick difference as signed, the limit on forced refreshes
// as unsigned.
const uint32_t SixHours = 21600000u;
// Comes to 2592000000 ms, which fits in 32 unsigned bits but is above the signed maximum of
// 2147483647, so it tells an unsigned comparison from a signed one.
const uint32_t ThirtyDays = 30u * 24u * 60u * 60u * 1000u;
const char ForceRefused[] =
    "[WATCHLIST] Unable to force update watchlist, too many attempts in six hours.\n";
const char IntervalRefused[] =
    "[WATCHLIST] Unable to set update interval, minimum time is 6 hours.\n";
const char RefreshFailed[] = "\n[WATCHLIST] Unable to retreive watchlist.\n";

class Schedule : public testing::Test {
 protected:
  void SetUp() override {
    PlatformResetSeam();
    FailEveryNameLookup();
    PlatformSetTick(0);
    // Loading runs a refresh of its own, so the failing lookup and the tick must be in place
    // first; the output is captured and dropped. ScheduleResetSeam comes after the load so that
    // tests do not start from the ticks it left.
    ConsoleOutputOf([&] { SQLoad(ModuleHandleOf(vm), ModuleTableOfHost()); });
    ScheduleResetSeam();
  }
  void TearDown() override { PlatformResetSeam(); }

  // The load in SetUp has already added one, so the helpers compare two readings instead of
  // expecting a fixed number.
  uint32_t Refreshes() const { return PlatformCallsMade(PlatformCallResolve); }

  // A pulse at the tick: whether it refreshed.
  bool PulseRefreshes(uint32_t tick) {
    const uint32_t before = Refreshes();
    PlatformSetTick(tick);
    const std::string output = ConsoleOutputOf([] { EXPECT_EQ(SQPulse(), 0); });
    const bool refreshed = Refreshes() != before;
    // Ties the two signs of a refresh together: the failure line must appear exactly when a lookup
    // was made, and a pulse that is not due must print nothing.
    EXPECT_EQ(output, refreshed ? RefreshFailed : "");
    return refreshed;
  }

  // Calls a script function at the tick; gives its boolean and what it printed.
  bool Call(uint32_t tick, const char* function, std::vector<Value> arguments,
            std::string* output) {
    PlatformSetTick(tick);
    CallResult result;
    *output = ConsoleOutputOf([&] { result = vm.CallByName(function, arguments); });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value.type, ValueType::Bool);
    return result.value.boolean;
  }

  // A forced refresh at the tick: its answer, checked against the refresh it ran and the
  // message it printed.
  bool ForceUpdate(uint32_t tick) {
    const uint32_t before = Refreshes();
    std::string output;
    const bool answer = Call(tick, "Watchlist_ForceUpdate", {}, &output);
    // An answer of true must go with exactly one refresh, and a refusal with none.
    EXPECT_EQ(Refreshes() - before, answer ? 1u : 0u);
    EXPECT_EQ(output, answer ? RefreshFailed : ForceRefused);
    return answer;
  }

  // Sets the clock to 0 as a side effect, so a test that goes on afterwards has to set its own
  // tick, as PulseRefreshes does.
  bool SetInterval(int32_t interval, std::string* output) {
    return Call(0, "Watchlist_SetUpdateInterval", {Value::Integer(interval)}, output);
  }

  HostVm vm;
};

struct PulseCase {
  const char* what;
  uint32_t lastUpdateTick;
  int32_t interval;
  uint32_t elapsed;
  bool due;
};

// The refresh is due when the difference of the ticks, read as a signed 32-bit number, reaches the
// interval. Across the wrap, 0xFFFFFF00 plus six hours gives tick 21599744, yet the difference is
// still 21600000 and the refresh is due. A difference of 0x80000000 reads as -2147483648 and is
// not due. With the largest interval, 0x7FFFFFFF is therefore the only difference that is due.
const PulseCase PulseCases[] = {
    {"just before the interval", 1000, SixHoursMilliseconds, SixHours - 1, false},
    {"at the interval", 1000, SixHoursMilliseconds, SixHours, true},
    {"well after the interval", 1000, SixHoursMilliseconds, 3 * SixHours, true},
    {"before the interval across the wrap", 0xFFFFFF00u, SixHoursMilliseconds, SixHours - 1, false},
    {"at the interval across the wrap", 0xFFFFFF00u, SixHoursMilliseconds, SixHours, true},
    {"at 2^31 - 1 ms", 500, SixHoursMilliseconds, 0x7FFFFFFFu, true},
    {"at 2^31 ms it reads negative", 500, SixHoursMilliseconds, 0x80000000u, false},
    {"at 2^32 - 1 ms it reads negative", 500, SixHoursMilliseconds, 0xFFFFFFFFu, false},
    {"largest interval, one short", 500, std::numeric_limits<int32_t>::max(), 0x7FFFFFFEu, false},
    {"largest interval, exactly", 500, std::numeric_limits<int32_t>::max(), 0x7FFFFFFFu, true},
    {"largest interval, one past", 500, std::numeric_limits<int32_t>::max(), 0x80000000u, false},
};

class PulseDue : public Schedule, public testing::WithParamInterface<PulseCase> {};

TEST_P(PulseDue, FollowsTheSignedDifference) {
  const PulseCase& pulse = GetParam();
  ScheduleSetLastUpdateTick(pulse.lastUpdateTick);
  ScheduleSetUpdateInterval(pulse.interval);
  // Unsigned addition wraps at 2^32, as the tick itself does.
  const uint32_t tick = pulse.lastUpdateTick + pulse.elapsed;
  EXPECT_EQ(PulseRefreshes(tick), pulse.due) << pulse.what;
  EXPECT_EQ(ScheduleLastUpdateTick(), pulse.due ? tick : pulse.lastUpdateTick) << pulse.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, PulseDue, testing::ValuesIn(PulseCases), CaseNameOfWhat());

TEST_F(Schedule, PulseTakesTheNewTickAfterTheRefreshReturned) {
  ScheduleSetLastUpdateTick(0);
  // The hook moves the clock during the lookup to stand for a slow download. It must also fail the
  // lookup itself, so that the refresh still ends there.
  PlatformSetFaultHook(
      [](PlatformCallKind kind, uint32_t, void*) {
        if (kind != PlatformCallResolve) return PlatformFaultNone;
        PlatformSetTick(SixHours + 45000);  // the download took 45 s
        return PlatformFaultFail;
      },
      nullptr);
  PlatformSetTick(SixHours);
  ConsoleOutputOf([] { SQPulse(); });
  // The tick is read again after the refresh: 21645000, not the 21600000 at which the pulse began,
  // so the next interval counts from the end of the download.
  EXPECT_EQ(ScheduleLastUpdateTick(), SixHours + 45000);
}

// At tick 5 far less than six hours have passed since 0, so a stored tick of 0 could not stand for
// "never forced"; a separate flag has to say so.
TEST_F(Schedule, FirstForcedRefreshIsAlwaysAllowed) {
  EXPECT_TRUE(ForceUpdate(5));
  EXPECT_TRUE(ScheduleHasForcedUpdate());
  EXPECT_EQ(ScheduleLastForcedUpdateTick(), 5u);
}

struct ForceCase {
  const char* what;
  uint32_t first;
  uint32_t gap;
  bool allowed;
};

// Here the difference is unsigned, unlike the pulse's. From 0xF0000000, thirty days later is tick
// 2323564544 and the difference is 2592000000, well over six hours; read as signed it would be
// -1702967296 and the refresh would be refused.
const ForceCase ForceCases[] = {
    {"one ms short of six hours", 1000, SixHours - 1, false},
    {"at once", 1000, 0, false},
    {"at six hours", 1000, SixHours, true},
    {"thirty days later", 1000, ThirtyDays, true},
    {"short across the wrap", 0xFFFFFF00u, SixHours - 1, false},
    {"at six hours across the wrap", 0xFFFFFF00u, SixHours, true},
    {"thirty days later across the wrap", 0xF0000000u, ThirtyDays, true},
};

class SecondForcedRefresh : public Schedule, public testing::WithParamInterface<ForceCase> {};

TEST_P(SecondForcedRefresh, CountsSixHoursFromTheStartOfTheFirst) {
  const ForceCase& force = GetParam();
  // The first one's download takes a minute; the limit still counts from its start.
  PlatformSetFaultHook(
      [](PlatformCallKind kind, uint32_t, void* first) {
        if (kind != PlatformCallResolve) return PlatformFaultNone;
        PlatformSetTick(*static_cast<const uint32_t*>(first) + 60000);
        return PlatformFaultFail;
      },
      const_cast<uint32_t*>(&force.first));
  ASSERT_TRUE(ForceUpdate(force.first));
  // The hook would otherwise set the clock back to a minute after the first attempt during the
  // second one too.
  FailEveryNameLookup();

  // At a gap of exactly six hours, counting from the end of the first download would give 21600000
  // - 60000 = 21540000 ms and a refusal, so this case shows which moment is used.
  EXPECT_EQ(ForceUpdate(force.first + force.gap), force.allowed) << force.what;
  // A refused attempt leaves the stored tick alone, so repeated tries do not push back the time of
  // the next allowed one.
  EXPECT_EQ(ScheduleLastForcedUpdateTick(), force.allowed ? force.first + force.gap : force.first);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondForcedRefresh, testing::ValuesIn(ForceCases),
                         CaseNameOfWhat());

TEST_F(Schedule, ForcedRefreshWithAnArgumentIsNoAttempt) {
  ASSERT_TRUE(ForceUpdate(1000));
  std::string output;
  // Even a null counts as an argument. The call comes when a forced refresh would be allowed, so
  // the false answer and the empty output are due to the argument alone, and the same tick still
  // works for the proper call below.
  EXPECT_FALSE(Call(1000 + SixHours, "Watchlist_ForceUpdate", {Value::Null()}, &output));
  EXPECT_EQ(output, "");
  EXPECT_EQ(ScheduleLastForcedUpdateTick(), 1000u);
  EXPECT_TRUE(ForceUpdate(1000 + SixHours));
}

TEST_F(Schedule, ForcedRefreshLeavesTheScheduledOneWhereItWas) {
  ScheduleSetLastUpdateTick(1000);
  // Forced halfway, at tick 10801000; the scheduled refresh must still come at 21601000, six hours
  // after the tick set above.
  ASSERT_TRUE(ForceUpdate(1000 + SixHours / 2));
  EXPECT_EQ(ScheduleLastUpdateTick(), 1000u);
  EXPECT_FALSE(PulseRefreshes(1000 + SixHours - 1));
  EXPECT_TRUE(PulseRefreshes(1000 + SixHours));
}

struct IntervalCase {
  int32_t interval;
  bool accepted;
};

class IntervalSetting : public Schedule, public testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalSetting, AcceptsSixHoursOrMore) {
  // Starts from 18 hours, a value none of the cases uses, so an accepted interval shows as a
  // change and a refused one as no change.
  ScheduleSetUpdateInterval(3 * SixHoursMilliseconds);
  std::string output;
  EXPECT_EQ(SetInterval(GetParam().interval, &output), GetParam().accepted);
  EXPECT_EQ(output, GetParam().accepted ? "" : IntervalRefused);
  EXPECT_EQ(ScheduleUpdateInterval(),
            GetParam().accepted ? GetParam().interval : 3 * SixHoursMilliseconds);
  // The one refresh counted is the load's.
  EXPECT_EQ(Refreshes(), 1u) << "setting the interval runs no refresh";
}

// The negative values need a signed comparison with the minimum: read as unsigned, -1 would be
// 4294967295 and pass.
INSTANTIATE_TEST_SUITE_P(Values, IntervalSetting,
                         testing::Values(IntervalCase{SixHoursMilliseconds, true},
                                         IntervalCase{SixHoursMilliseconds + 1, true},
                                         IntervalCase{std::numeric_limits<int32_t>::max(), true},
                                         IntervalCase{SixHoursMilliseconds - 1, false},
                                         IntervalCase{0, false}, IntervalCase{-1, false},
                                         IntervalCase{std::numeric_limits<int32_t>::min(), false}));

TEST_F(Schedule, NewIntervalRestartsNothing) {
  ScheduleSetLastUpdateTick(1000);
  std::string output;
  ASSERT_TRUE(SetInterval(2 * SixHoursMilliseconds, &output));
  // Nine hours after the last update, with an interval of twelve, nothing is due. Once the
  // interval drops to six, the time already passed still counts, so the pulse one millisecond
  // later refreshes at once.
  EXPECT_FALSE(PulseRefreshes(1000 + SixHours + SixHours / 2));
  ASSERT_TRUE(SetInterval(SixHoursMilliseconds, &output));
  EXPECT_EQ(ScheduleLastUpdateTick(), 1000u);
  EXPECT_TRUE(PulseRefreshes(1000 + SixHours + SixHours / 2 + 1));
}

}  // namespace
