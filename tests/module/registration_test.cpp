// Registration of the script functions: each published under its name with its parameter
// check and reachable by it, through the table's publishing positions alone, and a
// balanced stack after each function.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/parameter_check.h"
#include "module/module.h"
#include "module/script_handlers.h"
#include "tests/common/console_output.h"
#include "tests/common/module_in_host.h"
#include "tests/module/recording_host_api.h"

namespace {

struct PublishedFunction {
  const char* name;
  SQFunction handler;
  VmInteger parameterCount;              // 0: no check
  std::vector<unsigned> parameterTypes;  // from `this` on
  Value harmlessArgument;                // answered without a refresh or a change
};

std::vector<PublishedFunction> PublishedFunctions() {
  const unsigned table = TypeBit(ValueType::Table);
  return {
      {"Watchlist_CheckName",
       Watchlist_CheckName,
       2,
       {table, TypeBit(ValueType::String)},
       Value::String("Nobody")},
      // With an argument it answers false and forces nothing.
      {"Watchlist_ForceUpdate", Watchlist_ForceUpdate, 0, {}, Value::Integer(1)},
      // Below six hours: refused, the interval stays.
      {"Watchlist_SetUpdateInterval",
       Watchlist_SetUpdateInterval,
       2,
       {table, TypeBit(ValueType::Integer)},
       Value::Integer(1)},
  };
}

TEST(Registration, PublishesEachFunctionUnderItsNameWithItsCheck) {
  HostVm vm;
  HostApi = ModuleTableOfHost();
  RegisterScriptFunctions(ModuleHandleOf(vm));

  const std::vector<PublishedFunction> functions = PublishedFunctions();
  EXPECT_EQ(vm.RootTable()->slots.size(), functions.size()) << "nothing else is published";
  EXPECT_EQ(vm.Depth(), 0u);
  for (const PublishedFunction& function : functions) {
    SCOPED_TRACE(function.name);
    const Value* slot = vm.RootTable()->Find(Value::String(function.name));
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->type, ValueType::NativeClosure);
    EXPECT_EQ(slot->closure->function, HostHandlerOf(function.handler));
    EXPECT_EQ(slot->closure->name, function.name);
    EXPECT_EQ(slot->closure->parameterCount, function.parameterCount);
    EXPECT_EQ(slot->closure->parameterTypes, function.parameterTypes);

    CallResult result;
    ConsoleOutputOf([&] { result = vm.CallByName(function.name, {function.harmlessArgument}); });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value.type, ValueType::Bool) << "only the handler answers";
    EXPECT_EQ(vm.Depth(), 0u);
  }
}

TEST(Registration, CallsOnlyThePublishingPositions) {
  HostApi = MakeRecordingTable();
  HSQUIRRELVM vm = reinterpret_cast<HSQUIRRELVM>(0x1234);

  RegisterScriptFunctions(vm);

  std::set<int> positions;
  std::multiset<const void*> closures;
  for (const RecordedCall& call : Recording.calls) {
    positions.insert(call.position);
    EXPECT_EQ(call.vm, vm) << "position " << call.position;
    if (call.position == HostApiNewClosure) closures.insert(call.function);
  }
  // Written as numbers, so a wrong entry in the table's declarations shows here: root
  // table, string, closure, check, closure name, slot, pop.
  EXPECT_EQ(positions, (std::set<int>{66, 31, 28, 29, 55, 71, 17}));
  std::multiset<const void*> handlers;
  for (const PublishedFunction& function : PublishedFunctions()) {
    handlers.insert(reinterpret_cast<const void*>(function.handler));
  }
  EXPECT_EQ(closures, handlers) << "one closure for each function";
  EXPECT_TRUE(Recording.unexpected.empty());
}

TEST(Registration, LeavesTheStackAsItFoundItAfterEachFunction) {
  HostApi = MakeRecordingTable();
  RegisterScriptFunctions(nullptr);

  int functionsEnded = 0;
  SQInteger depth = 0;
  for (const RecordedCall& call : Recording.calls) {
    switch (call.position) {
      case 66:
      case 31:
      case 28:
        ++depth;
        break;
      case 71:
        depth -= 2;
        break;
      case 17:
        // The call says itself how many values it removes. For one function the depth goes 3, then
        // 3 - 2 = 1, then 1 - 1 = 0.
        depth -= call.first;
        EXPECT_EQ(depth, 0) << "after function " << functionsEnded;
        ++functionsEnded;
        break;
      default:
        break;
    }
    EXPECT_GE(depth, 0);
  }
  // Without this count a recording that never reaches position 17 would skip the check for zero.
  EXPECT_EQ(functionsEnded, 3);
  EXPECT_EQ(Recording.depth, 0);
}

}  // namespace
