// The script handlers called with a wrong number of values: each answers false without
// reading an argument, pushes exactly one boolean and returns 1.
#include <gtest/gtest.h>

#include "module/host_api.h"
#include "module/script_handlers.h"
#include "platform/platform_seam.h"
#include "tests/common/console_output.h"
#include "tests/module/recording_host_api.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

namespace {

// The handlers are called directly against the recording table, where Recording.top plays the
// number of values on the stack and stringArgument plays the text a read returns. One
// parameterised test gives each handler counts just below and just above the one it accepts; the
// other two give Watchlist_CheckName the right count and look at its answers. MakeRecordingTable
// clears the recording, so it has to run before top or stringArgument is set.
struct WrongCount {
  const char* name;
  SQFunction handler;
  SQInteger top;
};

class HandlerWithWrongCount : public testing::TestWithParam<WrongCount> {};

TEST_P(HandlerWithWrongCount, AnswersFalseWithoutReadingArguments) {
  HostApi = MakeRecordingTable();
  Recording.top = GetParam().top;
  PlatformResetSeam();
  // The schedule is not reset here, so the check compares with whatever interval an earlier test
  // left.
  const int32_t intervalBefore = ScheduleUpdateInterval();

  SQInteger results = 0;
  // A null VM will do, because the recording functions store the pointer without using it.
  EXPECT_EQ(ConsoleOutputOf([&] { results = GetParam().handler(nullptr); }), "");

  EXPECT_EQ(results, 1);
  EXPECT_EQ(PushedBools(), std::vector<SQBool>{0});
  // Depth starts at 0 and leaves out the values counted by top, so 1 means that the boolean is all
  // the handler left on the stack.
  EXPECT_EQ(Recording.depth, 1);
  for (const RecordedCall& call : Recording.calls) {
    EXPECT_NE(call.position, HostApiGetString);
    EXPECT_NE(call.position, HostApiGetInteger);
  }
  EXPECT_EQ(ScheduleUpdateInterval(), intervalBefore);
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve), 0u) << "no refresh may run";
}

INSTANTIATE_TEST_SUITE_P(
    Counts, HandlerWithWrongCount,
    testing::Values(WrongCount{"CheckNameWithOne", Watchlist_CheckName, 1},
                    WrongCount{"CheckNameWithThree", Watchlist_CheckName, 3},
                    WrongCount{"ForceUpdateWithTwo", Watchlist_ForceUpdate, 2},
                    WrongCount{"ForceUpdateWithZero", Watchlist_ForceUpdate, 0},
                    WrongCount{"SetIntervalWithOne", Watchlist_SetUpdateInterval, 1},
                    WrongCount{"SetIntervalWithThree", Watchlist_SetUpdateInterval, 3}),
    [](const testing::TestParamInfo<WrongCount>& instance) {
      // This becomes part of the test's name, so each must be unique and made of letters, digits
      // or underscores.
      return std::string(instance.param.name);
    });

TEST(CheckNameHandler, ReadsIndexTwoAndAnswersFromTheStore) {
  HostApi = MakeRecordingTable();
  ClearWatchlist();
  ASSERT_TRUE(AddWatchlistName("Name1"));
  Recording.top = 2;
  Recording.stringArgument = "Name1";

  EXPECT_EQ(Watchlist_CheckName(nullptr), 1);
  Recording.stringArgument = "Name2";
  EXPECT_EQ(Watchlist_CheckName(nullptr), 1);

  // Both calls add to the same recording: 1 for the listed Name1, then 0 for Name2.
  EXPECT_EQ(PushedBools(), (std::vector<SQBool>{1, 0}));
  int reads = 0;
  for (const RecordedCall& call : Recording.calls) {
    if (call.position == HostApiGetString) {
      EXPECT_EQ(call.first, 2);
      ++reads;
    }
  }
  EXPECT_EQ(reads, 2);
  ClearWatchlist();
}

TEST(CheckNameHandler, AnswersFalseWhenTheVmGivesNoText) {
  HostApi = MakeRecordingTable();
  ClearWatchlist();
  ASSERT_TRUE(AddWatchlistName(""));
  Recording.top = 2;
  // The recorded read still returns 0 as its result while the text is null, so a handler that
  // looked at the result alone would go on with a null pointer.
  Recording.stringArgument = nullptr;

  EXPECT_EQ(Watchlist_CheckName(nullptr), 1);
  EXPECT_EQ(PushedBools(), std::vector<SQBool>{0});
  // The list is global and would otherwise carry its name into later tests.
  ClearWatchlist();
}

}  // namespace
