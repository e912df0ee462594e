// The request: exact bytes composed for each URL form and setting, the growth of the
// working buffer at its boundary, and the bytes a server really receives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "fetch/request.h"
#include "platform/platform_seam.h"
#include "tests/common/case_name.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

const string DefaultAgentLine = "User-Agent: HTTP Fetcher/HTTP/1.0\r\n";
// Includes the empty line that ends the request, so it has to come last in every expected text.
const string ConnectionLines = "Connection: Close\r\n\r\n";

// Holds copies, so the result can be examined after the request buffer is released. When length is
// negative, request and host stay empty; capacity is filled in either way.
struct Composed {
  int32_t length;
  string request;
  string host;
  size_t capacity;
};

// Composes the request for url, starting at capacity.
Composed Compose(const string& url, size_t capacity) {
  // ComposeRequest takes a writable, terminated buffer. Giving it a copy keeps the caller's string
  // intact for further calls with the same URL.
  std::vector<char> copy(url.begin(), url.end());
  copy.push_back('\0');
  char* request = nullptr;
  char* host = nullptr;
  Composed composed{};
  // capacity goes in as the starting size and comes back as the size after any growth. It is this
  // function's own parameter, so the caller sees the new value through the result alone.
  composed.length = ComposeRequest(copy.data(), &capacity, &request, &host);
  composed.capacity = capacity;
  if (composed.length >= 0) {
    composed.request.assign(request, static_cast<size_t>(composed.length));
    EXPECT_EQ(request[composed.length], '\0');
    // Together with the check above, this shows that the length leaves out the terminator and that
    // no NUL lies inside the request.
    EXPECT_EQ(std::strlen(request), static_cast<size_t>(composed.length));
    // Copied before the release below and before the URL copy goes out of scope, so the result
    // does not depend on which memory host points into.
    composed.host = host;
  }
  PlatformRelease(request);
  return composed;
}

class RequestTest : public FetchFixture {};

struct UrlCase {
  const char* what;
  const char* url;
  const char* requestLine;
  const char* host;
};

class UrlFormTest : public RequestTest, public ::testing::WithParamInterface<UrlCase> {};

const UrlCase UrlCases[] = {
    {"Location", "watchlist.example.net/Watchlist/names.txt",
     "GET /Watchlist/names.txt HTTP/1.0\r\n", "watchlist.example.net"},
    {"HostOnly", "example.net", "GET / HTTP/1.0\r\n", "example.net"},
    {"HttpSchemeHostOnly", "http://example.net", "GET / HTTP/1.0\r\n", "example.net"},
    {"RootPath", "example.net/", "GET / HTTP/1.0\r\n", "example.net"},
    {"PortWritten", "http://example.net:81/x", "GET /x HTTP/1.0\r\n", "example.net:81"},
    {"OtherScheme", "gopher://example.net/x", "GET /x HTTP/1.0\r\n", "example.net"},
    {"HttpsSchemeIsPlainHttp", "https://example.net/x", "GET /x HTTP/1.0\r\n", "example.net"},
    {"BarePath", "/bare/path", "GET /bare/path HTTP/1.0\r\n", ""},
    {"SchemeMarkInThePath", "h/p?u=a://b/c", "GET /c HTTP/1.0\r\n", "b"},
    {"PathBytesAsWritten", "h/a b?q=%20&r=\x01#frag", "GET /a b?q=%20&r=\x01#frag HTTP/1.0\r\n",
     "h"},
    {"UserAndPortKeptInTheHost", "user@h:8080/x", "GET /x HTTP/1.0\r\n", "user@h:8080"},
};

TEST_P(UrlFormTest, GivesItsRequestLineAndHost) {
  const UrlCase& c = GetParam();
  Composed composed = Compose(c.url, FetchInitialRequestCapacity);
  EXPECT_EQ(composed.request, string(c.requestLine) + "Host: " + c.host + "\r\n" +
                                  DefaultAgentLine + ConnectionLines);
  EXPECT_EQ(composed.host, c.host);
  // These requests all fit the initial buffer, so a changed capacity would mean needless growth.
  EXPECT_EQ(composed.capacity, FetchInitialRequestCapacity);
}

INSTANTIATE_TEST_SUITE_P(Urls, UrlFormTest, ::testing::ValuesIn(UrlCases), CaseNameOfWhat());

TEST_F(RequestTest, WatchlistLocationIsNinetyNineBytesAndTheHostName) {
  const string host = "lists.corvay.example";
  Composed composed = Compose(host + "/Watchlist/names.txt", FetchInitialRequestCapacity);
  // The 99 bytes are 35 for the request line, 8 for "Host: " and its line end, 35 for the default
  // agent line and 21 for the connection lines with the empty line.
  EXPECT_EQ(composed.length, static_cast<int32_t>(99 + host.size()));
}

