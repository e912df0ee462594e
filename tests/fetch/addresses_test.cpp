// Hosts with several addresses: 127.0.0.1, .2 and .3 through the resolver seam, with
// refusing, silent and failing listeners, and the positions the retries start from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch/connection.h"
#include "fetch/fetch.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_hosts.h"

namespace {

using std::string;

const string Ok = "HTTP/1.0 200 OK\r\n\r\n";
// The header ends early: the attempt fails and the next address is tried.
const ConnectionScript CutOff = {ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n"), Close()};

struct Listener {
  const char* address;
  bool listens;  // false: refuses
  std::vector<ConnectionScript> scripts;
};

struct AddressCase {
  const char* name;
  std::vector<Listener> listeners;  // .1, .2, .3, in the resolver's order
  int32_t firstHeaderWaitTimesOut;  // 0: none; n: the first wait of the nth connection
  int32_t result;
  string body;
  std::vector<int32_t> connections;  // accepted by each listening address
  FetchErrorSource source;
  FetchErrorCode code;
};

class AddressesTest : public FetchFixture {
 protected:
  void TearDown() override {
    for (ScriptedServer* server : servers) StopScriptedServer(server);
    FetchFixture::TearDown();
  }
  // Takes one port free on every address; a listening address serves its scripts there,
  // a refusing one lets the port go again. Gives the port, 0 (with a failure) when none
  // was found; servers holds them in address order (null for a refusing one).
  uint16_t StartListeners(const std::vector<Listener>& listeners) {
    std::vector<std::string> addresses;
    for (const Listener& listener : listeners) addresses.push_back(listener.address);
    PortListeners ports;
    std::string failure;
    if (!ListenOnOnePort(addresses, &ports, &failure)) {
      ADD_FAILURE() << failure;
      return 0;
    }
    bool started = true;
    for (size_t i = 0; i < listeners.size(); ++i) {
      ScriptedServer* server = nullptr;
      if (listeners[i].listens) {
        server = StartScriptedServerOn(ports.sockets[i], listeners[i].scripts);
        ports.sockets[i] = NoTestSocket;
        started = started && server != nullptr;
      }
      servers.push_back(server);
    }
    const uint16_t port = ports.port;
    CloseListeners(&ports);
    return started ? port : 0;
  }
  std::vector<ScriptedServer*> servers;
};

// Counts connects so a hook can make the first header wait of the nth connection time out.
struct TimeoutPlan {
  int32_t connection;
  uint32_t waitsBefore;
};
TimeoutPlan Plan;
PlatformFault TimeOutFirstWaitOf(PlatformCallKind kind, uint32_t ordinal, void*) {
  if (kind == PlatformCallConnect && static_cast<int32_t>(ordinal) == Plan.connection) {
    Plan.waitsBefore = PlatformCallsMade(PlatformCallWait);
  }
  if (kind == PlatformCallWait && Plan.waitsBefore != UINT32_MAX &&
      ordinal == Plan.waitsBefore + 1) {
    return PlatformFaultTimeout;
  }
  return PlatformFaultNone;
}

TEST_F(AddressesTest, AttemptsMoveOnFromTheIndexOfTheFailedOne) {
  const AddressCase cases[] = {
      {"first refuses, second serves",
       {{"127.0.0.1", false, {}},
        {"127.0.0.2", true, {Respond(Ok + "two")}},
        {"127.0.0.3", true, {}}},
       0,
       3,
       "two",
       {0, 1, 0},
       FetchErrorSource::System,
       MarkedCode},
      {"first refuses, second fails once: the retry starts at the second again",
       {{"127.0.0.1", false, {}},
        {"127.0.0.2", true, {CutOff, Respond(Ok + "again")}},
        {"127.0.0.3", true, {Respond(Ok + "three")}}},
       0,
       5,
       "again",
       {0, 2, 0},
       FetchErrorSource::System,
       MarkedCode},
      {"second fails twice: the third serves",
       {{"127.0.0.1", false, {}},
        {"127.0.0.2", true, {CutOff, CutOff}},
        {"127.0.0.3", true, {Respond(Ok + "three")}}},
       0,
       5,
       "three",
       {0, 2, 1},
       FetchErrorSource::System,
       MarkedCode},
      {"every attempt fails",
       {{"127.0.0.1", true, {CutOff}},
        {"127.0.0.2", true, {CutOff}},
        {"127.0.0.3", true, {CutOff}}},
       0,
       -1,
       "",
       {1, 1, 1},
       FetchErrorSource::System,
       MarkedCode},
      {"first is silent until the header wait times out",
       {{"127.0.0.1", true, {{ReceiveRequest(), Hold()}}},
        {"127.0.0.2", true, {Respond(Ok + "two")}},
        {"127.0.0.3", true, {}}},
       1,
       3,
       "two",
       {1, 1, 0},
       FetchErrorSource::Fetcher,
       FetchErrorCode::MetadataTimeout},
      // Each retry walks on from its index, so every one of them reaches the last address.
      {"only the last listens, and fails each time",
       {{"127.0.0.1", false, {}},
        {"127.0.0.2", false, {}},
        {"127.0.0.3", true, {CutOff, CutOff, CutOff}}},
       0,
       -1,
       "",
       {0, 0, 3},
       FetchErrorSource::System,
       MarkedCode},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = StartListeners(c.listeners);
    ASSERT_NE(port, 0);
    ResolveNameTo("multi", {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    Plan = {c.firstHeaderWaitTimesOut, UINT32_MAX};
    PlatformSetFaultHook(TimeOutFirstWaitOf, nullptr);
    MarkRecord();
    FetchOutcome outcome = FetchToString("multi:" + std::to_string(port) + "/list");
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_EQ(FetchError.source, c.source) << RecordText();
    EXPECT_EQ(FetchError.code, c.code) << RecordText();
    // A connection the client gave up on without a byte from the server (the injected
    // timeout) may still wait to be accepted when the fetch returns.
    std::vector<int32_t> accepted;
    for (size_t i = 0; i < servers.size(); ++i) {
      if (servers[i] != nullptr && c.connections[i] > 0) {
        EXPECT_TRUE(WaitForFinishedConnections(servers[i], c.connections[i], 5000));
      }
      accepted.push_back(servers[i] != nullptr ? ScriptedServerConnections(servers[i]) : 0);
    }
    EXPECT_EQ(accepted, c.connections);
    for (ScriptedServer* server : servers) StopScriptedServer(server);
    servers.clear();
    PlatformResetSeam();
  }
}

TEST_F(AddressesTest, SingleSilentAddressEndsWithTheHeaderTimeout) {
  servers.push_back(StartScriptedServer("127.0.0.1", 0, {{ReceiveRequest(), Hold()}}));
  ASSERT_NE(servers[0], nullptr);
  PlatformFailCall(PlatformCallWait, 1, PlatformFaultTimeout);
  MarkRecord();
  EXPECT_EQ(FetchToString(LoopbackUrl(ScriptedServerPort(servers[0]), "/")).result, -1);
  EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
  EXPECT_EQ(FetchError.code, FetchErrorCode::MetadataTimeout);
  EXPECT_EQ(FetchError.detail, 30);
  // The second attempt found no address at index 1: it resolved again and connected nowhere.
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve), 2u);
  EXPECT_EQ(PlatformCallsMade(PlatformCallConnect), 1u);
}

struct IndexCase {
  int32_t firstAddress;
  bool connects;
  std::vector<int32_t> connections;
};

TEST_F(AddressesTest, FirstAddressIndexSkipsTheAddressesBeforeIt) {
  const IndexCase cases[] = {
      {0, true, {1, 0, 0}},  {1, true, {0, 1, 0}},   {2, true, {0, 0, 1}},
      {3, false, {0, 0, 0}}, {64, false, {0, 0, 0}},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.firstAddress);
    const uint16_t port = StartListeners({{"127.0.0.1", true, {{Close()}}},
                                          {"127.0.0.2", true, {{Close()}}},
                                          {"127.0.0.3", true, {{Close()}}}});
    ASSERT_NE(port, 0);
    ResolveNameTo("multi", {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    MarkRecord();
    string text = "multi:" + std::to_string(port);
    PlatformSocket socket = OpenConnection(&text[0], c.firstAddress);
    EXPECT_EQ(socket != PlatformInvalidSocket, c.connects);
    PlatformCloseSocket(socket);
    // Past the last address the record keeps what the caller met before.
    if (!c.connects) {
      EXPECT_EQ(FetchError.code, MarkedCode);
      EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
    }
    for (size_t i = 0; i < servers.size(); ++i) {
      if (c.connections[i] > 0) {
        EXPECT_TRUE(WaitForFinishedConnections(servers[i], 1, 5000));
      }
      EXPECT_EQ(ScriptedServerConnections(servers[i]), c.connections[i]) << "address " << i + 1;
    }
    for (ScriptedServer* server : servers) StopScriptedServer(server);
    servers.clear();
  }
}

TEST_F(AddressesTest, RefusedFirstAddressLeavesSystemAfterTheSecondConnects) {
  const uint16_t port =
      StartListeners({{"127.0.0.1", false, {}}, {"127.0.0.2", true, {{Close()}}}});
  ASSERT_NE(port, 0);
  ResolveNameTo("pair", {"127.0.0.1", "127.0.0.2"});
  MarkRecord();
  string text = "pair:" + std::to_string(port);
  PlatformSocket socket = OpenConnection(&text[0], 0);
  EXPECT_NE(socket, PlatformInvalidSocket);
  EXPECT_EQ(FetchError.source, FetchErrorSource::System);
  EXPECT_EQ(PlatformOpenSockets(), 1);
  PlatformCloseSocket(socket);
}

}  // namespace
