// The published functions called through the stand-in VM, as scripts call them: the
// parameter checks set at registration keep wrong calls away from the handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "module/module.h"
#include "module/script_handlers.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/common/console_output.h"
#include "tests/common/module_in_host.h"
#include "tests/common/offline.h"
#include "watchlist/watchlist.h"

namespace {

class ThroughTheVm : public testing::Test {
 protected:
  void SetUp() override {
    PlatformResetSeam();
    // Set before the load, so that SQLoad already runs under it.
    FailEveryNameLookup();
    loadOutput = ConsoleOutputOf([&] { SQLoad(ModuleHandleOf(vm), ModuleTableOfHost()); });
    // Cleared after the load, so the list holds exactly the name added next, whatever the load
    // left in it.
    ClearWatchlist();
    ASSERT_TRUE(AddWatchlistName("Name1"));
    depthBefore = vm.Depth();
  }
  void TearDown() override {
    ClearWatchlist();
    PlatformResetSeam();
  }

  HostVm vm;
  std::string loadOutput;
  size_t depthBefore = 0;
};

TEST_F(ThroughTheVm, PublishesTheThreeFunctionsInTheRootTable) {
  for (const char* name :
       {"Watchlist_CheckName", "Watchlist_ForceUpdate", "Watchlist_SetUpdateInterval"}) {
    const Value* slot = vm.RootTable()->Find(Value::String(name));
    // Fatal, as the lines below dereference the slot.
    ASSERT_NE(slot, nullptr) << name;
    ASSERT_EQ(slot->type, ValueType::NativeClosure) << name;
    EXPECT_EQ(slot->closure->name, name);
  }
  EXPECT_EQ(vm.Depth(), 0u) << "registration leaves the stack empty";
}

struct RejectedCall {
  const char* what;
  const char* function;
  std::vector<Value> arguments;
};

// Each case runs as its own test with the whole SetUp, so a call that did reach a handler could
// not affect the next case.
class RejectedByTheVm : public ThroughTheVm, public testing::WithParamInterface<RejectedCall> {};

TEST_P(RejectedByTheVm, ReachesNoHandler) {
  // Taken after the load and compared as a difference, so calls made earlier do not matter.
  // ForceUpdate's test below shows the counter rising when a handler runs.
  const unsigned topCallsBefore = vm.ApiCallCount(HostApiGetTop);
  CallResult result = vm.CallByName(GetParam().function, GetParam().arguments);
  EXPECT_FALSE(result.ok) << GetParam().what;
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(vm.ApiCallCount(HostApiGetTop), topCallsBefore) << "a handler ran";
  EXPECT_EQ(vm.Depth(), depthBefore);
}

// The cases break the checks by count or by type. The float has the same numeric value as a valid
// integer and is still refused, because the check looks at the type and converts nothing.
INSTANTIATE_TEST_SUITE_P(
    Calls, RejectedByTheVm,
    testing::Values(
        RejectedCall{"CheckNameWithoutArgument", "Watchlist_CheckName", {}},
        RejectedCall{"CheckNameWithTwoArguments",
                     "Watchlist_CheckName",
                     {Value::String("Name1"), Value::String("Name1")}},
        RejectedCall{"CheckNameWithInteger", "Watchlist_CheckName", {Value::Integer(1)}},
        RejectedCall{"CheckNameWithNull", "Watchlist_CheckName", {Value::Null()}},
        RejectedCall{
            "SetIntervalWithString", "Watchlist_SetUpdateInterval", {Value::String("21600000")}},
        RejectedCall{
            "SetIntervalWithFloat", "Watchlist_SetUpdateInterval", {Value::Float(21600000.0)}},
        RejectedCall{"SetIntervalWithoutArgument", "Watchlist_SetUpdateInterval", {}}),
    CaseNameOfWhat());

struct AnsweredCall {
  const char* what;
  std::string name;
  bool listed;
};

class CheckNameAnswers : public ThroughTheVm, public testing::WithParamInterface<AnsweredCall> {};

TEST_P(CheckNameAnswers, WithOneBoolean) {
  CallResult result = vm.CallByName("Watchlist_CheckName", {Value::String(GetParam().name)});
  ASSERT_TRUE(result.ok) << result.error;
  // The type is settled first, since the boolean field means something only for a Bool value.
  ASSERT_EQ(result.value.type, ValueType::Bool);
  EXPECT_EQ(result.value.boolean, GetParam().listed) << GetParam().what;
  EXPECT_EQ(vm.Depth(), depthBefore);
}

// The names with a NUL are built with an explicit length, or the constructor would stop at it.
// "Name1\0xyz" is 5 + 1 + 3 = 9 bytes and is found as Name1, so the lookup ends at the first NUL.
// "\0Name1" is 6 bytes and by the same rule is an empty name, which is not listed.
INSTANTIATE_TEST_SUITE_P(
    Names, CheckNameAnswers,
    testing::Values(AnsweredCall{"Listed", "Name1", true},
                    AnsweredCall{"OtherCase", "name1", false}, AnsweredCall{"Empty", "", false},
                    AnsweredCall{"NulThenMoreBytes", std::string("Name1\0xyz", 9), true},
                    AnsweredCall{"NulFirst", std::string("\0Name1", 6), false}),
    CaseNameOfWhat());

TEST_F(ThroughTheVm, ForceUpdateHasNoCheckSoItsHandlerAnswersFalseToArguments) {
  const unsigned topCallsBefore = vm.ApiCallCount(HostApiGetTop);
  CallResult result;
  EXPECT_EQ(ConsoleOutputOf(
                [&] { result = vm.CallByName("Watchlist_ForceUpdate", {Value::Integer(1)}); }),
            "");
  // The call itself succeeds: no mask was set for this function, so the VM lets the extra argument
  // through and the refusal is the handler's own false.
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value.type, ValueType::Bool);
  EXPECT_FALSE(result.value.boolean);
  EXPECT_EQ(vm.ApiCallCount(HostApiGetTop), topCallsBefore + 1);
}

// Going round the VM's parameter check leaves only the handler's own count check, which must
// answer false before it fetches the string.
TEST_F(ThroughTheVm, CheckNameCalledDirectlyWithOneOrThreeValuesReadsNothing) {
  for (size_t count : {size_t{1}, size_t{3}}) {
    std::vector<Value> values(count, Value::String("Name1"));
    // The first value takes the place of the table a script call passes, so the counts mean the
    // table alone and the table with two strings. The valid call has two values.
    values[0] = Value::TableOf(vm.RootTable());
    const unsigned readsBefore = vm.ApiCallCount(HostApiGetString);
    CallResult result = vm.CallHandlerDirectly(HostHandlerOf(Watchlist_CheckName), values);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value.type, ValueType::Bool);
    EXPECT_FALSE(result.value.boolean) << count << " values";
    EXPECT_EQ(vm.ApiCallCount(HostApiGetString), readsBefore) << count << " values";
  }
}

}  // namespace
