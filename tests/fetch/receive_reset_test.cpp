// A reset the system reports in the middle of a response fails the fetch with the system's
// reason, never a cut-off list taken as the whole. Wine reads a reset as a close (a receive
// of 0), so the system's receive is stood in for through the seam, and the reset comes as
// Windows or Linux reports it.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <string>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/receive_reset.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

struct ResetCase {
  const char* what;
  size_t before;  // bytes of the response received before the reset
};

class ReceiveResetTest : public FetchFixture {};

TEST_F(ReceiveResetTest, AResetTheSystemReportsFailsTheFetch) {
  string list;
  for (int name = 0; name < 20000; ++name) list += "Name" + std::to_string(name) + "\n";
  const string header =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n";
  const ResetCase cases[] = {
      {"in the header", 10},
      {"right after the header", header.size()},
      {"a byte into the body", header.size() + 1},
      {"in the middle of the body", header.size() + list.size() / 2},
      {"before the close", header.size() + list.size()},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Where the server's close would be read, the reset is read in its place.
    ScriptedServer* server = StartScriptedServer("127.0.0.1", 0, {Respond(header + list)});
    ASSERT_NE(server, nullptr);
    ResetAfter plan = {c.before, 0, false};
    PlatformResetSeam();
    PlatformSetSystemReceive(ReceiveThenReset, &plan);
    MarkRecord();
    char sentinel = 0;
    char* body = &sentinel;
    const int32_t result =
        FetchUrl(LoopbackUrl(ScriptedServerPort(server), "/Watchlist/names.txt").c_str(), &body);
    PlatformSetSystemReceive(nullptr, nullptr);
    StopScriptedServer(server);
    EXPECT_TRUE(plan.reset) << "the receive that meets the reset never came";
    EXPECT_EQ(result, -1);
    EXPECT_EQ(body, &sentinel) << "a list taken from a reset connection";
    EXPECT_EQ(FetchError.source, FetchErrorSource::System) << RecordText();
    EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
    const string reason = FetchFailureReason();
    EXPECT_EQ(reason.compare(0, 6, "recv: "), 0) << reason;
    EXPECT_GT(reason.size(), 6u) << "the system's words are missing";
    EXPECT_EQ(PlatformOpenSockets(), 0);
    if (HasFailure()) return;
  }
}

}  // namespace
