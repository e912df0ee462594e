// FetchUrl against the scripted server: status codes, Content-Length forms, bodies,
// header cuts, NUL bytes and the progress hook; each kept reading is a case of its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

// FetchResponse leaves its server running in the member for TearDown to stop. A test that calls it
// more than once must stop the server and set the pointer to null after each call, or the next
// call overwrites the pointer and the earlier server is never stopped.
class ResponseTest : public FetchFixture {
 protected:
  void TearDown() override {
    StopScriptedServer(server);
    FetchFixture::TearDown();
  }
  // Serves response once and fetches it.
  FetchOutcome FetchResponse(const string& response) {
    server = StartScriptedServer("127.0.0.1", 0, {Respond(response)});
    EXPECT_NE(server, nullptr);
    // The EXPECT above does not leave the function, so the null pointer must be caught here. The
    // result -2 differs from the -1 of a failed fetch, so a test that expects a failure cannot
    // pass because its server did not start.
    if (server == nullptr) return FetchOutcome{-2, false, "", false};
    return FetchToString(LoopbackUrl(ScriptedServerPort(server), "/list"));
  }
  ScriptedServer* server = nullptr;
};

// Kept outside the fixture because the hook receives two numbers and nothing that could lead it to
// a test object. It outlives each test, so a test clears it before fetching.
std::vector<std::pair<int32_t, int32_t>> ProgressCalls;
void NoteProgress(int32_t received, int32_t total) { ProgressCalls.push_back({received, total}); }

// A fixture per table: each case serves its response once and runs by its own name.
struct StatusCase {
  const char* what;
  const char* header;
  bool succeeds;
  FetchErrorCode code;  // when it fails
  int32_t detail;       // when it fails; MarkedDetail when the failure keeps it
};

class StatusCodeTest : public ResponseTest, public ::testing::WithParamInterface<StatusCase> {};

// The version is searched for in the whole text in its exact case, and the number is read after
// the next space, even when that space lies in a later line: "HTTP/1.0" followed by
// "Content-Length: 12" gives status 12. Codes 300, 304 and 307 take the redirect path and fail
// here for want of a Location, while 308 is rejected like 404. 4294967496 is 2^32 + 200, so a
// reader that wrapped would take it for 200 and succeed.
const StatusCase StatusCases[] = {
    {"BelowTwoHundredIsRejected", "HTTP/1.0 199 Early\r\n\r\n", false,
     FetchErrorCode::StatusCodeRejected, 199},
    {"OkGivesTheBody", "HTTP/1.0 200 OK\r\n\r\n", true, FetchErrorCode::Success, 0},
    {"TwoNinetyNineGivesTheBody", "HTTP/1.1 299 Odd\r\n\r\n", true, FetchErrorCode::Success, 0},
    {"MultipleChoicesIsARedirect", "HTTP/1.0 300 Choices\r\n\r\n", false,
     FetchErrorCode::RedirectWithoutLocation, 300},
    {"NotModifiedIsARedirect", "HTTP/1.0 304 Not Modified\r\n\r\n", false,
     FetchErrorCode::RedirectWithoutLocation, 304},
    {"TemporaryRedirectIsARedirect", "HTTP/1.0 307 Temporary\r\n\r\n", false,
     FetchErrorCode::RedirectWithoutLocation, 307},
    {"PermanentRedirectIsRefused", "HTTP/1.0 308 Permanent\r\n\r\n", false,
     FetchErrorCode::StatusCodeRejected, 308},
    {"NotFoundIsRejected", "HTTP/1.0 404 Not Found\r\n\r\n", false,
     FetchErrorCode::StatusCodeRejected, 404},
    {"ServerErrorIsRejected", "HTTP/1.0 500 Oops\r\n\r\n", false,
     FetchErrorCode::StatusCodeRejected, 500},
    {"TwoSpacesBeforeTheCode", "HTTP/1.0  200 Two spaces\r\n\r\n", true, FetchErrorCode::Success,
     0},
    {"SignedCode", "HTTP/1.0 +201 Signed\r\n\r\n", true, FetchErrorCode::Success, 0},
    {"SpaceSearchRunsIntoTheNextLine", "HTTP/1.0\r\nContent-Length: 12\r\n\r\n", false,
     FetchErrorCode::StatusCodeRejected, 12},
    {"NoNumberAfterTheNextSpace", "HTTP/1.0\r\nX:\tY\r\n\r\n", false,
     FetchErrorCode::StatusCodeUnparsable, MarkedDetail},
    {"WordForACode", "HTTP/1.0 OK\r\n\r\n", false, FetchErrorCode::StatusCodeUnparsable,
     MarkedDetail},
    {"LoneSign", "HTTP/1.0 - 200\r\n\r\n", false, FetchErrorCode::StatusCodeUnparsable,
     MarkedDetail},
    {"NoHttpVersion", "ICY 200 OK\r\n\r\n", false, FetchErrorCode::StatusCodeMissing, MarkedDetail},
    {"LowerCaseVersionIsNoStatus", "http/1.0 200 OK\r\n\r\n", false,
     FetchErrorCode::StatusCodeMissing, MarkedDetail},
    {"VersionFoundInsideAnotherLine", "X: HTTP/1.0 203\r\n\r\n", true, FetchErrorCode::Success, 0},
    // Numbers past the 32-bit range saturate instead of wrapping.
    {"LargeCodeSaturates", "HTTP/1.0 99999999999 Big\r\n\r\n", false,
     FetchErrorCode::StatusCodeRejected, INT32_MAX},
    {"CodePastThirtyTwoBitsSaturatesNotWraps", "HTTP/1.0 4294967496 Wraps to 200\r\n\r\n", false,
     FetchErrorCode::StatusCodeRejected, INT32_MAX},
    {"NegativeCodeSaturates", "HTTP/1.0 -99999999999 Small\r\n\r\n", false,
     FetchErrorCode::StatusCodeRejected, INT32_MIN},
};

