// What each table position the module calls does to the VM's stack and root table,
// called through the table as the module calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/value_format.h"
#include "vm_test_support.h"

namespace {

// Every test here builds its own HostVm, acts on it through entries of the host's function table,
// and checks the outcome from the host's side with Depth, Top, RootTable and FormatValue. The
// lambdas pair a table position with its function type and pass the VM's address as the handle.
// Handlers receive only that handle, so they make the same calls through TableFunction themselves.
// PublishFunction puts a handler in reach of CallByName, which adds an environment below the
// arguments, while CallHandlerDirectly hands over just the values given. Recording handlers report
// through the Seen variables, which outlive a test and so are cleared before a call that appends
// to them.
const auto Pop = [](HostVm& vm, VmInteger n) { TableFunction<VmPopFunction>(VmApiPop)(&vm, n); };
const auto GetTop = [](HostVm& vm) { return TableFunction<VmGetTopFunction>(VmApiGetTop)(&vm); };
const auto PushString = [](HostVm& vm, const char* text, VmInteger length) {
  TableFunction<VmPushStringFunction>(VmApiPushString)(&vm, text, length);
};
const auto PushBool = [](HostVm& vm, VmBool value) {
  TableFunction<VmPushBoolFunction>(VmApiPushBool)(&vm, value);
};
const auto PushRootTable = [](HostVm& vm) {
  TableFunction<VmPushRootTableFunction>(VmApiPushRootTable)(&vm);
};
const auto NewSlot = [](HostVm& vm, VmInteger index) {
  return TableFunction<VmNewSlotFunction>(VmApiNewSlot)(&vm, index, 0);
};
const auto GetString = [](HostVm& vm, VmInteger index, const char** text) {
  return TableFunction<VmGetStringFunction>(VmApiGetString)(&vm, index, text);
};
const auto GetInteger = [](HostVm& vm, VmInteger index, VmInteger* value) {
  return TableFunction<VmGetIntegerFunction>(VmApiGetInteger)(&vm, index, value);
};

// Only its address matters: the closure test compares the pointer and does not call it.
VmInteger HOST_CDECL DoNothing(VmHandle) { return 0; }

// A negative length, -5 as much as -1, reads up to the first NUL, while zero or more takes exactly
// that many bytes. So the three bytes "a\0b" stay whole with length 3 and become "a" with length
// -1.
TEST(HostApiFunctions, PushStringCopiesTheGivenBytes) {
  struct Case {
    std::string source;  // handed over NUL-terminated
    VmInteger length;
    std::string expected;
  };
  const Case cases[] = {
      {"Name1", -1, "Name1"},
      {"Name1", 4, "Name"},
      {"Name1", 0, ""},
      {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
      {std::string("a\0b", 3), -1, "a"},
      {"x", -5, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatValue(Value::String(c.expected)));
    HostVm vm;
    // A writable copy, so that it can be overwritten after the push. Going by iterators keeps a
    // NUL inside the source, and the terminator added next is what a negative length scans for.
    std::vector<char> buffer(c.source.begin(), c.source.end());
    buffer.push_back('\0');
    PushString(vm, buffer.data(), c.length);
    std::fill(buffer.begin(), buffer.end(), '#');  // the VM holds a copy
    ASSERT_EQ(vm.Depth(), 1u);
    ASSERT_EQ(vm.Top().type, ValueType::String);
    EXPECT_EQ(*vm.Top().text, c.expected);
  }
  HostVm vm;
  // Null text gives a null value, not an empty string; the test of refused slots makes its null
  // key this way.
  PushString(vm, nullptr, -1);
  EXPECT_EQ(vm.Top().type, ValueType::Null);
}

TEST(HostApiFunctions, PushBoolPushesTrueForAnyNonZero) {
  // 2 has its lowest bit clear and 0xFFFFFFFF is not equal to 1, so neither a test of the low bit
  // nor a comparison with 1 would pass all four cases.
  const std::pair<VmBool, const char*> cases[] = {
      {0, "false"}, {1, "true"}, {2, "true"}, {0xFFFFFFFFu, "true"}};
  for (const auto& c : cases) {
    HostVm vm;
    PushBool(vm, c.first);
    EXPECT_EQ(FormatValue(vm.Top()), c.second) << c.first;
  }
}

TEST(HostApiFunctions, PopRemovesValuesFromTheTop) {
  HostVm vm;
  PushString(vm, "bottom", -1);
  PushBool(vm, 1);
  PushBool(vm, 0);
  // No handler is running, so the count covers all that was pushed, with no environment in it.
  EXPECT_EQ(GetTop(vm), 3);
  Pop(vm, 2);
  ASSERT_EQ(vm.Depth(), 1u);
  EXPECT_EQ(*vm.Top().text, "bottom");
  // Popping nothing is allowed and changes nothing.
  Pop(vm, 0);
  EXPECT_EQ(vm.Depth(), 1u);
  Pop(vm, 1);
  EXPECT_EQ(vm.Depth(), 0u);
}

TEST(HostApiFunctions, PushRootTableAlwaysPushesTheSameTable) {
  HostVm vm;
  PushRootTable(vm);
  PushRootTable(vm);
  ASSERT_EQ(vm.Depth(), 2u);
  ASSERT_EQ(vm.Top().type, ValueType::Table);
  // Compared by pointer: a slot set through one push of the root table has to be seen through the
  // next, which an equal copy would not give.
  EXPECT_EQ(vm.Top().table, vm.RootTable());
  Pop(vm, 1);
  EXPECT_EQ(vm.Top().table, vm.RootTable());
}

TEST(HostApiFunctions, NewSlotSetsTheSlotAndPopsKeyAndValue) {
  HostVm vm;
  PushRootTable(vm);
  PushString(vm, "Key", -1);
  PushBool(vm, 1);
  // Counted from the top with key and value in place: -1 is the value, -2 the key and -3 the
  // table.
  EXPECT_EQ(NewSlot(vm, -3), 0);
  ASSERT_EQ(vm.Depth(), 1u);  // the table stays
  const Value* slot = vm.RootTable()->Find(Value::String("Key"));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(FormatValue(*slot), "true");

  // The same key again replaces the value.
  PushString(vm, "Key", -1);
  PushBool(vm, 0);
  EXPECT_EQ(NewSlot(vm, -3), 0);
  // One slot, not two: the second value took the place of the first under the equal key.
  EXPECT_EQ(vm.RootTable()->slots.size(), 1u);
  EXPECT_EQ(FormatValue(*vm.RootTable()->Find(Value::String("Key"))), "false");

  // The table may be given by a positive index too.
  PushString(vm, "Other", -1);
  PushString(vm, "v", -1);
  // Positive indexes count from the bottom, starting at 1, where the table has stayed while key
  // and value came and went above it.
  EXPECT_EQ(NewSlot(vm, 1), 0);
  EXPECT_EQ(vm.Depth(), 1u);
  EXPECT_NE(vm.RootTable()->Find(Value::String("Other")), nullptr);
}

TEST(HostApiFunctions, NewSlotRefusesWhatIsNotATableOrANullKey) {
  struct Case {
    const char* what;
    bool tableBelow;
    bool nullKey;
  };
  // Each case breaks one condition only: a good key over a bool, then a null key over a good
  // table.
  for (const Case& c : {Case{"no table", false, false}, Case{"null key", true, true}}) {
    SCOPED_TRACE(c.what);
    HostVm vm;
    // Either way a value lies at -3, so the refusal comes from its type or from the key, not from
    // an index outside the stack.
    if (c.tableBelow)
      PushRootTable(vm);
    else
      PushBool(vm, 1);
    if (c.nullKey)
      PushString(vm, nullptr, -1);
    else
      PushString(vm, "Key", -1);
    PushBool(vm, 1);
    // Unlike a success, a refusal pops nothing, so a caller that goes on after -1 still has the
    // key and value to remove.
    EXPECT_EQ(NewSlot(vm, -3), -1);
    EXPECT_EQ(vm.Depth(), 3u);  // key and value stay
    EXPECT_TRUE(vm.RootTable()->slots.empty());
  }
}

TEST(HostApiFunctions, NewClosureTakesItsFreeVariablesAndNamingNamesIt) {
  HostVm vm;
  PushBool(vm, 1);
  PushBool(vm, 0);
  // The one free variable is taken off the top and the closure put in its place, so the depth
  // stays at 2: two values, less one, plus one.
  TableFunction<VmNewClosureFunction>(VmApiNewClosure)(&vm, &DoNothing, 1);
  ASSERT_EQ(vm.Depth(), 2u);
  ASSERT_EQ(vm.Top().type, ValueType::NativeClosure);
  EXPECT_EQ(vm.Top().closure->function, &DoNothing);
  EXPECT_EQ(vm.Top().closure->parameterCount, 0);

  auto setName = TableFunction<VmSetNativeClosureNameFunction>(VmApiSetNativeClosureName);
  EXPECT_EQ(setName(&vm, -1, "Named"), 0);
  EXPECT_EQ(FormatValue(vm.Top()), "(function Named)");
  // Index 1 is the bool left at the bottom.
  EXPECT_EQ(setName(&vm, 1, "NotAClosure"), -1);
  auto setCheck = TableFunction<VmSetParamsCheckFunction>(VmApiSetParamsCheck);
  // The parameter check takes no index and works on the top value, so a bool pushed over the
  // closure is enough to have it refused.
  PushBool(vm, 1);
  EXPECT_EQ(setCheck(&vm, 2, "ts"), -1);  // the top is no closure
}

// Handlers of the tests below: what they saw, kept for the test to look at.
std::vector<VmInteger> SeenTops;
std::string SeenText;
VmResult SeenResult = 0;

// Appends instead of overwriting, so a test sees the order of the calls, and an empty list means
// that the handler was not reached.
VmInteger HOST_CDECL RecordTop(VmHandle vm) {
  SeenTops.push_back(TableFunction<VmGetTopFunction>(VmApiGetTop)(vm));
  return 0;
}

// Reads the string (given "ab\0cd"), drops it and grows the stack far past its size,
// then reads the text with its terminating NUL.
VmInteger HOST_CDECL ReadStringThenGrowTheStack(VmHandle vm) {
  const char* text = nullptr;
  // Index 2 is the first argument, as the environment takes index 1.
  SeenResult = TableFunction<VmGetStringFunction>(VmApiGetString)(vm, 2, &text);
  TableFunction<VmPopFunction>(VmApiPop)(vm, 1);
  for (int i = 0; i < 1000; ++i)
    TableFunction<VmPushStringFunction>(VmApiPushString)(vm, "filler", -1);
  // The length is explicit because the text holds a NUL: five bytes of string and the terminator
  // make 6, where a plain assignment would stop after "ab".
  SeenText.assign(text, 6);
  return 0;
}

TEST(HostApiFunctions, GetTopCountsTheEnvironment) {
  HostVm vm;
  // With a count of 0 and no mask the arguments go unchecked, so one function can be called with
  // none, one and two of them.
  PublishFunction(vm, "F", &RecordTop, 0, nullptr);
  SeenTops.clear();
  vm.CallByName("F", {});
  vm.CallByName("F", {Value::Integer(1)});
  vm.CallByName("F", {Value::Integer(1), Value::String("x")});
  EXPECT_EQ(SeenTops, (std::vector<VmInteger>{1, 2, 3}));
}

TEST(HostApiFunctions, GetStringStaysValidUntilTheHandlerReturns) {
  HostVm vm;
  // The count of 2 includes the environment, which the "t" of the mask stands for; the "s" is the
  // string argument.
  PublishFunction(vm, "F", &ReadStringThenGrowTheStack, 2, "ts");
  SeenText.clear();
  // Both parts of a string with a NUL inside, each NUL-terminated.
  CallResult result = vm.CallByName("F", {Value::String(std::string("ab\0cd", 5))});
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(SeenResult, 0);
  EXPECT_EQ(SeenText, std::string("ab\0cd\0", 6));
  EXPECT_EQ(vm.Depth(), 0u);  // the handler's thousand values are gone
}

TEST(HostApiFunctions, GetStringAndGetIntegerReadOnlyTheirTypes) {
  struct Case {
    Value value;
    VmResult stringResult;
    VmResult integerResult;
    VmInteger integer;
  };
  // 99 is what the variable holds before the call, so it marks a refused read that left it alone.
  // Floats are cut toward zero, -2.75 giving -2 and not -3. 1e30 is beyond the integer's range and
  // is refused, and a bool is not converted.
  const Case cases[] = {
      {Value::String("x"), 0, -1, 99},  {Value::Integer(-21600000), -1, 0, -21600000},
      {Value::Float(2.75), -1, 0, 2},   {Value::Float(-2.75), -1, 0, -2},
      {Value::Float(1e30), -1, -1, 99}, {Value::Bool(true), -1, -1, 99},
      {Value::Null(), -1, -1, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatValue(c.value));
    HostVm vm;
    vm.Push(c.value);
    const char* text = nullptr;
    VmInteger integer = 99;
    EXPECT_EQ(GetString(vm, -1, &text), c.stringResult);
    EXPECT_EQ(text != nullptr, c.stringResult == 0);
    // With a single value on the stack, index 1 and the -1 used above name the same one.
    EXPECT_EQ(GetInteger(vm, 1, &integer), c.integerResult);
    EXPECT_EQ(integer, c.integer);
  }
}

TEST(HostApiFunctions, ResultOfAHandlerAndTheStackAfterIt) {
  struct Case {
    const char* what;
    VmNativeFunction handler;
    bool ok;
    const char* value;
  };
  // A return of 1 makes the top value the result, even if that is just the argument 7; 0 gives
  // null whatever was pushed; a negative return fails the call.
  const Case cases[] = {
      {"returns 1 after pushing",
       [](VmHandle vm) -> VmInteger {
         TableFunction<VmPushBoolFunction>(VmApiPushBool)(vm, 1);
         return 1;
       },
       true, "true"},
      {"returns 1 with the top its argument", [](VmHandle) -> VmInteger { return 1; }, true, "7"},
      {"returns 0 after pushing",
       [](VmHandle vm) -> VmInteger {
         TableFunction<VmPushBoolFunction>(VmApiPushBool)(vm, 1);
         return 0;
       },
       true, "null"},
      {"returns -1", [](VmHandle) -> VmInteger { return -1; }, false, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostVm vm;
    PublishFunction(vm, "F", c.handler, 0, nullptr);
    // A marker under the call's frame: finding it alone on top afterwards shows that arguments and
    // leftovers were removed, for the failed call too.
    PushString(vm, "below the call", -1);
    CallResult result = vm.CallByName("F", {Value::Integer(7)});
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(FormatValue(result.value), c.value);
    ASSERT_EQ(vm.Depth(), 1u);
    EXPECT_EQ(*vm.Top().text, "below the call");
  }
}

TEST(HostApiFunctions, HandlerCalledDirectlySeesExactlyItsValues) {
  for (size_t count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    HostVm vm;
    SeenTops.clear();
    std::vector<Value> values(count, Value::Integer(1));
    CallResult result = vm.CallHandlerDirectly(&RecordTop, values);
    EXPECT_TRUE(result.ok);
    // No environment is added on this path, so three values give a top of 3. The list having one
    // entry also shows that the handler ran once.
    EXPECT_EQ(SeenTops, std::vector<VmInteger>{static_cast<VmInteger>(count)});
    EXPECT_EQ(vm.Depth(), 0u);
  }
}

TEST(HostApiFunctions, CountsTheCallsOfEachPosition) {
  HostVm vm;
  PublishFunction(vm, "F", &RecordTop, 1, "t");
  // Publishing a single function goes through the table itself and uses each of these positions
  // once.
  for (int position : {VmApiPushRootTable, VmApiPushString, VmApiNewClosure, VmApiSetParamsCheck,
                       VmApiSetNativeClosureName, VmApiNewSlot, VmApiPop}) {
    EXPECT_EQ(vm.ApiCallCount(position), 1u) << position;
  }
  EXPECT_EQ(vm.ApiCallCount(VmApiGetTop), 0u);
  vm.CallByName("F", {});
  vm.CallByName("F", {Value::Integer(1)});  // refused: reaches no handler
  // Only the call without arguments counted: the check of 1 admits the environment alone, so the
  // added integer made the other call one value too long.
  EXPECT_EQ(vm.ApiCallCount(VmApiGetTop), 1u);
  EXPECT_EQ(vm.ApiCallCount(VmApiGetString), 0u);
}

// A module that reaches outside its frame is wrong, and the host says so and stops.
TEST(HostApiFunctionsDeathTest, StackUseOutsideTheFrameStopsTheHost) {
  struct Case {
    const char* what;
    VmNativeFunction handler;
    const char* message;
  };
  // The handlers start with a frame of two values, a null and a string, and each breaks one rule
  // of its use. Index 0 names nothing, since indexes run from 1 upward or from -1 downward. In the
  // last case popping both values is allowed, and it is the promised result that is missing.
  const Case cases[] = {
      {"pop past the frame",
       [](VmHandle vm) -> VmInteger {
         TableFunction<VmPopFunction>(VmApiPop)(vm, 3);
         return 0;
       },
       "the module popped 3 values in sq_pop from a frame of 2"},
      {"index past the frame",
       [](VmHandle vm) -> VmInteger {
         const char* text = nullptr;
         TableFunction<VmGetStringFunction>(VmApiGetString)(vm, 3, &text);
         return 0;
       },
       "the module used stack index 3 in sq_getstring on a frame of 2 values"},
      {"index 0",
       [](VmHandle vm) -> VmInteger {
         VmInteger value = 0;
         TableFunction<VmGetIntegerFunction>(VmApiGetInteger)(vm, 0, &value);
         return 0;
       },
       "the module used stack index 0 in sq_getinteger"},
      {"result without a value",
       [](VmHandle vm) -> VmInteger {
         TableFunction<VmPopFunction>(VmApiPop)(vm, 2);
         return 1;
       },
       "returned a value but left none on the stack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostVm vm;
    // With this value the whole stack holds three, so popping 3 would succeed if the limit were
    // the stack's size and not the frame's.
    vm.Push(Value::String("below the frame"));
    // The statement runs in a child process, which has to end with exit code 5 and print text
    // matching the message to stderr, so a plain crash does not pass.
    EXPECT_EXIT(vm.CallHandlerDirectly(c.handler, {Value::Null(), Value::String("x")}),
                testing::ExitedWithCode(5), c.message);
  }
}

}  // namespace
