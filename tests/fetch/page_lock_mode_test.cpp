// A whole download on Windows brings its receives' pages in as the suite runs: locked and
// unlocked again, none left locked, or, in the suites started with --refuse-page-locks as
// Windows refuses a lock beyond the working set, with no lock at all (the pages are written
// instead). Were that mode lost, the suites meant for the shipped DLL's path would pass on
// Wine's.
#include <gtest/gtest.h>

#include <string>

#include "fetch/fetch.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

// Whether this run of the suite was started with page locks refused.
bool SuiteRefusesPageLocks() {
  for (const std::string& argument : testing::internal::GetArgvs()) {
    if (argument == "--refuse-page-locks") return true;
  }
  return false;
}

class PageLockModeTest : public FetchFixture {};

TEST_F(PageLockModeTest, ADownloadLeavesNoPageLockedAndLocksOnlyWhereLocksAreGranted) {
  std::string list;
  for (int name = 0; name < 300000; ++name) list += "Name" + std::to_string(name) + "\n";
  ScriptedServer* server =
      StartScriptedServer("127.0.0.1", 0, {Respond("HTTP/1.0 200 OK\r\n\r\n" + list)});
  ASSERT_NE(server, nullptr);
  const FetchOutcome outcome =
      FetchToString(LoopbackUrl(ScriptedServerPort(server), "/Watchlist/names.txt"));
  StopScriptedServer(server);
  ASSERT_TRUE(outcome.body == list) << RecordText();
  const PlatformPageLocks locks = PlatformPageLocksMade();
  EXPECT_EQ(locks.unlockedBytes, locks.lockedBytes) << "pages left locked";
#ifdef _WIN32
  if (SuiteRefusesPageLocks()) {
    EXPECT_EQ(locks.locks, 0u) << "a page lock made in a suite that refuses them";
  } else {
    EXPECT_GT(locks.locks, 0u) << "no receive's pages were locked";
    EXPECT_GT(locks.lockedBytes, list.size() / 2);
  }
#else
  // The Linux layer receives where it is told and locks nothing.
  EXPECT_EQ(locks.locks, 0u);
  EXPECT_FALSE(SuiteRefusesPageLocks());
#endif
}

}  // namespace
