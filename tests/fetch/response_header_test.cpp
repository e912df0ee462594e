// The header reader on a real connection: where it stops, the cut of its text, and that
// it leaves every byte after the empty line in the socket; and the readers over a stream
// of another transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fetch/connection.h"
#include "fetch/response_body.h"
#include "fetch/response_header.h"
#include "tests/common/case_name.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

struct HeaderCase {
  const char* what;
  string header;  // sent first
  string rest;    // sent right behind it, in the same send
  int32_t result;
  string text;
};

// Everything still in the socket, until the server closes.
string ReceiveRest(PlatformSocket socket) {
  string rest;
  char buffer[4096];
  for (;;) {
    if (PlatformWaitReadable(socket, 5) != 1) break;
    int32_t count = PlatformReceive(socket, buffer, sizeof buffer);
    if (count <= 0) break;
    rest.append(buffer, static_cast<size_t>(count));
  }
  return rest;
}

// A connection from the client to the server, through the client's own connect.
PlatformSocket ConnectTo(const ScriptedServer* server) {
  char host[64];
  std::snprintf(host, sizeof host, "127.0.0.1:%u", ScriptedServerPort(server));
  return OpenConnection(host, 0);
}

class HeaderReaderTest : public FetchFixture {};

class HeaderCutTest : public HeaderReaderTest, public ::testing::WithParamInterface<HeaderCase> {};

std::vector<HeaderCase> HeaderCases() {
  const string noBlank(1100, 'a');
  return {
      {"CrLfCrLf", "HTTP/1.0 200 OK\r\n\r\n", "body", 19, "HTTP/1.0 200 OK\r"},
      {"LfLf", "HTTP/1.0 200 OK\n\n", "body", 17, "HTTP/1.0 200 O"},
      {"LfLfAfterAField", "HTTP/1.0 200 OK\nContent-Length: 10\n\n", "body", 36,
       "HTTP/1.0 200 OK\nContent-Length: 1"},
      {"LfLfAlone", "\n\n", "", 2, ""},
      {"LfCrLf", "X\n\r\n", "rest", 4, "X"},
      {"CrLfLf", "X\r\n\n", "rest", 4, "X"},
      {"AByteBetweenLineFeedsResetsTheCount", "X\nY\n\n", "", 5, "X\n"},
      {"NulInside", string("A\0B\r\n\r\n", 7), "", 7, "A"},
      {"LimitWithoutAnEmptyLine", noBlank.substr(0, 1024), noBlank.substr(1024), 1024,
       noBlank.substr(0, 1021)},
      {"LimitReachedByALongHeaderWithItsEmptyLineAfterIt",
       "HTTP/1.0 200 OK\r\nX: " + string(1004, 'x'), string(6, 'x') + "\r\n\r\nbody", 1024,
       "HTTP/1.0 200 OK\r\nX: " + string(1001, 'x')},
  };
}

TEST_P(HeaderCutTest, StopsAtTheEmptyLineOrTheLimitAndCutsThreeBytes) {
  const HeaderCase& c = GetParam();
  ScriptedServer* server =
      StartScriptedServer("127.0.0.1", 0, {{Send(c.header + c.rest), Close()}});
  ASSERT_NE(server, nullptr);
  PlatformSocket socket = ConnectTo(server);
  ASSERT_NE(socket, PlatformInvalidSocket);
  char header[FetchHeaderLimit];
  std::memset(header, '#', sizeof header);
  MarkRecord();
  FetchStream stream = PlainStream(socket);
  EXPECT_EQ(ReadResponseHeader(&stream, header), c.result);
  EXPECT_EQ(string(header), c.text);
  EXPECT_EQ(ReceiveRest(socket), c.rest);
  EXPECT_EQ(FetchError.code, MarkedCode);
  CloseStream(&stream);
  StopScriptedServer(server);
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderCutTest, ::testing::ValuesIn(HeaderCases()),
                         CaseNameOfWhat());

