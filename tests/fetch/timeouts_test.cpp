// The 30-second waits, for real: once before the header and once in the body. Each is a
// test of its own, so ctest runs them beside the rest.
#include <gtest/gtest.h>

#include <chrono>

#include "fetch/fetch.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

class RealWaitTest : public FetchFixture {
 protected:
  void TearDown() override {
    StopScriptedServer(server);
    FetchFixture::TearDown();
  }
  // Fetches from a server that plays script; gives the seconds the fetch took.
  double TimedFetch(const ConnectionScript& script) {
    server = StartScriptedServer("127.0.0.1", 0, {script});
    EXPECT_NE(server, nullptr);
    if (server == nullptr) return 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FetchToString(LoopbackUrl(ScriptedServerPort(server), "/")).result, -1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ScriptedServer* server = nullptr;
};

TEST_F(RealWaitTest, SilentServerTimesOutTheHeaderAfterThirtySeconds) {
  double seconds = TimedFetch({ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n"), Hold()});
  EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
  EXPECT_EQ(FetchError.code, FetchErrorCode::MetadataTimeout);
  EXPECT_EQ(FetchError.detail, 30);
  // Not a speed check: a wait in the wrong unit would end far too early, a wait made
  // twice (or of twice the time) far too late.
  EXPECT_GE(seconds, FetchTimeoutSeconds - 0.5);
  EXPECT_LT(seconds, FetchTimeoutSeconds + 5.0);
}

TEST_F(RealWaitTest, BodyShorterThanAnnouncedOnAnOpenConnectionTimesOutAfterThirtySeconds) {
  double seconds = TimedFetch(
      {ReceiveRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this"), Hold()});
  EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
  EXPECT_EQ(FetchError.code, FetchErrorCode::DataTimeout);
  EXPECT_EQ(FetchError.detail, 30);
  EXPECT_GE(seconds, FetchTimeoutSeconds - 0.5);
  EXPECT_LT(seconds, FetchTimeoutSeconds + 5.0);
}

}  // namespace
