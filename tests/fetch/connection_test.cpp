// OpenConnection: the port rule, the text it only reads, resolution and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fetch/connection.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_hosts.h"

namespace {

using std::string;

class ConnectionTest : public FetchFixture {
 protected:
  void TearDown() override {
    StopScriptedServer(server);
    FetchFixture::TearDown();
  }
  // Connects with host text and gives what the text became.
  string Connect(const string& text, bool* connected) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    PlatformSocket socket = OpenConnection(copy.data(), 0);
    *connected = socket != PlatformInvalidSocket;
    PlatformCloseSocket(socket);
    return copy.data();
  }
  ScriptedServer* server = nullptr;
};

struct PortCase {
  const char* name;
  string text;
};

TEST_F(ConnectionTest, PortWrittenInAnyFormReachesTheListener) {
  server = StartScriptedServer("127.0.0.1", 0, {});
  ASSERT_NE(server, nullptr);
  const uint32_t port = ScriptedServerPort(server);
  const string p = std::to_string(port);
  ResolveNameTo("a", {"127.0.0.1"});
  const PortCase cases[] = {
      {"plain", "127.0.0.1:" + p},
      {"space before the digits", "127.0.0.1: " + p},
      {"trailing junk", "127.0.0.1:" + p + "x"},
      {"plus sign", "127.0.0.1:+" + p},
      {"2^16 above", "127.0.0.1:" + std::to_string(port + 65536)},
      {"negative, low bits", "127.0.0.1:-" + std::to_string(65536 - port)},
      {"only the first colon splits", "a:" + p + ":2"},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t before = ScriptedServerConnections(server);
    bool connected = false;
    // The text is read, never cut.
    EXPECT_EQ(Connect(c.text, &connected), c.text);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(WaitForFinishedConnections(server, before + 1, 5000));
  }
  // The name is resolved without its port, and only the first colon splits.
  std::vector<string> names = LookedUpNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "a");
  for (const string& name : names) EXPECT_EQ(name.find(':'), string::npos) << name;
}

TEST_F(ConnectionTest, PortZeroIsRefused) {
  for (const char* text : {"127.0.0.1:", "127.0.0.1:abc"}) {
    SCOPED_TRACE(text);
    MarkRecord();
    bool connected = true;
    EXPECT_EQ(Connect(text, &connected), text);
    EXPECT_FALSE(connected);
    EXPECT_EQ(FetchError.source, FetchErrorSource::System);
    EXPECT_EQ(FetchError.code, MarkedCode);
  }
}

// Port 80 needs a privileged bind; a listener on a loopback address of its own keeps the
// test clear of any web server on the machine.
TEST_F(ConnectionTest, NoPortMeansEightyAndATextKeepsItsPortForTheNextCall) {
  string failure;
  TestSocket listener = ListenOn("127.0.0.80", 80, &failure);
  if (listener == NoTestSocket && failure.find("ermission") != string::npos) {
    GTEST_SKIP() << "not allowed to listen on port 80 here: " << failure;
  }
  ASSERT_NE(listener, NoTestSocket) << failure;
  server = StartScriptedServerOn(listener, {{Close()}});
  ASSERT_NE(server, nullptr);
  ResolveNameTo("web", {"127.0.0.80"});
  bool connected = false;
  EXPECT_EQ(Connect("web", &connected), "web");
  EXPECT_TRUE(connected);
  // Nothing listens on 81: a second call on the same text tries 81 again, not 80.
  std::vector<char> text = {'w', 'e', 'b', ':', '8', '1', '\0'};
  PlatformSocket first = OpenConnection(text.data(), 0);
  EXPECT_EQ(first, PlatformInvalidSocket);
  PlatformSocket second = OpenConnection(text.data(), 0);
  EXPECT_EQ(second, PlatformInvalidSocket);
  PlatformCloseSocket(first);
  PlatformCloseSocket(second);
  EXPECT_STREQ(text.data(), "web:81");
  EXPECT_TRUE(WaitForFinishedConnections(server, 1, 5000));
  EXPECT_EQ(ScriptedServerConnections(server), 1);
}

TEST_F(ConnectionTest, UnresolvedNameCreatesNoSocketAndSetsOnlyTheSource) {
  MarkRecord();
  bool connected = true;
  Connect("no-such-host.invalid:81", &connected);
  EXPECT_FALSE(connected);
  EXPECT_EQ(FetchError.source, FetchErrorSource::Resolver);
  EXPECT_EQ(FetchError.code, MarkedCode);
  EXPECT_EQ(FetchError.detail, MarkedDetail);
  EXPECT_EQ(PlatformCallsMade(PlatformCallSocket), 0u);
}

}  // namespace
