// The download in steps over TLS against the scripted TLS server and the test PKI: each
// case beside FetchUrl on the same server, the redirects a TLS pass may follow, a silent
// handshake on the seam's tick, and every call of a job over TLS failed in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "fetch/fetch.h"
#include "fetch/fetch_job.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/fetch_job_run.h"
#include "tests/support/fetch_over_tls.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tls_server_process.h"

namespace {

using std::string;

struct TlsJobCase {
  const char* name;
  TlsServerSettings settings;
  const char* host;
  bool listGiven;
};

void PrintTo(const TlsJobCase& c, std::ostream* out) { *out << c.name; }

const TlsJobCase TlsJobCases[] = {
    {"good", TlsServerWith("good"), "localhost", true},
    {"good_by_address", TlsServerWith("good"), "127.0.0.1", true},
    {"tls12_only", TlsServerWith("good", "1.2"), "localhost", true},
    {"intermediate_chain", TlsServerWith("intermediate"), "localhost", true},
    {"wrong_name", TlsServerWith("wrong-name"), "localhost", false},
    {"expired", TlsServerWith("expired"), "localhost", false},
    {"self_signed", TlsServerWith("self-signed"), "localhost", false},
    {"not_tls", TlsServerWith("good", "both", "garbage"), "localhost", false},
    {"handshake_alert", TlsServerWith("good", "both", "alert"), "localhost", false},
    {"cut_after_everything", TlsServerWith("good", "both", "cut"), "localhost", true},
    {"cut_short", TlsServerWith("good", "both", "cut-short"), "localhost", false},
    {"large_list", TlsServerWith("good", "both", "body", 100000), "localhost", true},
    {"redirect_to_plain_http", TlsServerWith("good", "both", "redirect"), "localhost", false},
};

class TlsJobCaseTest : public TlsFetchFixture, public ::testing::WithParamInterface<TlsJobCase> {};

TEST_P(TlsJobCaseTest, EndsAsFetchUrlDoes) {
  const TlsJobCase& c = GetParam();
  ASSERT_TRUE(Serve(c.settings));
  ASSERT_TRUE(Pin("ca.pem"));
  const string url = Url(c.host, "/Watchlist/names.txt");
  MarkRecord();
  const FetchOutcome blocking = FetchToString(url);
  const RecordCopy blockingRecord = CopyOfRecord();
  MarkRecord();
  const FetchOutcome job = FetchWithJob(url);
  const RecordCopy jobRecord = CopyOfRecord();
  EXPECT_EQ(job.result, blocking.result);
  EXPECT_TRUE(job.body == blocking.body)
      << job.body.size() << " bytes against " << blocking.body.size();
  EXPECT_EQ(job.terminated, blocking.terminated);
  EXPECT_TRUE(jobRecord == blockingRecord)
      << RecordCopyText(jobRecord) << " against " << RecordCopyText(blockingRecord);
  // The table holds the client to more than agreement.
  EXPECT_EQ(job.result >= 0, c.listGiven) << RecordCopyText(jobRecord);
  if (c.listGiven) {
    EXPECT_TRUE(job.body == TlsServerBody(c.settings.names));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsJobCaseTest, ::testing::ValuesIn(TlsJobCases),
                         [](const ::testing::TestParamInfo<TlsJobCase>& param) {
                           return string(param.param.name);
                         });

class TlsJobTest : public TlsFetchFixture {};

// From a TLS pass a redirect to plain HTTP is refused before anything connects to it.
TEST_F(TlsJobTest, ARedirectToPlainHttpIsRefused) {
  ASSERT_TRUE(Serve(TlsServerWith("good", "both", "redirect")));
  ASSERT_TRUE(Pin("ca.pem"));
  MarkRecord();
  const FetchOutcome job = FetchWithJob(Url("localhost", "/Watchlist/names.txt"));
  EXPECT_EQ(job.result, -1);
  EXPECT_EQ(FetchError.code, FetchErrorCode::PlainHttpRedirectRefused) << RecordText();
  EXPECT_EQ(PlatformCallsMade(PlatformCallSocket), 1u) << "a socket for the plain target";
}

// A plain server refers the job to the TLS server: an upgrade is followed, with the check.
TEST_F(TlsJobTest, ARedirectToHttpsIsFollowedOverTls) {
  ASSERT_TRUE(Serve(TlsServerWith("good")));
  ASSERT_TRUE(Pin("ca.pem"));
  ScriptedServer* plain = StartScriptedServer(
      "127.0.0.1", 0,
      {Respond("HTTP/1.0 302 Found\r\nLocation: " + Url("localhost", "/Watchlist/names.txt") +
               "\r\n\r\n")});
  ASSERT_NE(plain, nullptr);
  MarkRecord();
  const FetchOutcome job = FetchWithJob(LoopbackUrl(ScriptedServerPort(plain), "/names.txt"));
  StopScriptedServer(plain);
  EXPECT_TRUE(job.body == TlsServerBody(3)) << RecordText();
  EXPECT_GE(PlatformCallsMade(PlatformCallTlsVerify), 1u);
}

// A server that accepts and never answers: 30 s on the seam's tick without the handshake's
// next bytes fail the job as the blocking handshake's wait does; a millisecond less does not.
TEST_F(TlsJobTest, ASilentServerTimesOutInTheHandshake) {
  ScriptedServer* silent = StartScriptedServer("127.0.0.1", 0, {{Hold()}});
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(Pin("ca.pem"));
  PlatformSetTick(3000);
  MarkRecord();
  FetchJob* job = StartFetchJob(
      ("https://127.0.0.1:" + std::to_string(ScriptedServerPort(silent)) + "/Watchlist/names.txt")
          .c_str());
  ASSERT_NE(job, nullptr) << RecordText();
  // The hello goes once the connect has ended.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (PlatformCallsMade(PlatformCallSend) == 0 && std::chrono::steady_clock::now() < giveUp) {
    ASSERT_EQ(AdvanceFetchJob(job, 0), FetchJobState::Running) << RecordText();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(PlatformCallsMade(PlatformCallSend), 1u);
  PlatformSetTick(3000 + 29999);
  EXPECT_EQ(AdvanceFetchJob(job, 0), FetchJobState::Running);
  PlatformSetTick(3000 + 30000);
  EXPECT_EQ(AdvanceFetchJob(job, 0), FetchJobState::Failed);
  EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher) << RecordText();
  EXPECT_EQ(FetchError.code, FetchErrorCode::MetadataTimeout) << RecordText();
  EXPECT_EQ(FetchError.detail, FetchTimeoutSeconds);
  EXPECT_EQ(PlatformCallsMade(PlatformCallTlsEncrypt), 0u) << "a request went";
  EXPECT_EQ(PlatformOpenSockets(), 0);
  CloseFetchJob(job);
  StopScriptedServer(silent);
}

// Closed in the middle of its handshake, the job gives back the session and the socket.
TEST_F(TlsJobTest, ClosedInTheHandshakeLeavesNothing) {
  ScriptedServer* silent = StartScriptedServer("127.0.0.1", 0, {{Hold()}});
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(Pin("ca.pem"));
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  FetchJob* job = StartFetchJob(
      ("https://127.0.0.1:" + std::to_string(ScriptedServerPort(silent)) + "/Watchlist/names.txt")
          .c_str());
  ASSERT_NE(job, nullptr) << RecordText();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (PlatformCallsMade(PlatformCallTlsHandshake) == 0 &&
         std::chrono::steady_clock::now() < giveUp) {
    AdvanceFetchJob(job, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(PlatformCallsMade(PlatformCallTlsHandshake), 1u);
  CloseFetchJob(job);
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
  EXPECT_EQ(PlatformOpenSockets(), 0);
  StopScriptedServer(silent);
}

// Every call of a job over TLS failed in turn, the session's included: the job fails with the
// record such a failure leaves, and nothing is left.
struct FaultKind {
  PlatformCallKind kind;
  const char* name;
  FetchErrorSource source;
  FetchErrorCode code;  // for the source Fetcher; MarkedCode where the code stays
};

const FaultKind FaultKinds[] = {
    {PlatformCallHeap, "heap", FetchErrorSource::System, MarkedCode},
    {PlatformCallResolve, "resolve", FetchErrorSource::Resolver, MarkedCode},
    {PlatformCallSocket, "socket", FetchErrorSource::System, MarkedCode},
    {PlatformCallConnect, "connect", FetchErrorSource::System, MarkedCode},
    {PlatformCallSend, "send", FetchErrorSource::System, MarkedCode},
    {PlatformCallWait, "wait", FetchErrorSource::System, MarkedCode},
    {PlatformCallReceive, "receive", FetchErrorSource::System, MarkedCode},
    {PlatformCallTlsHandshake, "handshake", FetchErrorSource::Fetcher,
     FetchErrorCode::TlsHandshakeFailed},
    {PlatformCallTlsVerify, "verify", FetchErrorSource::Fetcher,
     FetchErrorCode::CertificateRefused},
    {PlatformCallTlsEncrypt, "encrypt", FetchErrorSource::Fetcher, FetchErrorCode::TlsRecordFailed},
    {PlatformCallTlsDecrypt, "decrypt", FetchErrorSource::Fetcher, FetchErrorCode::TlsRecordFailed},
};

bool FailOneCallOfAJob(const string& url, const FaultKind& kind, uint32_t ordinal,
                       int32_t blocksBefore) {
  SCOPED_TRACE(string(kind.name) + " call " + std::to_string(ordinal));
  PlatformResetSeam();
  PlatformFailCall(kind.kind, ordinal, PlatformFaultFail);
  MarkRecord();
  const FetchOutcome job = FetchWithJob(url);
  const bool fired = PlatformCallsMade(kind.kind) >= ordinal;
  if (!fired) {
    EXPECT_TRUE(job.body == TlsServerBody(3)) << RecordText();
    EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
  } else {
    EXPECT_EQ(job.result, -1) << RecordText();
    EXPECT_FALSE(job.bodyGiven);
    EXPECT_EQ(FetchError.source, kind.source) << RecordText();
    EXPECT_EQ(FetchError.code, kind.code) << RecordText();
    if (kind.source == FetchErrorSource::Fetcher) {
      EXPECT_NE(string(FetchFailureReason()).find("failure injected by a test"), string::npos)
          << RecordText();
    }
    EXPECT_EQ(FetchError.detail, MarkedDetail) << RecordText();
  }
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
  EXPECT_EQ(PlatformOpenSockets(), 0);
  return fired;
}

TEST_F(TlsJobTest, EveryCallFailedInAJobOverTls) {
  ASSERT_TRUE(Serve(TlsServerSettings()));
  ASSERT_TRUE(Pin("ca.pem"));
  const string url = Url("localhost", "/Watchlist/names.txt");
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  int32_t runs = 0;
  for (const FaultKind& kind : FaultKinds) {
    uint32_t ordinal = 1;
    while (FailOneCallOfAJob(url, kind, ordinal, blocksBefore)) {
      ASSERT_FALSE(HasFailure());
      ++ordinal;
      ++runs;
    }
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(ordinal, 1u) << kind.name << ": a job over TLS makes no such call";
  }
  EXPECT_GT(runs, 40);
}

}  // namespace
