// The VM's check of a native closure's count and type mask before each call: which
// calls reach the handler, and the reason given for those that do not.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/value_format.h"
#include "vm_test_support.h"

namespace {

int HandlerCalls = 0;

VmInteger HOST_CDECL CountingHandler(VmHandle vm) {
  ++HandlerCalls;
  TableFunction<VmPushBoolFunction>(VmApiPushBool)(vm, 1);
  return 1;
}

Value Str(const char* text) { return Value::String(text); }
Value Int(VmInteger value) { return Value::Integer(value); }
Value Flt(double value) { return Value::Float(value); }

struct CheckCase {
  VmInteger count;
  const char* mask;  // nullptr: no check set at all
  std::vector<Value> arguments;
  const char* error;  // nullptr: the call reaches the handler
};

std::string Describe(const CheckCase& c) {
  std::string text =
      "count " + std::to_string(c.count) + " mask " + (c.mask ? c.mask : "(none)") + " (";
  for (const Value& argument : c.arguments) text += FormatValue(argument) + " ";
  return text + ")";
}

TEST(ParameterCheck, DecidesWhichCallsReachTheHandler) {
  const CheckCase cases[] = {
      // Exact count, `this` included; the engine names no numbers.
      {2, "ts", {Str("x")}, nullptr},
      {2, "ts", {}, "wrong number of parameters"},
      {2, "ts", {Str("x"), Str("y")}, "wrong number of parameters"},
      {1, "t", {}, nullptr},
      {1, "t", {Int(1)}, "wrong number of parameters"},
      // Each letter's types.
      {2, "ts", {Int(1)}, "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
      {2, "ts", {Value::Null()}, "parameter 1 has an invalid type 'null' ; expected: 'string'"},
      {2, "ti", {Int(-7)}, nullptr},
      {2, "ti", {Flt(1.5)}, "parameter 1 has an invalid type 'float' ; expected: 'integer'"},
      {2, "ti", {Str("1")}, "parameter 1 has an invalid type 'string' ; expected: 'integer'"},
      {2, "tf", {Flt(0.25)}, nullptr},
      {2, "tf", {Int(1)}, "parameter 1 has an invalid type 'integer' ; expected: 'float'"},
      {2, "tb", {Value::Bool(false)}, nullptr},
      {2, "tb", {Int(0)}, "parameter 1 has an invalid type 'integer' ; expected: 'bool'"},
      {2, "tn", {Int(3)}, nullptr},
      {2, "tn", {Flt(3.5)}, nullptr},
      {2, "tn", {Str("3")}, "parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {2, "tt", {Value::TableOf(std::make_shared<Table>())}, nullptr},
      {2, "tt", {Value::Bool(true)}, "parameter 1 has an invalid type 'bool' ; expected: 'table'"},
      {2,
       "ts",
       {Value::ClosureOf(std::make_shared<NativeClosure>())},
       "parameter 1 has an invalid type 'closure' ; expected: 'string'"},
      {2, "t.", {Value::Null()}, nullptr},
      {2, "t.", {Str("")}, nullptr},
      // The environment is checked like any parameter, and numbered 0: here it is the
      // root table.
      {2, "ss", {Str("x")}, "parameter 0 has an invalid type 'table' ; expected: 'string'"},
      {2, ".s", {Str("x")}, nullptr},
      // The first mismatch is the one named.
      {3,
       "tsi",
       {Int(1), Str("x")},
       "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
      {3,
       "tsi",
       {Str("x"), Str("y")},
       "parameter 2 has an invalid type 'string' ; expected: 'integer'"},
      // Values past the mask's end are not checked.
      {3, "t", {Str("x"), Int(2)}, nullptr},
      {2, "", {Int(2)}, nullptr},
      // A negative count asks for at least that many.
      {-2, "ts", {}, "wrong number of parameters"},
      {-2, "ts", {Str("x")}, nullptr},
      {-2, "ts", {Str("x"), Int(1), Value::Null()}, nullptr},
      {-2,
       "ts",
       {Int(1), Str("x")},
       "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
      // Count 0: the mask alone.
      {0, "ts", {}, nullptr},
      {0, "ts", {Int(1)}, "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
      // No check set: everything reaches the handler.
      {0, nullptr, {}, nullptr},
      {0, nullptr, {Int(1), Str("x"), Value::Null(), Flt(2.0)}, nullptr},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    HostVm vm;
    ASSERT_EQ(PublishFunction(vm, "F", &CountingHandler, c.count, c.mask), 0);
    HandlerCalls = 0;
    size_t depth = vm.Depth();
    CallResult result = vm.CallByName("F", c.arguments);
    EXPECT_EQ(vm.Depth(), depth);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok) << result.error;
      EXPECT_EQ(HandlerCalls, 1);
      EXPECT_EQ(FormatValue(result.value), "true");
    } else {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(HandlerCalls, 0);
      EXPECT_EQ(result.error, c.error);
      EXPECT_EQ(result.value.type, ValueType::Null);
    }
  }
}

TEST(ParameterCheck, CopiesTheMaskWhenItIsSet) {
  HostVm vm;
  char mask[32];
  std::strcpy(mask, "ts");
  ASSERT_EQ(PublishFunction(vm, "F", &CountingHandler, 2, mask), 0);
  std::strcpy(mask, "t.");  // the module's buffer is gone by the time of the call
  HandlerCalls = 0;
  CallResult result = vm.CallByName("F", {Int(1)});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(HandlerCalls, 0);
}

TEST(ParameterCheck, RefusesUnknownMaskLettersAndKeepsTheClosureUnchecked) {
  for (const char* mask : {"tx", "t s", "T", "t|s", "ti?"}) {
    SCOPED_TRACE(mask);
    HostVm vm;
    EXPECT_EQ(PublishFunction(vm, "F", &CountingHandler, 2, mask), -1);
    HandlerCalls = 0;
    // With the check refused, neither count nor mask applies.
    EXPECT_TRUE(vm.CallByName("F", {}).ok);
    EXPECT_TRUE(vm.CallByName("F", {Int(1), Int(2)}).ok);
    EXPECT_EQ(HandlerCalls, 2);
  }
}

TEST(ParameterCheck, CallOfAMissingSlotOrOfANonFunctionFails) {
  HostVm vm;
  TableFunction<VmPushRootTableFunction>(VmApiPushRootTable)(&vm);
  TableFunction<VmPushStringFunction>(VmApiPushString)(&vm, "Flag", -1);
  TableFunction<VmPushBoolFunction>(VmApiPushBool)(&vm, 1);
  TableFunction<VmNewSlotFunction>(VmApiNewSlot)(&vm, -3, 0);
  TableFunction<VmPopFunction>(VmApiPop)(&vm, 1);

  CallResult missing = vm.CallByName("Missing", {});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "the index 'Missing' does not exist");
  CallResult notFunction = vm.CallByName("Flag", {});
  EXPECT_FALSE(notFunction.ok);
  EXPECT_EQ(notFunction.error, "'Flag' is a bool, not a function");
  EXPECT_EQ(vm.Depth(), 0u);
}

}  // namespace
