// Redirects: each on its own connection with its own request, the forms of Location,
// the limit of three, and the failures of a redirect pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "tests/common/case_name.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

// Two server slots let a test redirect from one server to another. A test that needs one server
// leaves the other slot null. Stopping both in TearDown covers a test that an ASSERT ends early,
// before it could stop anything itself.
class RedirectTest : public FetchFixture {
 protected:
  void TearDown() override {
    StopScriptedServer(server);
    StopScriptedServer(other);
    FetchFixture::TearDown();
  }
  string Port() const { return std::to_string(ScriptedServerPort(server)); }
  ScriptedServer* server = nullptr;
  ScriptedServer* other = nullptr;
};

// The announced empty body and the closing empty line make this a complete response to serve as it
// stands. location is written unchanged, so a test can pass a full URL, a host without a scheme or
// a bare path.
string Redirect(int32_t status, const string& location) {
  return "HTTP/1.0 " + std::to_string(status) + " Moved\r\nLocation: " + location +
         "\r\nContent-Length: 0\r\n\r\n";
}

// Spells out the whole request with the default User-Agent line. The tests compare complete
// requests, so a header line added or moved in the fetcher has to be repeated here.
string RequestFor(const string& path, const string& host) {
  return "GET " + path + " HTTP/1.0\r\nHost: " + host +
         "\r\nUser-Agent: HTTP Fetcher/HTTP/1.0\r\nConnection: Close\r\n\r\n";
}

// A listener held until its server starts: the port must be known before the scripts
// that name it.
PortListeners Reserve(const char* address) {
  PortListeners listener;
  string failure;
  // ADD_FAILURE because an ASSERT cannot stand in a function that returns a value. The test runs
  // on after it, so callers check the port against 0 before they use the listener.
  if (!ListenOnOnePort({address}, &listener, &failure)) ADD_FAILURE() << failure;
  return listener;
}

TEST_F(RedirectTest, ThreeRedirectsInEveryLocationFormAreFollowed) {
  PortListeners reserved = Reserve("127.0.0.1");
  ASSERT_NE(reserved.port, 0);
  const string host = "127.0.0.1:" + std::to_string(reserved.port);
  server = StartScriptedServerOn(reserved.sockets[0],
                                 {Respond(Redirect(301, "http://" + host + "/two")),
                                  Respond(Redirect(302, host + "/three")),  // no scheme
                                  Respond(Redirect(307, "/four?x=1")),  // a path on the same server
                                  Respond("HTTP/1.0 200 OK\r\n\r\nthe list")});
  ASSERT_NE(server, nullptr);
  MarkRecord();
  FetchOutcome outcome = FetchToString("http://" + host + "/one");
  // The result counts the final body alone: "the list" is 8 bytes.
  EXPECT_EQ(outcome.result, 8);
  EXPECT_EQ(outcome.body, "the list");
  // A success leaves the record as MarkRecord set it, even after three redirects.
  EXPECT_EQ(FetchError.code, MarkedCode);
  // The Host line stays the same in all four requests: the 307 gives a bare path, which takes its
  // host and port from the pass before it.
  std::vector<string> expected = {RequestFor("/one", host), RequestFor("/two", host),
                                  RequestFor("/three", host), RequestFor("/four?x=1", host)};
  EXPECT_EQ(ScriptedServerRequests(server), expected);
  // One first request and three redirects, the most that are followed, with no connection used
  // twice.
  EXPECT_EQ(ScriptedServerConnections(server), 4);
}

TEST_F(RedirectTest, BarePathKeepsTheHostAndPortOfTheServerThatSentIt) {
  PortListeners reserved = Reserve("127.0.0.2");
  ASSERT_NE(reserved.port, 0);
  const string host = "127.0.0.2:" + std::to_string(reserved.port);
  other = StartScriptedServerOn(reserved.sockets[0], {Respond(Redirect(302, "/moved/here")),
                                                      Respond("HTTP/1.0 200 OK\r\n\r\nhere")});
  ASSERT_NE(other, nullptr);
  FetchOutcome outcome = FetchToString(host + "/start");
  EXPECT_EQ(outcome.body, "here");
  std::vector<string> expected = {RequestFor("/start", host), RequestFor("/moved/here", host)};
  EXPECT_EQ(ScriptedServerRequests(other), expected);
}

TEST_F(RedirectTest, RedirectToAnotherServerUsesItsOwnConnection) {
  // Started before the redirecting server, whose script must contain this one's port.
  other = StartScriptedServer("127.0.0.3", 0, {Respond("HTTP/1.0 200 OK\r\n\r\nelsewhere")});
  ASSERT_NE(other, nullptr);
  const string target = "127.0.0.3:" + std::to_string(ScriptedServerPort(other));
  // The tab and space before the value are skipped and the value ends at the next space, so the
  // request asks for "/x" and "trailing words" is dropped.
  server = StartScriptedServer("127.0.0.1", 0,
                               {Respond("HTTP/1.0 303 See Other\r\nLocation:\t http://" + target +
                                        "/x trailing words\r\n\r\n")});
  ASSERT_NE(server, nullptr);
  FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/"));
  EXPECT_EQ(outcome.body, "elsewhere");
  EXPECT_EQ(ScriptedServerRequests(other), std::vector<string>{RequestFor("/x", target)});
}

