// The client against a real web server: nginx from Debian serving a list, permanent
// redirects in both Location forms, and a missing file; the download in steps beside it.
#include <gtest/gtest.h>

#include <string>

#include "fetch/fetch.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/fetch_job_run.h"
#include "tests/support/nginx_server.h"

namespace {

using std::string;

// Starts an nginx for each test, with two redirect rules and a list that SetUp writes into its
// tree, and fetches from it over loopback. One test checks results, bodies and the failure record
// against a table; the other makes each download twice, blocking and as a job, and compares the
// outcomes. The record is marked before a fetch so that an untouched field can be told from a
// written one.
const string List = "Name1\nName2\nName With Spaces\n";

class NginxTest : public FetchFixture {
 protected:
  void SetUp() override {
    FetchFixture::SetUp();
    string failure;
    // By default nginx expands the path of a return into a full URL; absolute_redirect off keeps
    // the bare path, so the two rules give one Location of each form.
    nginx = StartNginx(
        "location = /old/names.txt { return 301 /Watchlist/names.txt; }\n"
        "    location = /relative/names.txt { absolute_redirect off; return 301 "
        "/Watchlist/names.txt; }",
        &failure);
    ASSERT_NE(nginx, nullptr) << failure;
    ASSERT_TRUE(WriteNginxFile(nginx, "Watchlist/names.txt", List));
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so nginx can be null here.
    StopNginx(nginx);
    FetchFixture::TearDown();
  }
  string Url(const string& path) const {
    return "127.0.0.1:" + std::to_string(NginxPort(nginx)) + path;
  }
  NginxServer* nginx = nullptr;
};

struct NginxCase {
  const char* path;
  int32_t result;
  string body;
  FetchErrorCode code;
  int32_t detail;
};

TEST_F(NginxTest, ServesTheListRedirectsAndRefusesWhatIsMissing) {
  // A followed redirect ends like a direct fetch, with the 29 bytes of List and the marks still in
  // the record; the 404 gives -1 and replaces code and detail.
  const NginxCase cases[] = {
      {"/Watchlist/names.txt", static_cast<int32_t>(List.size()), List, MarkedCode, MarkedDetail},
      {"/old/names.txt", static_cast<int32_t>(List.size()), List, MarkedCode, MarkedDetail},
      {"/relative/names.txt", static_cast<int32_t>(List.size()), List, MarkedCode, MarkedDetail},
      {"/Watchlist/missing.txt", -1, "", FetchErrorCode::StatusCodeRejected, 404},
  };
  for (const NginxCase& c : cases) {
    SCOPED_TRACE(c.path);
    MarkRecord();
    FetchOutcome outcome = FetchToString(Url(c.path));
    EXPECT_EQ(outcome.result, c.result) << RecordText();
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
    EXPECT_EQ(FetchError.code, c.code);
    EXPECT_EQ(FetchError.detail, c.detail);
  }
}

// The download in steps gives what FetchUrl gives from the same nginx, a list of a few MB
// that comes in many receives among them.
TEST_F(NginxTest, AJobGivesWhatFetchUrlGives) {
  string large;
  // Lines of 6 to 11 bytes, 3,188,890 bytes together.
  for (int32_t name = 0; name < 300000; ++name) large += "Name" + std::to_string(name) + "\n";
  ASSERT_TRUE(WriteNginxFile(nginx, "Watchlist/large.txt", large));
  const char* const paths[] = {"/Watchlist/names.txt", "/old/names.txt", "/relative/names.txt",
                               "/Watchlist/missing.txt", "/Watchlist/large.txt"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    MarkRecord();
    const FetchOutcome blocking = FetchToString(Url(path));
    const RecordCopy blockingRecord = CopyOfRecord();
    MarkRecord();
    const FetchOutcome job = FetchWithJob(Url(path));
    const RecordCopy jobRecord = CopyOfRecord();
    EXPECT_EQ(job.result, blocking.result) << RecordCopyText(jobRecord);
    // EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(job.body == blocking.body);
    EXPECT_EQ(job.terminated, blocking.terminated);
    EXPECT_TRUE(jobRecord == blockingRecord)
        << RecordCopyText(jobRecord) << " against " << RecordCopyText(blockingRecord);
  }
  // The loop shows only that both ways agree; this compares the job's body with the file itself.
  MarkRecord();
  EXPECT_TRUE(FetchWithJob(Url("/Watchlist/large.txt")).body == large) << RecordText();
}

}  // namespace