// A null agent means the default text, while an empty one still sends the line with nothing after
// the space. hide removes the line whatever agent holds.
struct AgentCase {
  const char* name;
  const char* agent;
  bool hide;
  string line;
};

TEST_F(RequestTest, UserAgentSettingsChooseTheLine) {
  const AgentCase cases[] = {
      {"default", nullptr, false, DefaultAgentLine},
      {"own text", "Corvay/2.1 (test)", false, "User-Agent: Corvay/2.1 (test)\r\n"},
      {"empty text", "", false, "User-Agent: \r\n"},
      {"hidden", nullptr, true, ""},
      {"hidden over own text", "Corvay/2.1", true, ""},
  };
  for (const AgentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are written in every round, so no case depends on what the one before it left.
    FetchUserAgent = c.agent;
    FetchHideUserAgent = c.hide;
    Composed composed = Compose("h/x", FetchInitialRequestCapacity);
    EXPECT_EQ(composed.request, "GET /x HTTP/1.0\r\nHost: h\r\n" + c.line + ConnectionLines);
  }
}

struct GrowthCase {
  const char* name;
  // Counts the leading slash, so it must be at least 1.
  size_t pathLength;
  size_t capacity;  // after the request
};

// Growth adds the allowance and one byte. A path of 1007 has the allowance 1023, equal to the
// room, and 1024 + 1023 + 1 gives 2048. A path of 1006 stays one below; its request line takes 4 +
// 1006 + 11 = 1021 bytes and leaves the room of 2 that the Host line then finds too small.
TEST_F(RequestTest, BufferGrowsWhenTheRoomIsNotAboveTheAllowance) {
  // At capacity 1024 and an empty buffer the room is 1023; a path's allowance is its
  // length + 16.
  const GrowthCase cases[] = {
      // The request line fits without growth; then the Host line's room (2) is below its
      // allowance (1 + 137), so it grows by that allowance and one.
      {"allowance one below the room", 1023 - 16 - 1, 1024 + 138 + 1},
      // Growth before the request line, to twice 1024; the rest fits from there.
      {"allowance equal to the room", 1023 - 16, 2048},
      {"short path", 10, 1024},
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const string path = "/" + string(c.pathLength - 1, 'p');
    Composed composed = Compose("h" + path, FetchInitialRequestCapacity);
    EXPECT_EQ(composed.capacity, c.capacity);
    EXPECT_EQ(composed.request,
              "GET " + path + " HTTP/1.0\r\nHost: h\r\n" + DefaultAgentLine + ConnectionLines);
  }
}

TEST_F(RequestTest, LaterLinesGrowTheBufferByTheirAllowance) {
  // Room is checked before every line: a long host takes its length + 137 more.
  const string host(2000, 'h');
  Composed composed = Compose(host + "/x", FetchInitialRequestCapacity);
  // The request line takes 17 bytes and leaves room for 1006, below the 2137 the Host line asks
  // for, so the capacity becomes 1024 + 2138 = 3162. The remaining lines fit into that.
  EXPECT_EQ(composed.capacity, FetchInitialRequestCapacity + host.size() + 137 + 1);
  EXPECT_EQ(composed.request,
            "GET /x HTTP/1.0\r\nHost: " + host + "\r\n" + DefaultAgentLine + ConnectionLines);
}

TEST_F(RequestTest, CapacityCarriesOverToTheNextPass) {
  size_t capacity = FetchInitialRequestCapacity;
  // The slash comes on top of these 1006 letters, so the path is 1007 long and its allowance
  // equals the room, which is the case that grows to 2048.
  string first = "h/" + string(1023 - 16 - 1, 'p');
  std::vector<char> copy(first.begin(), first.end());
  copy.push_back('\0');
  char* request = nullptr;
  char* host = nullptr;
  ASSERT_GE(ComposeRequest(copy.data(), &capacity, &request, &host), 0);
  PlatformRelease(request);
  EXPECT_EQ(capacity, 2048u);
  // A short second pass keeps the capacity; it never shrinks.
  Composed second = Compose("h/short", capacity);
  EXPECT_EQ(second.capacity, 2048u);
}

