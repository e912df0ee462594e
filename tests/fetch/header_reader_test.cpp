// The header reader on a real connection: where it stops, the cut of its text, and that
// it leaves every byte after the empty line in the socket.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fetch/connection.h"
#include "fetch/header_reader.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using std::string;

struct HeaderCase {
  const char* name;
  // Counted in full by result, the empty line included.
  string header;  // sent first
  string rest;    // sent right behind it, in the same send
  int32_t result;
  // What the buffer holds as a C string, so it ends at the first NUL even when more bytes were
  // read.
  string text;
};

// Everything still in the socket, until the server closes.
string ReceiveRest(PlatformSocket socket) {
  // An orderly close, a reset and a wait that gives anything but 1 all end the loop alike, with
  // the bytes gathered so far.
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

// The kept text is the count less three bytes: 19 read leaves 16, which for CR LF CR LF keeps one
// CR, while 17 read up to LF LF also loses the last letter of the line. With only two bytes read
// the text is empty. A CR between two line feeds does not reset their count; any other byte does.
TEST_F(HeaderReaderTest, StopsAtTheEmptyLineOrTheLimitAndCutsThreeBytes) {
  const string noBlank(1100, 'a');
  const HeaderCase cases[] = {
      {"CR LF CR LF", "HTTP/1.0 200 OK\r\n\r\n", "body", 19, "HTTP/1.0 200 OK\r"},
      {"LF LF", "HTTP/1.0 200 OK\n\n", "body", 17, "HTTP/1.0 200 O"},
      {"LF LF after a field", "HTTP/1.0 200 OK\nContent-Length: 10\n\n", "body", 36,
       "HTTP/1.0 200 OK\nContent-Length: 1"},
      {"LF LF alone", "\n\n", "", 2, ""},
      {"LF CR LF", "X\n\r\n", "rest", 4, "X"},
      {"CR LF LF", "X\r\n\n", "rest", 4, "X"},
      {"a byte between line feeds resets the count", "X\nY\n\n", "", 5, "X\n"},
      {"NUL inside", string("A\0B\r\n\r\n", 7), "", 7, "A"},
      {"limit without an empty line", noBlank.substr(0, 1024), noBlank.substr(1024), 1024,
       noBlank.substr(0, 1021)},
      {"limit reached by a long header with its empty line after it",
       "HTTP/1.0 200 OK\r\nX: " + string(1004, 'x'), string(6, 'x') + "\r\n\r\nbody", 1024,
       "HTTP/1.0 200 OK\r\nX: " + string(1001, 'x')},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both parts go out in one send, so bytes past the empty line may already be waiting while the
    // header is read; a reader that received in larger blocks would swallow them and ReceiveRest
    // would come up short.
    ScriptedServer* server =
        StartScriptedServer("127.0.0.1", 0, {{Send(c.header + c.rest), Close()}});
    ASSERT_NE(server, nullptr);
    PlatformSocket socket = ConnectTo(server);
    ASSERT_NE(socket, PlatformInvalidSocket);
    char header[FetchHeaderLimit];
    // Filled with a byte other than zero, so the terminator the comparison relies on must come
    // from the reader.
    std::memset(header, '#', sizeof header);
    MarkRecord();
    EXPECT_EQ(ReadResponseHeader(socket, header), c.result);
    EXPECT_EQ(string(header), c.text);
    EXPECT_EQ(ReceiveRest(socket), c.rest);
    EXPECT_EQ(FetchError.code, MarkedCode);
    PlatformCloseSocket(socket);
    StopScriptedServer(server);
  }
}

struct CutOffCase {
  const char* name;
  ConnectionScript script;
};

// Even an orderly close counts as a failure here and sets the source to System, while code and
// detail keep their marks. In "line feeds apart" the Y between the two line feeds keeps them from
// ending the header.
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
    EXPECT_EQ(ReadResponseHeader(socket, header), -1);
    EXPECT_EQ(FetchError.source, FetchErrorSource::System);
    EXPECT_EQ(FetchError.code, MarkedCode);
    EXPECT_EQ(FetchError.detail, MarkedDetail);
    PlatformCloseSocket(socket);
    StopScriptedServer(server);
  }
}

}  // namespace
