// A download whose body cannot grow where it stands, the system refusing to commit its next
// pages: the fetch fails as a failed heap call makes it fail, gives back every block and
// socket, and never writes where no memory is (on Windows, an access violation in the host).
#include <gtest/gtest.h>

#include <string>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

const size_t Megabyte = size_t{1} << 20;

// Names, one a line, to size bytes.
string ListOf(size_t size) {
  string list;
  list.reserve(size);
  for (size_t name = 0; list.size() < size; ++name) list += "Name" + std::to_string(name) + "\n";
  list.resize(size);
  return list;
}

// From the first piece of the body on, the buffer's room is address space the system will
// not back: the next growth must commit pages and is refused.
void RefuseCommitsFromNowOn(int32_t, int32_t) { PlatformRefuseCommits(true); }

struct Announced {
  const char* what;
  size_t length;  // the Content-Length sent
};

class RefusedCommitTest : public FetchFixture {
 protected:
  void TearDown() override {
    FetchProgressHook = nullptr;
    FetchFixture::TearDown();
  }
};

TEST_F(RefusedCommitTest, ABodyThatCannotGrowWhereItStandsFailsTheFetchCleanly) {
  const string list = ListOf(12 * Megabyte);
  const Announced lengths[] = {
      {"its true length", list.size()},
      {"a length far beyond it", 40 * Megabyte},
  };
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  for (const Announced& announced : lengths) {
    SCOPED_TRACE(announced.what);
    const string header =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(announced.length) + "\r\n\r\n";
    ScriptedServer* server = StartScriptedServer("127.0.0.1", 0, {Respond(header + list)});
    ASSERT_NE(server, nullptr);
    PlatformResetSeam();
    FetchProgressHook = RefuseCommitsFromNowOn;
    MarkRecord();
    char sentinel = 0;
    char* body = &sentinel;
    const int32_t result =
        FetchUrl(LoopbackUrl(ScriptedServerPort(server), "/Watchlist/names.txt").c_str(), &body);
    FetchProgressHook = nullptr;
    PlatformRefuseCommits(false);
    StopScriptedServer(server);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(body, &sentinel) << "out written by a failed fetch";
    EXPECT_EQ(FetchError.source, FetchErrorSource::System) << RecordText();
    EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
    EXPECT_EQ(FetchError.detail, MarkedDetail) << RecordText();
    EXPECT_STREQ(FetchFailureReason(), "realloc: out of memory");
    EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
    if (HasFailure()) return;
    // The same download with commits granted loads the list, so the refusal made the failure.
    server = StartScriptedServer("127.0.0.1", 0, {Respond(header + list)});
    ASSERT_NE(server, nullptr);
    const FetchOutcome outcome =
        FetchToString(LoopbackUrl(ScriptedServerPort(server), "/Watchlist/names.txt"));
    StopScriptedServer(server);
    EXPECT_EQ(outcome.result, static_cast<int32_t>(list.size())) << RecordText();
    EXPECT_TRUE(outcome.body == list);
  }
}

}  // namespace
