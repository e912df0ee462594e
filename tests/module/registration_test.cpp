// Registration of the script functions: the exact calls, positions and arguments made
// through the host's table, and a balanced stack after each function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/module.h"
#include "module/script_handlers.h"
#include "tests/module/recording_host_api.h"

namespace {

// Checks the trace that RegisterScriptFunctions leaves in Recording. One test joins the
// PublishingCalls lists of the three functions and compares every field of every call; the other
// replays the recorded positions as changes of stack depth. Both put a fresh table in HostApi
// before registering, because making the table also empties the recording.
struct ExpectedCall {
  int position;
  std::string text;
  SQInteger first;
  SQInteger second;
  const void* function;
};

const void* Handler(SQFunction function) { return reinterpret_cast<const void*>(function); }

// The seven (or six, without a check) calls that publish one function. Positions are
// written as numbers so a wrong entry in the table's declarations shows here.
std::vector<ExpectedCall> PublishingCalls(const char* name, SQFunction handler, const char* mask) {
  // Fields that a call has no argument for are expected empty, zero or null, so an argument in the
  // wrong place fails as well.
  std::vector<ExpectedCall> calls = {
      {66, "", 0, 0, nullptr},
      {31, name, -1, 0, nullptr},
      {28, "", 0, 0, Handler(handler)},
  };
  // The check goes between making the closure and naming it. With a mask the list has seven calls,
  // without one six, so the three functions give 7 + 6 + 7 = 20.
  if (mask != nullptr) calls.push_back({29, mask, 2, 0, nullptr});
  calls.push_back({55, name, -1, 0, nullptr});
  // Three values are on the stack here, so -3 reaches the first one pushed. This call removes two
  // of them and the last call the one left.
  calls.push_back({71, "", -3, 0, nullptr});
  calls.push_back({17, "", 1, 0, nullptr});
  return calls;
}

TEST(Registration, MakesExactlyTheCallsForEachFunctionInOrder) {
  HostApi = MakeRecordingTable();
  // An arbitrary address, used here only for comparison: it shows that each call passes on the vm
  // given to registration.
  HSQUIRRELVM vm = reinterpret_cast<HSQUIRRELVM>(0x1234);

  RegisterScriptFunctions(vm);

  std::vector<ExpectedCall> expected;
  for (const auto& calls :
       {PublishingCalls("Watchlist_CheckName", Watchlist_CheckName, "ts"),
        PublishingCalls("Watchlist_ForceUpdate", Watchlist_ForceUpdate, nullptr),
        PublishingCalls("Watchlist_SetUpdateInterval", Watchlist_SetUpdateInterval, "ti")}) {
    expected.insert(expected.end(), calls.begin(), calls.end());
  }
  // Fatal, because the loop below indexes the recording by the expected size and would read past
  // the end of a shorter one.
  ASSERT_EQ(Recording.calls.size(), expected.size());
  for (size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE("call " + std::to_string(index));
    const RecordedCall& call = Recording.calls[index];
    EXPECT_EQ(call.position, expected[index].position);
    EXPECT_EQ(call.vm, vm);
    EXPECT_EQ(call.text, expected[index].text);
    EXPECT_EQ(call.first, expected[index].first);
    EXPECT_EQ(call.second, expected[index].second);
    EXPECT_EQ(call.function, expected[index].function);
  }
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
