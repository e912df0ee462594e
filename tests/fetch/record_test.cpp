// The failure record over a sequence of fetches in one process, and its rendering.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

// Checks the global FetchError in two ways. Fetches against a scripted server, an unresolvable
// name or a refused port show which fields a failure writes and which it leaves from earlier
// fetches; records assigned by hand, with no fetch at all, show how DescribeFetchError turns
// source, code and detail into text. The name functions are checked on their own, inside and
// outside their ranges. A test that starts a server keeps it in the fixture, so that TearDown
// stops it even when an assertion ends the test early.
class RecordTest : public FetchFixture {
 protected:
  void TearDown() override {
    // Null when the test started no server or has already stopped its own.
    StopScriptedServer(server);
    FetchFixture::TearDown();
  }
  ScriptedServer* server = nullptr;
};

// One fetch and the whole record expected after it, including fields that the fetch itself does
// not write.
struct Step {
  const char* name;
  string response;     // served on the step's connection
  bool timeOutHeader;  // the first header wait times out instead
  string url;          // empty: the server's URL
  int32_t result;
  FetchErrorSource source;
  FetchErrorCode code;
  int32_t detail;
};

TEST_F(RecordTest, EachFailureOverwritesOnlyItsFieldsAndSuccessNone) {
  // The fixture has to hand over a fresh record, whatever tests ran earlier in the process.
  EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
  EXPECT_EQ(FetchError.code, FetchErrorCode::Success);
  EXPECT_EQ(FetchError.detail, 0);
  // The rows depend on their order, as each one inherits the record of the row before. The 404
  // leaves StatusCodeRejected and 404, which the resolver's failure keeps while it changes the
  // source. The timeout then writes 30, which the missing status code leaves in place, and the 302
  // replaces it. Marking the record between steps, or moving a row, would change the expected
  // values.
  const Step steps[] = {
      {"404", "HTTP/1.0 404 Not Found\r\n\r\n", false, "", -1, FetchErrorSource::Fetcher,
       FetchErrorCode::StatusCodeRejected, 404},
      {"success keeps it", "HTTP/1.0 200 OK\r\n\r\nlist", false, "", 4, FetchErrorSource::Fetcher,
       FetchErrorCode::StatusCodeRejected, 404},
      {"resolver changes only the source", "", false, "no-such-host.invalid/x", -1,
       FetchErrorSource::Resolver, FetchErrorCode::StatusCodeRejected, 404},
      {"header timeout", "", true, "", -1, FetchErrorSource::Fetcher,
       FetchErrorCode::MetadataTimeout, 30},
      {"no HTTP/ keeps the detail", "SPDY 200\r\n\r\n", false, "", -1, FetchErrorSource::Fetcher,
       FetchErrorCode::StatusCodeMissing, 30},
      {"302 without Location", "HTTP/1.0 302 Found\r\n\r\n", false, "", -1,
       FetchErrorSource::Fetcher, FetchErrorCode::RedirectWithoutLocation, 302},
      {"refused connection", "", false, "127.0.0.1:1/x", -1, FetchErrorSource::System,
       FetchErrorCode::RedirectWithoutLocation, 302},
      {"success after a system failure", "HTTP/1.0 200 OK\r\n\r\n", false, "", 0,
       FetchErrorSource::System, FetchErrorCode::RedirectWithoutLocation, 302},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Every step gets its own server, even one whose url leads elsewhere. The timeout step's
    // script takes the request and sends no response, so no header can arrive before the fault.
    server = StartScriptedServer(
        "127.0.0.1", 0,
        {step.timeOutHeader ? ConnectionScript{ReceiveRequest(), Hold()} : Respond(step.response)});
    ASSERT_NE(server, nullptr);
    PlatformResetSeam();
    // Armed only after the seam is reset, and for this step alone; ordinal 1 is the first wait of
    // the fetch, the one for the header.
    if (step.timeOutHeader) PlatformFailCall(PlatformCallWait, 1, PlatformFaultTimeout);
    string url = step.url.empty() ? LoopbackUrl(ScriptedServerPort(server), "/") : step.url;
    EXPECT_EQ(FetchToString(url).result, step.result);
    EXPECT_EQ(FetchError.source, step.source) << RecordText();
    EXPECT_EQ(FetchError.code, step.code) << RecordText();
    EXPECT_EQ(FetchError.detail, step.detail) << RecordText();
    StopScriptedServer(server);
    // Cleared so that TearDown does not stop the same server a second time.
    server = nullptr;
  }
}

