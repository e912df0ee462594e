// The download in steps against real servers on loopback: for each way a response can go,
// the same body, length, request and failure record as FetchUrl on the same script; the
// time limits read off the seam's tick; and nothing left when a job is closed at any step.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/fetch.h"
#include "fetch/fetch_job.h"
#include "fetch/record.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/fetch_job_run.h"
#include "tests/support/receive_reset.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_hosts.h"

namespace {

using std::string;

const string Names = "Name1\nName2\nName3\n";
const string Ok = "HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\n" + Names;

string ManyNames(int32_t count) {
  string names;
  for (int32_t name = 0; name < count; ++name) names += "Name" + std::to_string(name) + "\n";
  return names;
}

struct JobCase {
  const char* name;
  std::vector<ConnectionScript> scripts;  // played by a server on 127.0.0.1, per connection
  size_t resetAfter;                      // 0: no reset; else bytes received before one
  const char* url;                        // null: the server's /Watchlist/names.txt
};

void PrintTo(const JobCase& c, std::ostream* out) { *out << c.name; }

const string LongHeader = "HTTP/1.0 200 OK\r\nX-Padding: " + string(1100, 'p') + "\r\n\r\n" + Names;
const string LongList = ManyNames(40000);

const JobCase JobCases[] = {
    {"list", {Respond(Ok)}, 0, nullptr},
    {"list_without_length", {Respond("HTTP/1.0 200 OK\r\n\r\n" + LongList)}, 0, nullptr},
    {"longer_than_announced",
     {Respond("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n" + ManyNames(2000))},
     0,
     nullptr},
    {"announced_empty",
     {Respond("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n" + Names)},
     0,
     nullptr},
    {"line_feeds_only", {Respond("HTTP/1.0 200 OK\nContent-Length: 18\n\n" + Names)}, 0, nullptr},
    {"header_beyond_its_limit", {Respond(LongHeader)}, 0, nullptr},
    {"redirect",
     {Respond("HTTP/1.0 301 Moved\r\nLocation: /second\r\n\r\n"), Respond(Ok)},
     0,
     nullptr},
    {"too_many_redirects",
     {Respond("HTTP/1.0 302 Found\r\nLocation: /a\r\n\r\n"),
      Respond("HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n"),
      Respond("HTTP/1.0 302 Found\r\nLocation: /c\r\n\r\n"),
      Respond("HTTP/1.0 302 Found\r\nLocation: /d\r\n\r\n")},
     0,
     nullptr},
    {"redirect_without_location", {Respond("HTTP/1.0 302 Found\r\n\r\n")}, 0, nullptr},
    {"status_missing", {Respond("XTTP/1.0 200 OK\r\n\r\n" + Names)}, 0, nullptr},
    {"status_unparsable", {Respond("HTTP/1.0 OK\r\n\r\n" + Names)}, 0, nullptr},
    {"status_rejected", {Respond("HTTP/1.0 404 Not Found\r\n\r\n")}, 0, nullptr},
    {"length_unparsable",
     {Respond("HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n" + Names)},
     0,
     nullptr},
    {"length_not_a_size",
     {Respond("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n" + Names)},
     0,
     nullptr},
    {"closed_in_the_header",
     {{ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n"), Close()}},
     0,
     nullptr},
    {"reset_in_the_header", {Respond(Ok)}, 10, nullptr},
    {"reset_in_the_body", {Respond(Ok)}, Ok.size() - 5, nullptr},
    {"reset_at_the_close", {Respond(Ok)}, Ok.size(), nullptr},
    {"connect_refused", {}, 0, "127.0.0.1:0/Watchlist/names.txt"},
    {"name_not_resolved", {}, 0, "nowhere.invalid/Watchlist/names.txt"},
};

// What one client left of a case.
struct CaseRun {
  FetchOutcome outcome;
  RecordCopy record;
  std::vector<string> requests;
};

CaseRun RunOn(const JobCase& c, const string& url, bool withJob) {
  CaseRun run{};
  PlatformResetSeam();
  ResolveNameTo("lists", {"127.0.0.1"});
  ResetAfter plan = {c.resetAfter, 0, false};
  if (c.resetAfter > 0) PlatformSetSystemReceive(ReceiveThenReset, &plan);
  MarkRecord();
  run.outcome = withJob ? FetchWithJob(url) : FetchToString(url);
  run.record = CopyOfRecord();
  PlatformSetSystemReceive(nullptr, nullptr);
  return run;
}

// The case by FetchUrl, then by a job, on one server that plays the case's scripts for
// each in turn, so that both send the same request.
void RunCase(const JobCase& c, CaseRun* blocking, CaseRun* job) {
  std::vector<ConnectionScript> scripts = c.scripts;
  scripts.insert(scripts.end(), c.scripts.begin(), c.scripts.end());
  ScriptedServer* server = nullptr;
  string url = c.url != nullptr ? c.url : "";
  if (c.url == nullptr) {
    server = StartScriptedServer("127.0.0.1", 0, scripts);
    ASSERT_NE(server, nullptr);
    url = LoopbackUrl(ScriptedServerPort(server), "/Watchlist/names.txt");
  }
  *blocking = RunOn(c, url, false);
  const std::ptrdiff_t blockingRequests =
      server != nullptr ? static_cast<std::ptrdiff_t>(ScriptedServerRequests(server).size()) : 0;
  *job = RunOn(c, url, true);
  if (server != nullptr) {
    std::vector<string> requests = ScriptedServerRequests(server);
    blocking->requests.assign(requests.begin(), requests.begin() + blockingRequests);
    job->requests.assign(requests.begin() + blockingRequests, requests.end());
  }
  StopScriptedServer(server);
}

class FetchJobCaseTest : public FetchFixture, public ::testing::WithParamInterface<JobCase> {};

TEST_P(FetchJobCaseTest, EndsAsFetchUrlDoes) {
  CaseRun blocking;
  CaseRun job;
  RunCase(GetParam(), &blocking, &job);
  EXPECT_EQ(job.outcome.result, blocking.outcome.result);
  EXPECT_EQ(job.outcome.bodyGiven, blocking.outcome.bodyGiven);
  EXPECT_TRUE(job.outcome.body == blocking.outcome.body)
      << job.outcome.body.size() << " bytes against " << blocking.outcome.body.size();
  EXPECT_EQ(job.outcome.terminated, blocking.outcome.terminated);
  EXPECT_TRUE(job.record == blocking.record)
      << RecordCopyText(job.record) << " against " << RecordCopyText(blocking.record);
  EXPECT_EQ(job.requests, blocking.requests);
  EXPECT_EQ(PlatformOpenSockets(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchJobCaseTest, ::testing::ValuesIn(JobCases),
                         [](const ::testing::TestParamInfo<JobCase>& param) {
                           return string(param.param.name);
                         });

// The table's outcomes are those of a working client: a case that both got wrong alike
// would pass above, so a few are held to what they must give.
TEST_F(FetchJobCaseTest, GivesTheListsAndTheFailuresTheyMustGive) {
  CaseRun blocking;
  CaseRun list;
  RunCase(JobCases[0], &blocking, &list);
  EXPECT_EQ(list.outcome.body, Names) << RecordCopyText(list.record);
  EXPECT_TRUE(list.outcome.terminated);
  EXPECT_EQ(list.record.code, MarkedCode);
  ASSERT_EQ(list.requests.size(), 1u);
  EXPECT_EQ(list.requests[0].rfind("GET /Watchlist/names.txt HTTP/1.0\r\n", 0), 0u);
  CaseRun redirect;
  RunCase(JobCases[6], &blocking, &redirect);
  EXPECT_EQ(redirect.outcome.body, Names) << RecordCopyText(redirect.record);
  ASSERT_EQ(redirect.requests.size(), 2u);
  EXPECT_EQ(redirect.requests[1].rfind("GET /second HTTP/1.0\r\n", 0), 0u);
  CaseRun tooMany;
  RunCase(JobCases[7], &blocking, &tooMany);
  EXPECT_EQ(tooMany.outcome.result, -1);
  EXPECT_EQ(tooMany.record.code, FetchErrorCode::TooManyRedirects);
  EXPECT_EQ(tooMany.record.detail, FetchMaxRedirects);
  CaseRun reset;
  RunCase(JobCases[16], &blocking, &reset);
  EXPECT_EQ(reset.outcome.result, -1);
  EXPECT_EQ(reset.record.source, FetchErrorSource::System);
  EXPECT_EQ(reset.record.reason.compare(0, 6, "recv: "), 0) << reset.record.reason;
}

class FetchJobTest : public FetchFixture {};

// Advances the job at the seam's fixed tick until ready says what the test waits for has
// happened (the server's bytes take their time to arrive), at most 30 s of real time.
template <typename Ready>
bool AdvanceUntil(FetchJob* job, Ready ready) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    // The advance that ends the job may be the one that brought what ready waits for.
    if (AdvanceFetchJob(job, 0) != FetchJobState::Running) return ready();
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Advances the job at the seam's fixed tick until it ends, at most 30 s of real time.
FetchJobState AdvanceToEnd(FetchJob* job) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  FetchJobState state = AdvanceFetchJob(job, 0);
  while (state == FetchJobState::Running && std::chrono::steady_clock::now() <= giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state = AdvanceFetchJob(job, 0);
  }
  return state;
}

int32_t BodyTotal(FetchJob* job) {
  int32_t total = -1;
  return FetchJobBody(job, &total) != nullptr ? total : -1;
}

// A server that answers nothing, or stops in the body: 30 s on the seam's tick without a
// byte fails the job as FetchUrl's wait fails, a millisecond less does not.
TEST_F(FetchJobTest, ThirtySecondsWithoutAByteTimeOutTheHeaderAndTheBody) {
  struct Silence {
    const char* what;
    ConnectionScript script;
    int32_t bodyBefore;  // body bytes sent before the silence; -1: none of the header
    FetchErrorCode code;
  };
  const Silence silences[] = {
      {"header", {ReceiveRequest(), Hold()}, -1, FetchErrorCode::MetadataTimeout},
      {"body",
       {ReceiveRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\nName1\n"), Hold()},
       6,
       FetchErrorCode::DataTimeout},
  };
  for (const Silence& silence : silences) {
    SCOPED_TRACE(silence.what);
    ScriptedServer* server = StartScriptedServer("127.0.0.1", 0, {silence.script});
    ASSERT_NE(server, nullptr);
    PlatformResetSeam();
    const uint32_t start = 5000;
    PlatformSetTick(start);
    MarkRecord();
    FetchJob* job =
        StartFetchJob(LoopbackUrl(ScriptedServerPort(server), "/Watchlist/names.txt").c_str());
    ASSERT_NE(job, nullptr) << RecordText();
    const bool reached = AdvanceUntil(job, [&] {
      return silence.bodyBefore < 0 ? PlatformCallsMade(PlatformCallSend) >= 1
                                    : BodyTotal(job) == silence.bodyBefore;
    });
    EXPECT_TRUE(reached) << RecordText();
    PlatformSetTick(start + 29999);
    EXPECT_EQ(AdvanceFetchJob(job, 0), FetchJobState::Running);
    EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
    PlatformSetTick(start + 30000);
    EXPECT_EQ(AdvanceFetchJob(job, 0), FetchJobState::Failed);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher) << RecordText();
    EXPECT_EQ(FetchError.code, silence.code) << RecordText();
    EXPECT_EQ(FetchError.detail, FetchTimeoutSeconds);
    EXPECT_EQ(PlatformOpenSockets(), 0) << "a failed job holds its socket";
    // What came of the body stays for the caller to take, and give back as it can.
    char* failedBody = TakeFailedFetchJobBody(job);
    EXPECT_EQ(failedBody != nullptr, silence.bodyBefore >= 0);
    PlatformRelease(failedBody);
    int32_t total = -1;
    EXPECT_EQ(FetchJobBody(job, &total), nullptr) << "a body taken twice";
    EXPECT_EQ(TakeFailedFetchJobBody(job), nullptr) << "a body taken twice";
    CloseFetchJob(job);
    StopScriptedServer(server);
    if (HasFailure()) return;
  }
}

// A job closed at each step it can be in gives back every socket and heap block at once.
TEST_F(FetchJobTest, ClosedAtEachStepLeavesNothing) {
  struct Stop {
    const char* what;
    ConnectionScript script;
    int32_t bodyBefore;  // body bytes to wait for; -1: the request alone, -2: nothing
    bool untilDone;
  };
  const Stop stops[] = {
      {"just started", {ReceiveRequest(), Hold()}, -2, false},
      {"in the header", {ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n"), Hold()}, -1, false},
      {"in the body",
       {ReceiveRequest(), Send("HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\nName1\n"), Hold()},
       6,
       false},
      {"done, the body not taken", Respond(Ok), 18, true},
  };
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.what);
    ScriptedServer* server = StartScriptedServer("127.0.0.1", 0, {stop.script});
    ASSERT_NE(server, nullptr);
    FetchJob* job =
        StartFetchJob(LoopbackUrl(ScriptedServerPort(server), "/Watchlist/names.txt").c_str());
    ASSERT_NE(job, nullptr) << RecordText();
    EXPECT_GT(PlatformLiveHeapBlocks(), blocksBefore);
    if (stop.bodyBefore > -2) {
      EXPECT_TRUE(AdvanceUntil(job, [&] {
        return stop.bodyBefore < 0 ? ScriptedServerRequests(server).size() == 1
                                   : BodyTotal(job) == stop.bodyBefore;
      }));
    }
    if (stop.untilDone) {
      EXPECT_EQ(AdvanceToEnd(job), FetchJobState::Done) << RecordText();
      int32_t total = -1;
      EXPECT_NE(FetchJobBody(job, &total), nullptr);
      EXPECT_EQ(total, 18);
      EXPECT_EQ(PlatformOpenSockets(), 0) << "a job done holds its socket";
    } else {
      EXPECT_EQ(PlatformOpenSockets(), 1);
    }
    CloseFetchJob(job);
    EXPECT_EQ(PlatformOpenSockets(), 0);
    EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
    StopScriptedServer(server);
    if (HasFailure()) return;
  }
  CloseFetchJob(nullptr);
}

}  // namespace