TEST_P(StatusCodeTest, IsCheckedAsTheResponseGivesIt) {
  const StatusCase& c = GetParam();
  MarkRecord();
  // Every case sends the same 4 bytes behind its header, so a failing status shows that a body
  // which did arrive is not handed out.
  FetchOutcome outcome = FetchResponse(string(c.header) + "body");
  if (c.succeeds) {
    EXPECT_EQ(outcome.result, 4);
    EXPECT_EQ(outcome.body, "body");
    EXPECT_EQ(FetchError.code, MarkedCode) << "success wrote the record: " << RecordText();
    EXPECT_EQ(FetchError.detail, MarkedDetail);
  } else {
    EXPECT_EQ(outcome.result, -1);
    EXPECT_FALSE(outcome.bodyGiven);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
    EXPECT_EQ(FetchError.code, c.code) << RecordText();
    // The detail is the status when a number was read. Without one, the field keeps its mark.
    EXPECT_EQ(FetchError.detail, c.detail);
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusCodeTest, ::testing::ValuesIn(StatusCases),
                         CaseNameOfWhat());

struct LengthCase {
  const char* what;
  const char* field;    // the Content-Length line, without its line end
  int32_t receiveSize;  // the receive size it must give
};

// Runs the table below through one test body, each row under its own name.
class ReceiveSizeTest : public ResponseTest, public ::testing::WithParamInterface<LengthCase> {};

// The number is read from one position past the colon, on the assumption of a space there, so
// "Content-Length:123" loses its first digit and gives 23. Two spellings of the name are known,
// and either is found inside a longer name too. A length of -1 counts as none and gives the
// default size.
const LengthCase LengthCases[] = {
    {"ExactName", "Content-Length: 123", 123},
    {"ReadFromOnePastTheColon", "Content-Length:123", 23},
    {"SpacesAfterTheColon", "Content-Length:   123", 123},
    {"SecondSpelling", "Content-length: 123", 123},
    {"OtherCaseIsNoField", "content-length: 123", FetchDefaultReceiveSize},
    {"UpperCaseIsNoField", "CONTENT-LENGTH: 123", FetchDefaultReceiveSize},
    {"MinusOneIsNone", "Content-Length: -1", FetchDefaultReceiveSize},
    {"FoundInsideAnotherField", "X-Content-Length: 50", 50},
    {"ShorterThanTheBody", "Content-Length: 7", 7},
    {"LongerThanTheBody", "Content-Length: 5000", 5000},
};

// The receive size shows in the receives: the body is sent at once, so every receive but
// the last takes a whole receive size.
TEST_P(ReceiveSizeTest, ContentLengthSetsTheReceiveSizeOnly) {
  const LengthCase& c = GetParam();
  // 300 bytes lie between the sizes in the table: more than 7, 23, 50 and 123, so those need
  // several receives, and fewer than 5000.
  const string body(300, 'b');
  FetchProgressHook = NoteProgress;
  ProgressCalls.clear();
  MarkRecord();
  FetchOutcome outcome = FetchResponse("HTTP/1.0 200 OK\r\n" + string(c.field) + "\r\n\r\n" + body);
  // The result is 300 whatever length was announced, because the body ends when the server closes.
  ASSERT_EQ(outcome.result, 300);
  EXPECT_EQ(outcome.body, body);
  EXPECT_TRUE(outcome.terminated);
  EXPECT_EQ(FetchError.code, MarkedCode);
  ASSERT_FALSE(ProgressCalls.empty());
  // With a size of 23 the first receive brings 23 bytes; with 5000 it brings the 300 there are.
  EXPECT_EQ(ProgressCalls.front().first, std::min<int32_t>(c.receiveSize, 300));
  // An upper bound and no exact size, since the last piece may be shorter: 300 bytes in receives
  // of 123 leave 54.
  for (const auto& call : ProgressCalls) EXPECT_LE(call.first, c.receiveSize);
  // The closing call has 0 new bytes and the full total.
  EXPECT_EQ(ProgressCalls.back(), std::make_pair(0, 300));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReceiveSizeTest, ::testing::ValuesIn(LengthCases),
                         CaseNameOfWhat());

// The table has no detail because every case must leave that field as marked.
struct FailingLengthCase {
  const char* header;
  FetchErrorSource source;
  FetchErrorCode code;
};

TEST_F(ResponseTest, UnusableContentLengthFailsCleanly) {
  // Two kinds of failure: text without a number is the fetcher's own error with its own code,
  // while a number below -1 is reported as a system failure that leaves the code marked. -1 itself
  // is no failure and gives the default size.
  const FailingLengthCase cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n", FetchErrorSource::Fetcher,
       FetchErrorCode::ContentLengthUnparsable},
      {"HTTP/1.0 200 OK\r\nContent-Length:\r\n\r\n", FetchErrorSource::Fetcher,
       FetchErrorCode::ContentLengthUnparsable},
      // The cut leaves the text ending right at the colon.
      {"HTTP/1.0 200 OK\r\nContent-Length:x\n\n", FetchErrorSource::Fetcher,
       FetchErrorCode::ContentLengthUnparsable},
      // Sizes below -1 are no sizes.
      {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", FetchErrorSource::System, MarkedCode},
      {"HTTP/1.0 200 OK\r\nContent-Length: -99999999999\r\n\r\n", FetchErrorSource::System,
       MarkedCode},
  };
  for (const FailingLengthCase& c : cases) {
    SCOPED_TRACE(c.header);
    MarkRecord();
    FetchOutcome outcome = FetchResponse(string(c.header) + "x");
    // Stopped in the loop because the next call of FetchResponse overwrites the pointer.
    StopScriptedServer(server);
    server = nullptr;
    EXPECT_EQ(outcome.result, -1);
    EXPECT_FALSE(outcome.bodyGiven);
    EXPECT_EQ(FetchError.source, c.source) << RecordText();
    EXPECT_EQ(FetchError.code, c.code) << RecordText();
    EXPECT_EQ(FetchError.detail, MarkedDetail);
  }
}

