// The trace hook: every request line as sent and every header line as received, per pass,
// with the same bytes on the wire and the same result as a fetch without a hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

// Each test points FetchTraceHook at NoteLine, fetches from a scripted server, and compares what
// NoteLine appended to the global Traced with an expected list. Sent, Got and Cut build the
// expected entries, and RequestLines gives the five that open a pass. Entries match only when both
// event and bytes agree, so line endings count. Traced must be empty before a fetch, or older
// lines shift the indexes.
struct TracedLine {
  FetchTraceEvent event;
  string bytes;
  bool operator==(const TracedLine& other) const {
    return event == other.event && bytes == other.bytes;
  }
};

// Global because the hook's arguments include no context that could carry a vector.
std::vector<TracedLine> Traced;

// Copies by length into an owned string, so an entry needs neither the buffer after the call nor a
// terminating null.
void NoteLine(FetchTraceEvent event, const char* bytes, int32_t length) {
  Traced.push_back({event, string(bytes, static_cast<size_t>(length))});
}

void PrintTo(const TracedLine& line, std::ostream* out) {
  *out << static_cast<int>(line.event) << ":" << ::testing::PrintToString(line.bytes);
}

TracedLine Sent(const string& bytes) { return {FetchTraceEvent::RequestLine, bytes}; }
TracedLine Got(const string& bytes) { return {FetchTraceEvent::HeaderLine, bytes}; }
TracedLine Cut(const string& bytes) { return {FetchTraceEvent::HeaderCut, bytes}; }

// In wire order, blank line included: the redirect test joins these entries and compares them with
// the raw request.
std::vector<TracedLine> RequestLines(const string& path, const string& host) {
  return {Sent("GET " + path + " HTTP/1.0\r\n"), Sent("Host: " + host + "\r\n"),
          Sent("User-Agent: HTTP Fetcher/HTTP/1.0\r\n"), Sent("Connection: Close\r\n"),
          Sent("\r\n")};
}

class TraceTest : public FetchFixture {
 protected:
  void SetUp() override {
    FetchFixture::SetUp();
    Traced.clear();
  }
  void TearDown() override {
    StopScriptedServer(server);
    FetchFixture::TearDown();
  }

  // Set back to null when a test stops its server itself, so TearDown does not stop the same one
  // twice.
  ScriptedServer* server = nullptr;
};

TEST_F(TraceTest, ARedirectShowsBothPassesInOrder) {
  server = StartScriptedServer("127.0.0.1", 0,
                               {Respond("HTTP/1.0 302 Found\r\nLocation: /new\r\n\r\n"),
                                Respond("HTTP/1.1 200 OK\nContent-Length: 4\nServer: x\n\nlist")});
  ASSERT_NE(server, nullptr);
  const string host = "127.0.0.1:" + std::to_string(ScriptedServerPort(server));
  FetchTraceHook = NoteLine;
  FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/old"));
  EXPECT_EQ(outcome.result, 4);
  EXPECT_EQ(outcome.body, "list");

  // Expected are 5 request lines, 3 header lines, 5 request lines and 4 header lines. The second
  // response ends its lines in a bare newline, which the trace must keep.
  std::vector<TracedLine> wanted = RequestLines("/old", host);
  for (const char* line : {"HTTP/1.0 302 Found\r\n", "Location: /new\r\n", "\r\n"}) {
    wanted.push_back(Got(line));
  }
  for (const TracedLine& line : RequestLines("/new", host)) wanted.push_back(line);
  for (const char* line : {"HTTP/1.1 200 OK\n", "Content-Length: 4\n", "Server: x\n", "\n"}) {
    wanted.push_back(Got(line));
  }
  EXPECT_EQ(Traced, wanted);
  // The hook changes nothing on the wire.
  std::vector<string> requests = ScriptedServerRequests(server);
  ASSERT_EQ(requests.size(), 2u);
  string first;
  for (size_t index = 0; index < 5; ++index) first += wanted[index].bytes;
  EXPECT_EQ(requests[0], first);
}

TEST_F(TraceTest, AHeaderOverTheLimitEndsInACutAndTheRestStaysBody) {
  // 1,100 bytes of header: the reader stops at 1024 in the middle of the padding line.
  const string padding = "X-Padding: " + string(1100 - 17 - 11 - 4, 'p') + "\r\n";
  const string header = "HTTP/1.0 200 OK\r\n" + padding + "\r\n";
  ASSERT_EQ(header.size(), 1100u);
  // The hooked round comes last: Traced is emptied at the top of each round, and the checks after
  // the loop read what the last one left.
  for (int hooked = 0; hooked < 2; ++hooked) {
    Traced.clear();
    server = StartScriptedServer("127.0.0.1", 0, {Respond(header + "Name1\n")});
    ASSERT_NE(server, nullptr);
    FetchTraceHook = hooked != 0 ? NoteLine : nullptr;
    FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/"));
    FetchTraceHook = nullptr;
    // Whether traced or not, the header's rest and its empty line arrive as body.
    EXPECT_EQ(outcome.body, header.substr(1024) + "Name1\n");
    StopScriptedServer(server);
    server = nullptr;
  }
  ASSERT_EQ(Traced.size(), 5u + 2u);
  EXPECT_EQ(Traced[5], Got("HTTP/1.0 200 OK\r\n"));
  // The limit leaves 1024 - 17 = 1007 bytes of the padding line: the 11-byte name and 996 of its
  // 1068 letters. The other 72 letters and two line ends, 76 bytes, begin the body.
  EXPECT_EQ(Traced[6], Cut(padding.substr(0, 1024 - 17)));
}

TEST_F(TraceTest, AHeaderEndingExactlyAtTheLimitIsNoCut) {
  const string first = "HTTP/1.0 200 OK\r\n";
  // 17 + (11 + 992 + 2) + 2 = 1024, so the empty line's newline is the last byte within the limit.
  const string padding = "X-Padding: " + string(1024 - first.size() - 2 - 11 - 2, 'p') + "\r\n";
  const string header = first + padding + "\r\n";
  ASSERT_EQ(header.size(), 1024u);
  server = StartScriptedServer("127.0.0.1", 0, {Respond(header + "body")});
  ASSERT_NE(server, nullptr);
  FetchTraceHook = NoteLine;
  FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/"));
  EXPECT_EQ(outcome.body, "body");
  ASSERT_EQ(Traced.size(), 5u + 3u);
  EXPECT_EQ(Traced.back(), Got("\r\n"));
}

TEST_F(TraceTest, AFailedHeaderReadShowsTheLinesThatCame) {
  server = StartScriptedServer("127.0.0.1", 0,
                               {{ReceiveRequest(), Send("HTTP/1.0 200 OK\r\nServ"), Close()}});
  ASSERT_NE(server, nullptr);
  const string host = "127.0.0.1:" + std::to_string(ScriptedServerPort(server));
  FetchTraceHook = NoteLine;
  FetchOutcome outcome = FetchToString(LoopbackUrl(ScriptedServerPort(server), "/"));
  EXPECT_EQ(outcome.result, -1);
  std::vector<TracedLine> wanted = RequestLines("/", host);
  // The unfinished "Serv" shows up neither as a header line nor as a cut; comparing the whole
  // lists proves that nothing follows the status line.
  wanted.push_back(Got("HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ(Traced, wanted);
}

}  // namespace