// The meaning of detail depends on the code: 3, the limit, for too many redirects, but the status
// 302 when Location is missing.
struct FourthCase {
  const char* name;
  string fourth;
  FetchErrorCode code;
  int32_t detail;
};

TEST_F(RedirectTest, FourthRedirectEndsTheFetch) {
  // The second case shows the order of the checks: a fourth redirect without a Location is
  // reported as such, not as one redirect too many.
  const FourthCase cases[] = {
      {"with a Location", Redirect(301, "/five"), FetchErrorCode::TooManyRedirects, 3},
      {"without a Location", "HTTP/1.0 302 Found\r\n\r\n", FetchErrorCode::RedirectWithoutLocation,
       302},
  };
  for (const FourthCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fifth script would answer a request to "/five". Four connections at the end show that
    // the fetch stopped before asking.
    server = StartScriptedServer(
        "127.0.0.1", 0,
        {Respond(Redirect(301, "/2")), Respond(Redirect(301, "/3")), Respond(Redirect(301, "/4")),
         Respond(c.fourth), Respond("HTTP/1.0 200 OK\r\n\r\nnever")});
    ASSERT_NE(server, nullptr);
    MarkRecord();
    FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/1"));
    EXPECT_EQ(outcome.result, -1);
    EXPECT_FALSE(outcome.bodyGiven);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
    EXPECT_EQ(FetchError.code, c.code);
    EXPECT_EQ(FetchError.detail, c.detail);
    EXPECT_TRUE(WaitForFinishedConnections(server, 4, 5000));
    EXPECT_EQ(ScriptedServerConnections(server), 4);
    // TearDown stops just the server the pointer holds at the end, so each round stops its own.
    // The null keeps TearDown from stopping the last one twice.
    StopScriptedServer(server);
    server = nullptr;
  }
}

struct LocationCase {
  const char* what;
  string header;
  bool follows;
  string path;  // of the second request, when it follows
};

class LocationTest : public RedirectTest, public ::testing::WithParamInterface<LocationCase> {};

// The value is searched for as plain text: "Location:" inside "X-Location:" counts and the first
// hit wins, while another letter case is not found. In the last case the header reader cuts three
// bytes from the end of its text, here "c" and two line feeds, so "/abc" becomes "/ab". With CR LF
// line ends the same cut would leave the value whole.
std::vector<LocationCase> LocationCases() {
  return {
      {"EndsAtASpace", "HTTP/1.0 302 F\r\nLocation: /a b\r\n\r\n", true, "/a"},
      {"WhiteSpaceOnly", "HTTP/1.0 302 F\r\nLocation: \t \r\n\r\n", false, ""},
      {"NameFoundInsideALongerOne", "HTTP/1.0 302 F\r\nX-Location: /x\r\nLocation: /y\r\n\r\n",
       true, "/x"},
      {"ExactCaseOnly", "HTTP/1.0 302 F\r\nlocation: /z\r\n\r\n", false, ""},
      // A bare path stays a path on this server, whatever it holds.
      {"SchemeMarkInsideABarePath", "HTTP/1.0 302 F\r\nLocation: /x?u=a://elsewhere/z\r\n\r\n",
       true, "/x?u=a://elsewhere/z"},
      {"BarePathBeginningWithTwoSlashes", "HTTP/1.0 302 F\r\nLocation: //other/y\r\n\r\n", true,
       "//other/y"},
      {"ValueCutByTheHeadersEnd", "HTTP/1.0 302 F\r\nLocation: /abc\n\n", true, "/ab"},
  };
}

TEST_P(LocationTest, ValueIsTakenAsFoundInTheHeader) {
  const LocationCase& c = GetParam();
  server = StartScriptedServer("127.0.0.1", 0,
                               {Respond(c.header), Respond("HTTP/1.0 200 OK\r\n\r\nok")});
  ASSERT_NE(server, nullptr);
  MarkRecord();
  FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/"));
  if (c.follows) {
    EXPECT_EQ(outcome.body, "ok");
    std::vector<string> requests = ScriptedServerRequests(server);
    // Stops the test before requests[1] is read if no second request came.
    ASSERT_EQ(requests.size(), 2u);
    // The search from position 4 skips the space after "GET", so the cut falls behind the path:
    // "GET /a HTTP/1.0" gives "GET /a".
    EXPECT_EQ(requests[1].substr(0, requests[1].find(' ', 4)), "GET " + c.path);
  } else {
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(FetchError.code, FetchErrorCode::RedirectWithoutLocation);
    EXPECT_EQ(FetchError.detail, 302);
  }
}

INSTANTIATE_TEST_SUITE_P(Locations, LocationTest, ::testing::ValuesIn(LocationCases()),
                         CaseNameOfWhat());

TEST_F(RedirectTest, RedirectPassThatCannotConnectEndsWithTheConnectionFailure) {
  // The redirect names port 1 on the loopback address, where the test expects no listener, so the
  // first pass succeeds and the second fails to connect.
  server = StartScriptedServer("127.0.0.1", 0, {Respond(Redirect(302, "http://127.0.0.1:1/x"))});
  ASSERT_NE(server, nullptr);
  MarkRecord();
  EXPECT_EQ(FetchToString(LoopbackUrl(ScriptedServerPort(server), "/")).result, -1);
  EXPECT_EQ(FetchError.source, FetchErrorSource::System);
  // A system failure changes the source but leaves the code as marked, so no redirect error may
  // appear here.
  EXPECT_EQ(FetchError.code, MarkedCode);
}

}  // namespace