struct BodyCase {
  const char* what;
  // Strings with a length of their own, since a response or body here may contain NUL bytes.
  string response;
  string body;  // expected
};

class BodyTest : public ResponseTest, public ::testing::WithParamInterface<BodyCase> {};

// The announced length neither cuts nor extends the body: 12 bytes come through although 5 were
// announced, and 5 although 100 were. A length of 0 is the exception, giving an empty body even
// though bytes follow. In the header with a NUL, the Content-Length behind it is past the end of
// the text and is not seen.
std::vector<BodyCase> BodyCases() {
  const string big(300000, 'z');
  // The length 6 is given because the literal would otherwise end at its first NUL.
  const string withNul("a\0b\0\0c", 6);
  return {
      {"LongerThanAnnounced", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n0123456789ab",
       "0123456789ab"},
      {"ShorterThanAnnounced", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", "short"},
      {"NoContentLengthSeveralReceives", "HTTP/1.0 200 OK\r\n\r\n" + big, big},
      {"Empty", "HTTP/1.0 200 OK\r\n\r\n", ""},
      {"AnnouncedEmptySentAnyway", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nignored", ""},
      {"NulBytesInTheBody", "HTTP/1.0 200 OK\r\n\r\n" + withNul, withNul},
      {"NulByteInTheHeaderEndsItsText",
       "HTTP/1.0 200 OK\r\nX: a" + string(1, '\0') + "Content-Length: 2\r\n\r\nbody", "body"},
      {"BareLineFeeds", "HTTP/1.0 200 OK\nServer: t\n\nlf body", "lf body"},
  };
}

TEST_P(BodyTest, IsEverythingUntilTheServerCloses) {
  const BodyCase& c = GetParam();
  MarkRecord();
  FetchOutcome outcome = FetchResponse(c.response);
  // The size is counted in bytes and not up to a NUL, so the body "a\0b\0\0c" must give 6.
  EXPECT_EQ(outcome.result, static_cast<int32_t>(c.body.size()));
  EXPECT_EQ(outcome.body, c.body);
  EXPECT_TRUE(outcome.terminated);
  EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyTest, ::testing::ValuesIn(BodyCases()), CaseNameOfWhat());

struct AnnouncedCase {
  const char* length;  // as sent
  size_t bodyBytes;
  size_t mostAsked;  // the largest heap request the fetch may make
};

// The buffer follows the bytes that have come, with room for the next receive: an
// announced length is address space to reserve, never memory taken before the bytes
// arrive, so a false one costs nothing and a true one needs no room for twice the list.
TEST_F(ResponseTest, TheBufferFollowsTheBytesThatCameNotTheAnnouncedLength) {
  const size_t mega = size_t{1} << 20;
  // Four false lengths bring 10 bytes and may ask for little more than 4 MB; two of them are
  // beyond the 32-bit range. 14680064 is exactly 14 MB, the true length, with 64 KB to spare.
  // 10485760 is 10 MB while 14 MB arrive, so the body outgrows what was announced. The last case
  // receives 1 MB in pieces of 1000.
  const AnnouncedCase cases[] = {
      {"2000000000", 10, 10 + 4 * mega},
      {"2147483647", 10, 10 + 4 * mega},
      {"4294967295", 10, 10 + 4 * mega},
      {"99999999999", 10, 10 + 4 * mega},
      {"14680064", 14 * mega, 14 * mega + 64 * 1024},
      {"10485760", 14 * mega, 14 * mega + 4 * mega},
      {"1000", mega, mega + 1000},
  };
  for (const AnnouncedCase& c : cases) {
    SCOPED_TRACE(c.length);
    // Clears the largest request seen so far, so the check at the end of the round measures this
    // fetch alone.
    PlatformResetSeam();
    const string body(c.bodyBytes, 'n');
    FetchOutcome outcome =
        FetchResponse(string("HTTP/1.0 200 OK\r\nContent-Length: ") + c.length + "\r\n\r\n" + body);
    StopScriptedServer(server);
    server = nullptr;
    EXPECT_EQ(outcome.result, static_cast<int32_t>(c.bodyBytes));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(outcome.body == body);
    EXPECT_LE(PlatformLargestHeapRequest(), c.mostAsked);
  }
}

TEST_F(ResponseTest, HeaderBeyondItsLimitArrivesAsTheStartOfTheBody) {
  // 27 bytes before the filler, 1100 of filler, 4 of line ends and 8 of body make 1139. The header
  // reader stops after 1024 without an error, so the remaining 115 bytes, starting with 103 of
  // filler, become the body.
  const string response = "HTTP/1.0 200 OK\r\nX-Filler: " + string(1100, 'f') + "\r\n\r\nthe body";
  FetchOutcome outcome = FetchResponse(response);
  EXPECT_EQ(outcome.result, static_cast<int32_t>(response.size() - 1024));
  EXPECT_EQ(outcome.body, response.substr(1024));
}

TEST_F(ResponseTest, WithoutOutTheBodyIsReadAndReleased) {
  server = StartScriptedServer("127.0.0.1", 0, {Respond("HTTP/1.0 200 OK\r\n\r\n0123456789")});
  ASSERT_NE(server, nullptr);
  FetchProgressHook = NoteProgress;
  ProgressCalls.clear();
  // A null out pointer is allowed, and the result is still the length of the body.
  EXPECT_EQ(FetchUrl(LoopbackUrl(ScriptedServerPort(server), "/").c_str(), nullptr), 10);
  EXPECT_EQ(ProgressCalls.back(), std::make_pair(0, 10));
}

struct ProgressCase {
  const char* name;
  string body;
  std::vector<std::pair<int32_t, int32_t>> calls;
};

TEST_F(ResponseTest, ProgressHookFollowsEveryReceive) {
  // Each pair is the bytes of one receive and the total so far. The end of the stream is reported
  // too, so even an empty body gives one call, with 0 and 0.
  const ProgressCase cases[] = {
      {"ten bytes at once", "0123456789", {{10, 10}, {0, 10}}},
      {"empty body", "", {{0, 0}}},
  };
  FetchProgressHook = NoteProgress;
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is compared whole, so calls left from the round before would make it differ.
    ProgressCalls.clear();
    FetchOutcome outcome = FetchResponse("HTTP/1.0 200 OK\r\n\r\n" + c.body);
    StopScriptedServer(server);
    server = nullptr;
    EXPECT_EQ(outcome.result, static_cast<int32_t>(c.body.size()));
    EXPECT_EQ(ProgressCalls, c.calls);
  }
}

TEST_F(ResponseTest, ProgressHookSeesPiecesSentApart) {
  // The script is written out to put a pause between two sends, so the pieces arrive in separate
  // receives. "first" travels with the header and is still reported as 5 bytes, because the header
  // reader leaves it in the socket.
  server = StartScriptedServer("127.0.0.1", 0,
                               {{ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n\r\nfirst"), Pause(200),
                                 Send("second"), Close()}});
  ASSERT_NE(server, nullptr);
  FetchProgressHook = NoteProgress;
  ProgressCalls.clear();
  FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/"));
  EXPECT_EQ(outcome.body, "firstsecond");
  // 5 bytes, then 6 more for a total of 11, then the end.
  std::vector<std::pair<int32_t, int32_t>> expected = {{5, 5}, {6, 11}, {0, 11}};
  EXPECT_EQ(ProgressCalls, expected);
}

TEST_F(ResponseTest, CloseBeforeTheHeaderEndsIsAFailureNotAResponse) {
  MarkRecord();
  // One line end follows the last field and the empty line is absent, so the server closes while
  // the header is still being read.
  FetchOutcome outcome = FetchResponse("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n");
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(FetchError.source, FetchErrorSource::System);
  EXPECT_EQ(FetchError.code, MarkedCode);
  // The code stays marked, so the text of the record is what tells this failure from other system
  // failures.
  EXPECT_NE(RecordText().find("closed"), string::npos) << RecordText();
}

// No server is started: the null URL is refused with a code of its own, and the caller's pointer
// stays as it was.
TEST_F(ResponseTest, NullUrlIsRefused) {
  char* body = nullptr;
  EXPECT_EQ(FetchUrl(nullptr, &body), -1);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
  EXPECT_EQ(FetchError.code, FetchErrorCode::NullUrl);
}

}  // namespace