TEST_F(RequestTest, HeapFailureAtEachStepLeavesNothingAndSaysSystem) {
  // A long path makes one growth: allocate, grow, shrink.
  const string url = "h/" + string(1100, 'p');
  // A trial run without faults, to learn how many heap calls there are to fail.
  Compose(url, FetchInitialRequestCapacity);
  const uint32_t calls = PlatformCallsMade(PlatformCallHeap);
  // If the number of heap calls changes, this stops the test, since the loop below would no longer
  // match the steps named above.
  ASSERT_EQ(calls, 3u);
  for (uint32_t ordinal = 1; ordinal <= calls; ++ordinal) {
    SCOPED_TRACE(ordinal);
    // The reset starts the count afresh, so ordinal 2 means the second heap call of this one
    // request, the growth.
    PlatformResetSeam();
    PlatformFailCall(PlatformCallHeap, ordinal, PlatformFaultFail);
    MarkRecord();
    Composed composed = Compose(url, FetchInitialRequestCapacity);
    EXPECT_EQ(composed.length, -1);
    EXPECT_EQ(FetchError.source, FetchErrorSource::System);
    // A heap failure sets the source and leaves code and detail as they were marked.
    EXPECT_EQ(FetchError.code, MarkedCode);
    EXPECT_EQ(FetchError.detail, MarkedDetail);
  }
}

// The same forms, as a real server receives them from FetchUrl.
class RequestOnTheWireTest : public FetchFixture {
 protected:
  // Stops the server before the fixture's own tear-down, also when an ASSERT ended the test early.
  void TearDown() override {
    StopScriptedServer(server);
    FetchFixture::TearDown();
  }
  ScriptedServer* server = nullptr;
};

struct WireCase {
  const char* name;
  string url;
  string request;
};

TEST_F(RequestOnTheWireTest, ServerReceivesExactlyTheComposedBytes) {
  // The listener is held from here on: the cases name its port before it serves them.
  PortListeners reserved;
  string failure;
  ASSERT_TRUE(ListenOnOnePort({"127.0.0.1"}, &reserved, &failure)) << failure;
  const string port = std::to_string(reserved.port);
  const string hostPort = "127.0.0.1:" + port;
  // In the query case the text before "://" names port 1. The request arrives at the test server
  // only if the connection, too, uses the host behind the mark.
  const WireCase cases[] = {
      {"watchlist path", hostPort + "/Watchlist/names.txt",
       "GET /Watchlist/names.txt HTTP/1.0\r\nHost: " + hostPort + "\r\n" + DefaultAgentLine +
           ConnectionLines},
      {"no path", "http://" + hostPort,
       "GET / HTTP/1.0\r\nHost: " + hostPort + "\r\n" + DefaultAgentLine + ConnectionLines},
      {"root path", "http://" + hostPort + "/",
       "GET / HTTP/1.0\r\nHost: " + hostPort + "\r\n" + DefaultAgentLine + ConnectionLines},
      {"\"://\" in the query", "127.0.0.1:1/p?u=a://" + hostPort + "/c",
       "GET /c HTTP/1.0\r\nHost: " + hostPort + "\r\n" + DefaultAgentLine + ConnectionLines},
      {"unescaped bytes", hostPort + "/a b?x=1#f",
       "GET /a b?x=1#f HTTP/1.0\r\nHost: " + hostPort + "\r\n" + DefaultAgentLine +
           ConnectionLines},
  };
  // One script for each case, because every fetch opens a connection of its own.
  std::vector<ConnectionScript> scripts;
  for (size_t i = 0; i < std::size(cases); ++i)
    scripts.push_back(Respond("HTTP/1.0 200 OK\r\n\r\n"));
  server = StartScriptedServerOn(reserved.sockets[0], scripts);
  ASSERT_NE(server, nullptr);
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted responses have no body, so a successful fetch returns 0.
    EXPECT_EQ(FetchToString(c.url).result, 0);
  }
  std::vector<string> requests = ScriptedServerRequests(server);
  ASSERT_EQ(requests.size(), std::size(cases));
  // The fetches run one after another, so the requests stand in the order of the cases. The size
  // check above keeps both indexes in range.
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i], cases[i].request) << cases[i].name;
}

TEST_F(RequestOnTheWireTest, SettingsShowInTheRequestSent) {
  server = StartScriptedServer(
      "127.0.0.1", 0, {Respond("HTTP/1.0 200 OK\r\n\r\n"), Respond("HTTP/1.0 200 OK\r\n\r\n")});
  ASSERT_NE(server, nullptr);
  const string url = LoopbackUrl(ScriptedServerPort(server), "/n");
  const string start =
      "GET /n HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(ScriptedServerPort(server)) + "\r\n";
  FetchUserAgent = "Corvay";
  EXPECT_EQ(FetchToString(url).result, 0);
  // The agent text set above stays in place, so the second request shows that hiding wins over it.
  FetchHideUserAgent = true;
  EXPECT_EQ(FetchToString(url).result, 0);
  std::vector<string> requests = ScriptedServerRequests(server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], start + "User-Agent: Corvay\r\n" + ConnectionLines);
  EXPECT_EQ(requests[1], start + ConnectionLines);
}

}  // namespace
