// The stand-in VM's integers at the engine's width, as wide as a pointer in either build
// (engine_api.h fixes the width): sq_getinteger writes a whole integer and a handler's
// result is read whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vm_test_support.h"

namespace {

const VmInteger Largest = std::numeric_limits<VmInteger>::max();
const VmInteger Smallest = std::numeric_limits<VmInteger>::min();

// Values whose every byte matters; in a 64-bit build some differ from others only above
// the low 32 bits.
std::vector<VmInteger> WholeWidthValues() {
  std::vector<VmInteger> values = {0, 5, -1, 2147483647, -2147483647 - 1, Largest, Smallest};
  if (sizeof(VmInteger) == 8) {
    const int64_t twoToThe32 = int64_t{1} << 32;
    for (int64_t value : {twoToThe32, twoToThe32 + 5, -twoToThe32, -twoToThe32 + 1}) {
      values.push_back(static_cast<VmInteger>(value));
    }
  }
  return values;
}

TEST(VmIntegerWidth, GetIntegerWritesTheWholeValue) {
  for (VmInteger value : WholeWidthValues()) {
    SCOPED_TRACE(std::to_string(value));
    HostVm vm;
    vm.Push(Value::Integer(value));
    // Every bit set the other way first, so a write of only part of it shows.
    VmInteger read = ~value;
    EXPECT_EQ(TableFunction<VmGetIntegerFunction>(VmApiGetInteger)(&vm, -1, &read), 0);
    EXPECT_EQ(read, value);
  }
}

// A count whose low 32 bits differ from the whole: only a read of the whole width gives
// the outcome below.
TEST(VmIntegerWidth, HandlerResultIsReadWhole) {
  struct Case {
    const char* what;
    VmNativeFunction handler;
    bool ok;
    std::string outcome;  // the value, or the error
  };
  const Case cases[] = {
      {"negative, its low 32 bits 1 in a 64-bit build",
       [](VmHandle vm) -> VmInteger {
         TableFunction<VmPushBoolFunction>(VmApiPushBool)(vm, 1);
         return Smallest + 1;
       },
       false, "the function failed (it returned " + std::to_string(Smallest + 1) + ")"},
      {"positive, its low 32 bits 0 in a 64-bit build",
       [](VmHandle vm) -> VmInteger {
         TableFunction<VmPushBoolFunction>(VmApiPushBool)(vm, 1);
         return VmInteger{1} << (std::numeric_limits<VmInteger>::digits - 1);
       },
       true, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostVm vm;
    PublishFunction(vm, "F", c.handler, 0, nullptr);
    CallResult result = vm.CallByName("F", {});
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(c.ok ? std::string(result.value.boolean ? "true" : "false") : result.error,
              c.outcome);
    EXPECT_EQ(vm.Depth(), 0u);
  }
}

}  // namespace
