// The module in the stand-in host, each with its own declarations of the engine's types:
// both as wide as a pointer, the same table positions, and every index, length and integer
// arriving whole, so an interval beyond the schedule's 32 bits meets its rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "module/script_handlers.h"
#include "platform/platform_seam.h"
#include "tests/common/console_output.h"
#include "tests/common/module_in_host.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

namespace {

const char IntervalRefused[] =
    "[WATCHLIST] Unable to set update interval, minimum time is 6 hours.\n";
const int32_t Largest32 = std::numeric_limits<int32_t>::max();
const int32_t Smallest32 = std::numeric_limits<int32_t>::min();

TEST(EngineWidth, ModuleAndHostDeclareTheEnginesTypesAlike) {
  EXPECT_EQ(sizeof(SQInteger), sizeof(void*));
  EXPECT_TRUE(std::numeric_limits<SQInteger>::is_signed);
  EXPECT_EQ(sizeof(SQUnsignedInteger), sizeof(void*));
  EXPECT_FALSE(std::numeric_limits<SQUnsignedInteger>::is_signed);
  EXPECT_TRUE((std::is_same<SQBool, SQUnsignedInteger>::value));
  // The host's own declarations, made without the module's.
  EXPECT_EQ(sizeof(SQInteger), sizeof(VmInteger));
  EXPECT_EQ(sizeof(SQUnsignedInteger), sizeof(VmUnsignedInteger));
  EXPECT_EQ(sizeof(SQBool), sizeof(VmBool));
  EXPECT_EQ(sizeof(SQResult), sizeof(VmResult));
  EXPECT_EQ(std::numeric_limits<SQInteger>::is_signed, std::numeric_limits<VmInteger>::is_signed);
  EXPECT_EQ(std::numeric_limits<SQBool>::is_signed, std::numeric_limits<VmBool>::is_signed);
}

TEST(EngineWidth, ModuleAndHostNumberTheTableAlike) {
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

// The schedule holds 32 bits: what lies above them is its largest interval, what lies
// below them is refused like any value below six hours. In a 64-bit build several cases
// differ from their low 32 bits, so only a whole read gives these answers.
std::vector<IntervalCase> IntervalCases() {
  const int32_t before = 3 * SixHoursMilliseconds;
  std::vector<IntervalCase> cases = {
      {"largest engine integer", std::numeric_limits<VmInteger>::max(), true, Largest32},
      {"smallest engine integer", std::numeric_limits<VmInteger>::min(), false, before},
      {"largest 32-bit integer", Largest32, true, Largest32},
      {"smallest 32-bit integer", Smallest32, false, before},
      {"six hours", SixHoursMilliseconds, true, SixHoursMilliseconds},
  };
  if (sizeof(VmInteger) == 8) {
    const int64_t twoToThe32 = int64_t{1} << 32;
    const std::pair<std::string, int64_t> above[] = {
        {"2^31", int64_t{Largest32} + 1},
        {"2^32 + 5, low bits 5", twoToThe32 + 5},
        {"2^32 + six hours", twoToThe32 + SixHoursMilliseconds},
    };
    for (const auto& value : above) {
      cases.push_back({value.first, static_cast<VmInteger>(value.second), true, Largest32});
    }
    const std::pair<std::string, int64_t> below[] = {
        {"-2^31 - 1", int64_t{Smallest32} - 1},
        {"six hours - 2^32, low bits six hours", SixHoursMilliseconds - twoToThe32},
        {"2^31 - 1 - 2^32, low bits 2^31 - 1", int64_t{Largest32} - twoToThe32},
    };
    for (const auto& value : below) {
      cases.push_back({value.first, static_cast<VmInteger>(value.second), false, before});
    }
  }
  return cases;
}

TEST_F(ModuleInHost, IntervalBeyondThirtyTwoBitsMeetsTheSchedulesRule) {
  for (const IntervalCase& c : IntervalCases()) {
    SCOPED_TRACE(c.what + ": " + std::to_string(c.value));
    ScheduleSetUpdateInterval(3 * SixHoursMilliseconds);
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
}

}  // namespace