struct TextCase {
  FetchErrorSource source;
  FetchErrorCode code;
  int32_t detail;
  const char* text;
};

TEST_F(RecordTest, RenderingPutsTheDetailInPlaceOfPercentD) {
  // A detail of 5 stands in the rows whose message has no place for a number, so a detail printed
  // there by mistake would show up. The -404 checks that the sign is kept.
  const TextCase cases[] = {
      {FetchErrorSource::Fetcher, FetchErrorCode::Success, 5, "Success"},
      {FetchErrorSource::Fetcher, FetchErrorCode::InternalError, 5,
       "Internal Error. What the hell?!"},
      {FetchErrorSource::Fetcher, FetchErrorCode::NullUrl, 5, "Got NULL url"},
      {FetchErrorSource::Fetcher, FetchErrorCode::MetadataTimeout, 30,
       "Timed out, no metadata for 30 seconds"},
      {FetchErrorSource::Fetcher, FetchErrorCode::DataTimeout, 30,
       "Timed out, no data for 30 seconds"},
      {FetchErrorSource::Fetcher, FetchErrorCode::StatusCodeMissing, 5,
       "Couldn't find return code in HTTP response"},
      {FetchErrorSource::Fetcher, FetchErrorCode::StatusCodeUnparsable, 5,
       "Couldn't convert return code in HTTP response"},
      {FetchErrorSource::Fetcher, FetchErrorCode::StatusCodeRejected, -404,
       "Request returned a status code of -404"},
      {FetchErrorSource::Fetcher, FetchErrorCode::ContentLengthUnparsable, 5,
       "Couldn't convert Content-Length to integer"},
      {FetchErrorSource::Fetcher, FetchErrorCode::NetworkError, 5,
       "Network error (description unavailable)"},
      {FetchErrorSource::Fetcher, FetchErrorCode::RedirectWithoutLocation, 304,
       "Status code of 304 but no Location: field"},
      {FetchErrorSource::Fetcher, FetchErrorCode::TooManyRedirects, 3,
       "Followed the maximum number of redirects (3)"},
  };
  // Each row is also held against the message table: an entry contains %d exactly when its
  // rendered text differs from it. Success passes through unchanged, while the 30 of a timeout
  // takes the place of %d.
  for (const TextCase& c : cases) {
    FetchError = {c.source, c.code, c.detail};
    char text[256];
    // The returned length leaves out the terminating null, as strlen does.
    EXPECT_EQ(DescribeFetchError(text, sizeof text), std::strlen(c.text));
    EXPECT_STREQ(text, c.text);
    // The table itself holds the texts the record's codes stand for.
    EXPECT_EQ(string(FetchErrorMessages[static_cast<int32_t>(c.code)]).find("%d") != string::npos,
              string(c.text) != FetchErrorMessages[static_cast<int32_t>(c.code)]);
  }
}

