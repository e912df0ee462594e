// The refresh against a scripted server on loopback: the list format, name by name, as
// Watchlist_CheckName answers; replacement of the whole list; a failed download; memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_api_table.h"
#include "host/host_vm.h"
#include "module/module.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/common/console_output.h"
#include "tests/common/module_in_host.h"
#include "tests/support/scripted_server.h"
#include "watchlist/watchlist.h"

namespace {

// Runs real refreshes over loopback and checks three things after them: the line printed on the
// console, the answers of the script function, and the number of names stored. A test first calls
// Serve, which starts a server with one scripted response per refresh and points WatchlistUrl at
// it, then calls RunRefresh as often as it has responses to use. The fixture counts heap blocks
// before and after, so a list that outlives ClearWatchlist fails the test that left it.
const char Updated[] = "\n[WATCHLIST] Watchlist has been updated.\n";
const char Failed[] = "\n[WATCHLIST] Unable to retreive watchlist.\n";

// The response carries no Content-Length, so in HTTP/1.0 the body runs until the connection
// closes.
std::string Ok(const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

class Refresh : public testing::Test {
 protected:
  void SetUp() override {
    // As the module does at load; Winsock needs it, elsewhere it does nothing.
    ASSERT_EQ(PlatformStartNetwork(), 0);
    PlatformResetSeam();
    savedLocation = WatchlistLocation();
    // Registration only: the table is all the handlers need from a load.
    HostApi = ModuleTableOfHost();
    RegisterScriptFunctions(ModuleHandleOf(vm));
    ClearWatchlist();
    heapBlocksBefore = PlatformLiveHeapBlocks();
  }
  void TearDown() override {
    StopScriptedServer(server);
    ClearWatchlist();
    SetWatchlistLocation(savedLocation);
    PlatformResetSeam();
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
  }

  // Serves one response per refresh, in order, and points the module at the server.
  void Serve(const std::vector<std::string>& responses) {
    std::vector<ConnectionScript> scripts;
    for (const std::string& response : responses) scripts.push_back(Respond(response));
    server = StartScriptedServer("127.0.0.1", 0, scripts);
    ASSERT_NE(server, nullptr);
    url = "127.0.0.1:" + std::to_string(ScriptedServerPort(server)) + "/Watchlist/names.txt";
    SetWatchlistLocation(url.c_str());
  }

  std::string RunRefresh() {
    return ConsoleOutputOf([] { UpdateWatchlist(); });
  }

  // Asks through the script VM rather than the store, so the registered handler and its argument
  // handling are tested as well.
  bool CheckName(const std::string& name) {
    CallResult result = vm.CallByName("Watchlist_CheckName", {Value::String(name)});
    EXPECT_TRUE(result.ok) << result.error;
    return result.value.boolean;
  }

  HostVm vm;
  ScriptedServer* server = nullptr;
  std::string url;
  const char* savedLocation = nullptr;
  int32_t heapBlocksBefore = 0;
};

struct ListCase {
  const char* what;
  std::string body;
  std::vector<std::string> listed;     // answer true, and are all the names there are
  std::vector<std::string> notListed;  // answer false
};

// Only line feeds separate names, so a CR stays part of its name. The NUL case passes its length,
// 13, because a string built from the bare literal would stop at the NUL. In the escape case the
// 255 c's are stored with a CR, 256 bytes in all: 255 c's must miss on length, and 256 c's must
// miss on the last byte alone.
const ListCase ListCases[] = {
    {"final line feed", "Name1\nName2\n", {"Name1", "Name2"}, {"Name1\n", ""}},
    {"no final line feed", "Name1\nName2", {"Name1", "Name2"}, {"Name"}},
    {"runs of line feeds", "\n\nName1\n\n\nName2\n\n", {"Name1", "Name2"}, {""}},
    {"CR LF line ends", "Name1\r\nName2\r\n", {"Name1\r", "Name2\r"}, {"Name1", "Name2"}},
    {"a lone CR line", "Name1\n\r\nName2\n", {"Name1", "\r", "Name2"}, {""}},
    {"empty body", "", {}, {"", "Name1"}},
    {"line feeds only", "\n\n\n", {}, {"", "\n"}},
    {"duplicates", "Name1\nName1\n", {"Name1", "Name1"}, {"Name2"}},
    {"spaces kept", "  Name1 \n", {"  Name1 "}, {"Name1", " Name1"}},
    {"NUL ends the text", std::string("Name1\0\nName2\n", 13), {"Name1"}, {"Name2"}},
    {"byte-order mark kept",
     "\xef\xbb\xbfName1\nName2\n",
     {"\xef\xbb\xbfName1", "Name2"},
     {"Name1"}},
    {"number sign is a name", "#Name1\n;Name2\n", {"#Name1", ";Name2"}, {"Name1", "Name2"}},
    {"tabs and 8-bit bytes", "N\tame\n\xe4\xf6\n", {"N\tame", "\xe4\xf6"}, {"Name"}},
    {"names at the length escape",
     std::string(254, 'a') + "\n" + std::string(255, 'a') + "\n" + std::string(256, 'a') + "\n" +
         std::string(300, 'b') + "\n\n" + std::string(255, 'c') + "\r\n",
     {std::string(254, 'a'), std::string(255, 'a'), std::string(256, 'a'), std::string(300, 'b'),
      std::string(255, 'c') + "\r"},
     {std::string(253, 'a'), std::string(257, 'a'), std::string(299, 'b'), std::string(301, 'b'),
      std::string(255, 'c'), std::string(256, 'c')}},
};

class ListFormat : public Refresh, public testing::WithParamInterface<ListCase> {};

TEST_P(ListFormat, GivesTheNamesOfTheText) {
  Serve({Ok(GetParam().body)});
  EXPECT_EQ(RunRefresh(), Updated);
  // Duplicates count separately: "Name1\nName1\n" lists the name twice and must give a count of 2.
  EXPECT_EQ(WatchlistNameCount(), GetParam().listed.size());
  for (const std::string& name : GetParam().listed) EXPECT_TRUE(CheckName(name)) << name;
  for (const std::string& name : GetParam().notListed) EXPECT_FALSE(CheckName(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Bodies, ListFormat, testing::ValuesIn(ListCases), CaseNameOfWhat());

TEST_F(Refresh, ReplacesTheWholeList) {
  Serve({Ok("Gone\nKept\n"), Ok("Kept\nAdded\n")});
  EXPECT_EQ(RunRefresh(), Updated);
  EXPECT_TRUE(CheckName("Gone"));
  EXPECT_EQ(RunRefresh(), Updated);
  EXPECT_FALSE(CheckName("Gone"));
  EXPECT_TRUE(CheckName("Kept"));
  EXPECT_TRUE(CheckName("Added"));
  // A refresh that added to the old list instead of replacing it would give 4 here.
  EXPECT_EQ(WatchlistNameCount(), 2u);
}

TEST_F(Refresh, FailedDownloadAfterAGoodOneLeavesTheListEmpty) {
  Serve({Ok("Name1\n"), "HTTP/1.0 404 Not Found\r\n\r\n"});
  EXPECT_EQ(RunRefresh(), Updated);
  EXPECT_TRUE(CheckName("Name1"));
  EXPECT_EQ(RunRefresh(), Failed);
  EXPECT_FALSE(CheckName("Name1"));
  EXPECT_EQ(WatchlistNameCount(), 0u);
}

TEST_F(Refresh, UnreachableServerLeavesTheListEmpty) {
  ASSERT_TRUE(AddWatchlistName("Name1"));
  // Starts a server only to obtain a port that was free a moment ago; the URL keeps pointing at it
  // after the stop.
  Serve({});
  StopScriptedServer(server);  // nothing listens there any more
  // TearDown stops whatever this pointer holds, so it must not still name the server stopped
  // above.
  server = nullptr;
  EXPECT_EQ(RunRefresh(), Failed);
  EXPECT_FALSE(CheckName("Name1"));
}

TEST_F(Refresh, ManyRefreshesHoldNoMoreThanTheLastList) {
  std::vector<std::string> responses;
  std::string big;
  for (int index = 0; index < 2000; ++index) big += "name-" + std::to_string(index) + "\n";
  for (int round = 0; round < 20; ++round) responses.push_back(Ok(big));
  responses.push_back(Ok("OnlyOne\n"));
  Serve(responses);

  EXPECT_EQ(RunRefresh(), Updated);
  // The first refresh sets the measure. The number of blocks, not their size, is compared, which
  // is why the list with a single name at the end must match it too.
  const int32_t blocksWithOneList = PlatformLiveHeapBlocks();
  for (int round = 1; round < 20; ++round) {
    ASSERT_EQ(RunRefresh(), Updated);
    EXPECT_EQ(PlatformLiveHeapBlocks(), blocksWithOneList) << "round " << round;
  }
  EXPECT_TRUE(CheckName("name-1999"));
  EXPECT_EQ(RunRefresh(), Updated);
  EXPECT_EQ(WatchlistNameCount(), 1u);
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksWithOneList) << "the store holds three blocks";
}

// Each allocation of a refresh fails in turn: the refresh ends with the failure line and
// an empty list, never half a list, and keeps nothing.
TEST_F(Refresh, EachFailedAllocationEndsWithAnEmptyList) {
  std::string big;
  for (int index = 0; index < 300; ++index) big += "name-" + std::to_string(index) + "\n";
  // Each round of the loop runs one refresh and can use up one response; the assertion on failing
  // keeps the loop within these 64.
  std::vector<std::string> responses(64, Ok(big));
  Serve(responses);

  for (uint32_t failing = 1;; ++failing) {
    SCOPED_TRACE("failing allocation " + std::to_string(failing));
    ASSERT_LT(failing, 64u) << "more allocations than responses";
    PlatformResetSeam();
    PlatformFailCall(PlatformCallHeap, failing, PlatformFaultFail);
    const std::string output = RunRefresh();
    // True when the refresh got as far as the allocation set to fail. If a refresh makes 5
    // allocations, rounds 1 to 5 fail one each, and round 6 makes only 5 calls, so it must succeed
    // and ends the loop.
    const bool failed = PlatformCallsMade(PlatformCallHeap) >= failing;
    PlatformResetSeam();
    if (!failed) {
      EXPECT_EQ(output, Updated);
      EXPECT_EQ(WatchlistNameCount(), 300u);
      break;
    }
    EXPECT_EQ(output, Failed);
    EXPECT_EQ(WatchlistNameCount(), 0u);
    EXPECT_FALSE(CheckName("name-0"));
    // The count of 0 above shows no names; clearing first and then comparing blocks shows that no
    // memory was left behind either.
    ClearWatchlist();
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
  }
}

}  // namespace