struct CutOffCase {
  const char* name;
  ConnectionScript script;
};

TEST_F(HeaderReaderTest, AnEndBeforeTheEmptyLineIsAFailure) {
  const CutOffCase cases[] = {
      {"close after a line", {Send("HTTP/1.0 200 OK\r\n"), Close()}},
      {"close at once", {Close()}},
      {"line feeds apart", {Send("X\nY\n"), Close()}},
      {"reset", {Send("HTTP/1.0 200"), Pause(50), Reset()}},
  };
  for (const CutOffCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer* server = StartScriptedServer("127.0.0.1", 0, {c.script});
    ASSERT_NE(server, nullptr);
    PlatformSocket socket = ConnectTo(server);
    ASSERT_NE(socket, PlatformInvalidSocket);
    char header[FetchHeaderLimit];
    MarkRecord();
    FetchStream stream = PlainStream(socket);
    EXPECT_EQ(ReadResponseHeader(&stream, header), -1);
    EXPECT_EQ(FetchError.source, FetchErrorSource::System);
    EXPECT_EQ(FetchError.code, MarkedCode);
    EXPECT_EQ(FetchError.detail, MarkedDetail);
    PlatformCloseSocket(socket);
    StopScriptedServer(server);
  }
}

// A transport of its own under the stream: bytes handed out from memory, each call noted
// ('w' wait, 'r' receive, 'c' close, 'f' a failure recorded), so the readers are seen to go through
// the stream alone.
struct MemoryStream {
  FetchStream stream;  // first, so that the calls find the rest
  string bytes;
  size_t at;
  string calls;
};

MemoryStream* Of(FetchStream* stream) { return reinterpret_cast<MemoryStream*>(stream); }

int32_t MemorySend(FetchStream* stream, const char*, int32_t length) {
  Of(stream)->calls += 's';
  return length;
}

int32_t MemoryWait(FetchStream* stream, int32_t) {
  Of(stream)->calls += 'w';
  return 1;
}

int32_t MemoryReceive(FetchStream* stream, char* bytes, int32_t room) {
  MemoryStream* memory = Of(stream);
  memory->calls += 'r';
  const size_t count = std::min(static_cast<size_t>(room), memory->bytes.size() - memory->at);
  std::memcpy(bytes, memory->bytes.data() + memory->at, count);
  memory->at += count;
  return static_cast<int32_t>(count);
}

void MemoryClose(FetchStream* stream) { Of(stream)->calls += 'c'; }

void MemoryRecordFailure(FetchStream* stream) { Of(stream)->calls += 'f'; }

const FetchStreamCalls MemoryCalls = {MemorySend, MemoryWait, MemoryReceive, MemoryClose,
                                      MemoryRecordFailure};

TEST_F(HeaderReaderTest, AnotherTransportIsReadThroughItsOwnCalls) {
  MemoryStream memory = {
      {&MemoryCalls, PlatformInvalidSocket}, "HTTP/1.0 200 OK\r\n\r\nbody", 0, ""};
  char header[FetchHeaderLimit];
  ASSERT_EQ(ReadResponseHeader(&memory.stream, header), 19);
  EXPECT_EQ(string(header), "HTTP/1.0 200 OK\r");
  string perByte;
  for (int32_t index = 0; index < 19; ++index) perByte += "wr";
  EXPECT_EQ(memory.calls, perByte);

  memory.calls.clear();
  char* body = nullptr;
  ASSERT_EQ(ReadBody(&memory.stream, FetchDefaultReceiveSize, &body), 4);
  EXPECT_STREQ(body, "body");
  PlatformRelease(body);
  EXPECT_EQ(memory.calls, "wrwr");

  CloseStream(&memory.stream);
  EXPECT_EQ(memory.calls, "wrwrc");
  EXPECT_FALSE(StreamIsOpen(&memory.stream));
}

}  // namespace