TEST_F(RecordTest, SystemAndResolverTextsCarryTheReasonOfTheirOwnFailure) {
  server = StartScriptedServer("127.0.0.1", 0, {{Reset()}});
  ASSERT_NE(server, nullptr);
  MarkRecord();
  // Port 1 on loopback is expected to have no listener, so the system refuses the connection and
  // its words must reach the text.
  EXPECT_EQ(FetchToString("127.0.0.1:1/").result, -1);
  char text[256];
  // Rendered before the next fetch, whose failure brings a reason of its own.
  DescribeFetchError(text, sizeof text);
  EXPECT_NE(string(text).find("refused"), string::npos) << text;

  EXPECT_EQ(FetchToString("no-such-host.invalid/").result, -1);
  DescribeFetchError(text, sizeof text);
  // The earlier refusal must be gone: a text built from a stale reason would still contain it.
  EXPECT_EQ(string(text).find("refused"), string::npos) << text;
  EXPECT_NE(string(text).find("resolve"), string::npos) << text;

  // A later platform failure that the record does not stand for leaves the text alone.
  PlatformSocket socket = PlatformOpenStreamSocket(-1);
  EXPECT_EQ(socket, PlatformInvalidSocket);
  // A second buffer, because text still holds the rendering to compare with.
  char again[256];
  DescribeFetchError(again, sizeof again);
  EXPECT_STREQ(again, text);
}

TEST_F(RecordTest, RenderingIsCutToTheBufferAndSaysHowLongItWas) {
  FetchError = {FetchErrorSource::Fetcher, FetchErrorCode::StatusCodeRejected, 404};
  // Room for 9 characters and the terminating null, so the text is cut to "Request r" while the
  // call still returns the full 37. A result not below the buffer's size thus tells the caller
  // that the text was cut.
  char text[10];
  const string whole = "Request returned a status code of 404";
  EXPECT_EQ(DescribeFetchError(text, sizeof text), whole.size());
  EXPECT_STREQ(text, whole.substr(0, 9).c_str());
}

TEST_F(RecordTest, NamesOfTheRecordsValues) {
  EXPECT_STREQ(FetchErrorSourceName(FetchErrorSource::Resolver), "Resolver");
  EXPECT_STREQ(FetchErrorCodeName(FetchErrorCode::ContentLengthUnparsable),
               "ContentLengthUnparsable");
  // The codes run from 0 to 11, so 12 is the first number past them; the -1 below tests the other
  // end of the range for sources.
  EXPECT_STREQ(FetchErrorCodeName(static_cast<FetchErrorCode>(12)), "Unknown");
  EXPECT_STREQ(FetchErrorSourceName(static_cast<FetchErrorSource>(-1)), "Unknown");
}

// Every number with the name that watchlist-fetch prints for it, as operators read them.
TEST_F(RecordTest, EveryNumberHasItsName) {
  // The position in each array is the number under test: System must be 1 and StatusCodeRejected
  // 7. Reordering the enumerators, or inserting one in the middle, fails here even if every name
  // is still right.
  const char* const sources[] = {"Fetcher", "System", "Resolver"};
  const char* const codes[] = {
      "Success",
      "InternalError",
      "NullUrl",
      "MetadataTimeout",
      "DataTimeout",
      "StatusCodeMissing",
      "StatusCodeUnparsable",
      "StatusCodeRejected",
      "ContentLengthUnparsable",
      "NetworkError",
      "RedirectWithoutLocation",
      "TooManyRedirects",
  };
  // Fatal, because the loops below use 3 and 12 as bounds: an added value stops the test here
  // until its name is listed and the bounds are raised.
  ASSERT_EQ(FetchErrorSourceCount, 3);
  ASSERT_EQ(FetchErrorCodeCount, 12);
  for (int32_t number = 0; number < 3; ++number) {
    EXPECT_STREQ(FetchErrorSourceName(static_cast<FetchErrorSource>(number)), sources[number]);
  }
  for (int32_t number = 0; number < 12; ++number) {
    EXPECT_STREQ(FetchErrorCodeName(static_cast<FetchErrorCode>(number)), codes[number]);
  }
  // The first number past the sources, the upper end that the test above leaves out.
  EXPECT_STREQ(FetchErrorSourceName(static_cast<FetchErrorSource>(3)), "Unknown");
}

}  // namespace
