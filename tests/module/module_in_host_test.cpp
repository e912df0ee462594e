// The module's script functions registered in the stand-in host, each side with its own
// declarations of the engine (module_in_host.h holds their widths alike): the same table
// positions, and every index, length and integer arriving whole, so an interval beyond the
// schedule's 32 bits meets its rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "module/script_handlers.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/common/console_output.h"
#include "tests/common/module_in_host.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

namespace {

const char IntervalRefused[] =
    "[WATCHLIST] Unable to set update interval, minimum time is 6 hours.\n";
const int32_t Largest32 = std::numeric_limits<int32_t>::max();
const int32_t Smallest32 = std::numeric_limits<int32_t>::min();

TEST(ModuleAndHost, NumberTheTableAlike) {
  const std::pair<int, int> positions[] = {
      {HostApiPop, VmApiPop},
      {HostApiGetTop, VmApiGetTop},
      {HostApiNewClosure, VmApiNewClosure},
      {HostApiSetParamsCheck, VmApiSetParamsCheck},
      {HostApiPushString, VmApiPushString},
      {HostApiPushBool, VmApiPushBool},
      {HostApiGetString, VmApiGetString},
      {HostApiGetInteger, VmApiGetInteger},
      {HostApiSetNativeClosureName, VmApiSetNativeClosureName},
      {HostApiPushRootTable, VmApiPushRootTable},
      {HostApiNewSlot, VmApiNewSlot},
      {HostApiMinimumEntries, VmApiMinimumEntries},
  };
  for (const auto& position : positions) EXPECT_EQ(position.first, position.second);
}

// The module's functions published in a fresh stand-in VM through the host's own table.
class ModuleInHost : public testing::Test {
 protected:
  void SetUp() override {
    PlatformResetSeam();
    HostApi = ModuleTableOfHost();
    RegisterScriptFunctions(ModuleHandleOf(vm));
  }
  void TearDown() override { PlatformResetSeam(); }

  HostVm vm;
};

// In a 64-bit build a 32-bit -1 would arrive as 4294967295, -3 as 4294967293.
TEST_F(ModuleInHost, RegistrationIndicesCountsAndLengthArriveWhole) {
  EXPECT_EQ(vm.LastIntegerArgument(VmApiPushString), -1) << "the length up to the NUL";
  EXPECT_EQ(vm.LastIntegerArgument(VmApiNewClosure), 0) << "no free variables";
  EXPECT_EQ(vm.LastIntegerArgument(VmApiSetParamsCheck), 2);
  EXPECT_EQ(vm.LastIntegerArgument(VmApiSetNativeClosureName), -1);
  EXPECT_EQ(vm.LastIntegerArgument(VmApiNewSlot), -3);
  EXPECT_EQ(vm.LastIntegerArgument(VmApiPop), 1);
  EXPECT_EQ(vm.Depth(), 0u);
}

TEST_F(ModuleInHost, HandlersReadIndexTwoAndAnswerWithOneValue) {
  ASSERT_TRUE(vm.CallByName("Watchlist_SetUpdateInterval", {Value::Integer(21600000)}).ok);
  EXPECT_EQ(vm.LastIntegerArgument(VmApiGetInteger), 2);
  ASSERT_TRUE(vm.CallByName("Watchlist_CheckName", {Value::String("Name1")}).ok);
  EXPECT_EQ(vm.LastIntegerArgument(VmApiGetString), 2);
  EXPECT_EQ(vm.LastIntegerArgument(VmApiPushBool), 0);
}

struct IntervalCase {
  std::string what;
  VmInteger value;
  bool accepted;
  int32_t interval;  // UpdateInterval afterwards
};

const int32_t IntervalBefore = 3 * SixHoursMilliseconds;

// The schedule holds 32 bits: what lies above them is its largest interval, what lies
// below them is refused like any value below six hours. In a 64-bit build several cases
// differ from their low 32 bits, so only a whole read gives these answers.
std::vector<IntervalCase> IntervalCases() {
  std::vector<IntervalCase> cases = {
      {"largest engine integer", std::numeric_limits<VmInteger>::max(), true, Largest32},
      {"smallest engine integer", std::numeric_limits<VmInteger>::min(), false, IntervalBefore},
      {"largest 32-bit integer", Largest32, true, Largest32},
      {"smallest 32-bit integer", Smallest32, false, IntervalBefore},
      {"six hours", SixHoursMilliseconds, true, SixHoursMilliseconds},
  };
  if (sizeof(VmInteger) == 8) {
    const int64_t twoToThe32 = int64_t{1} << 32;
    const std::pair<std::string, int64_t> above[] = {
        {"two to the 31", int64_t{Largest32} + 1},
        {"two to the 32 plus 5, low bits 5", twoToThe32 + 5},
        {"two to the 32 plus six hours", twoToThe32 + SixHoursMilliseconds},
    };
    for (const auto& value : above) {
      cases.push_back({value.first, static_cast<VmInteger>(value.second), true, Largest32});
    }
    const std::pair<std::string, int64_t> below[] = {
        {"minus two to the 31, minus 1", int64_t{Smallest32} - 1},
        {"six hours minus two to the 32, low bits six hours", SixHoursMilliseconds - twoToThe32},
        {"two to the 31 minus 1 minus two to the 32, low bits two to the 31 minus 1",
         int64_t{Largest32} - twoToThe32},
    };
    for (const auto& value : below) {
      cases.push_back({value.first, static_cast<VmInteger>(value.second), false, IntervalBefore});
    }
  }
  return cases;
}

class IntervalInHost : public ModuleInHost, public testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalInHost, BeyondThirtyTwoBitsMeetsTheSchedulesRule) {
  const IntervalCase& c = GetParam();
  ScheduleSetUpdateInterval(IntervalBefore);
  CallResult result;
  const std::string output = ConsoleOutputOf(
      [&] { result = vm.CallByName("Watchlist_SetUpdateInterval", {Value::Integer(c.value)}); });
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.value.type, ValueType::Bool);
  EXPECT_EQ(result.value.boolean, c.accepted);
  EXPECT_EQ(output, c.accepted ? "" : IntervalRefused);
  EXPECT_EQ(ScheduleUpdateInterval(), c.interval);
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve), 0u) << "setting the interval runs no refresh";
}

INSTANTIATE_TEST_SUITE_P(Values, IntervalInHost, testing::ValuesIn(IntervalCases()),
                         CaseNameOfWhat());

}  // namespace
