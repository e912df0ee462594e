// The connect that does not wait, on real loopback sockets: to a listener it connects, at
// once or after a while, and leaves the socket blocking again; to a closed port it fails
// with the words the blocking connect gives; to a listener whose backlog is full it stays
// in progress; an injected fault fails each of its two calls without the system's call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "tests/support/test_socket.h"

namespace {

const int32_t InternetFamily = 2;  // AF_INET on both systems
// Long enough for any loopback connect that the listener takes to end, on a busy machine.
const std::chrono::seconds EndedWithin(20);

PlatformSocketAddress LoopbackAddress(uint16_t port) {
  return PlatformSocketAddress{InternetFamily, port, {127, 0, 0, 1}};
}

// What a connect came to: the start's answer and, when it was left in progress, the last
// answer of PlatformFinishConnect before it ended or the time given ran out.
struct ConnectEnd {
  int32_t start;
  int32_t finish;
  int32_t finishCalls;
  std::string failure;  // PlatformLastFailureText after a -1
};

// Starts the connect and asks for its end every millisecond until it ends or patience runs
// out (the time a case waits is no part of what it checks).
ConnectEnd ConnectAndFollow(PlatformSocket socket, uint16_t port,
                            std::chrono::milliseconds patience) {
  const PlatformSocketAddress address = LoopbackAddress(port);
  ConnectEnd end = {PlatformStartConnect(socket, &address), 0, 0, ""};
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (end.start == 1 && end.finish == 0) {
    end.finish = PlatformFinishConnect(socket);
    ++end.finishCalls;
    if (end.finish != 0 || std::chrono::steady_clock::now() > giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (end.start < 0 || end.finish < 0) end.failure = PlatformLastFailureText();
  return end;
}

// The words the blocking connect records for the same port: the connect that does not wait
// must give the system's reason as that one does.
std::string BlockingConnectFailure(uint16_t port) {
  const PlatformSocketAddress address = LoopbackAddress(port);
  PlatformSocket socket = PlatformOpenStreamSocket(InternetFamily);
  if (socket == PlatformInvalidSocket) return "no socket";
  const int32_t result = PlatformConnect(socket, &address);
  const std::string failure = result < 0 ? PlatformLastFailureText() : "connected";
  PlatformCloseSocket(socket);
  return failure;
}

class StartConnect : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartTestSockets());
    ASSERT_EQ(PlatformStartNetwork(), 0) << PlatformLastFailureText();
    PlatformResetSeam();
    openBefore = PlatformOpenSockets();
  }
  void TearDown() override {
    for (PlatformSocket socket : clients) PlatformCloseSocket(socket);
    for (TestSocket socket : servers) CloseTestSocket(socket);
    EXPECT_EQ(PlatformOpenSockets(), openBefore) << "every socket opened was closed";
    PlatformResetSeam();
  }

  PlatformSocket OpenClient() {
    PlatformSocket socket = PlatformOpenStreamSocket(InternetFamily);
    if (socket != PlatformInvalidSocket) clients.push_back(socket);
    return socket;
  }
  uint16_t Listen() {
    std::string failure;
    TestSocket listener = ListenOn("127.0.0.1", 0, &failure);
    EXPECT_NE(listener, NoTestSocket) << failure;
    if (listener == NoTestSocket) return 0;
    servers.push_back(listener);
    return LocalPort(listener);
  }
  // A port that nothing listens on, held bound for the test so that no run beside it takes
  // it.
  uint16_t ClosedPort() {
    std::string failure;
    TestSocket holder = HoldClosedPort("127.0.0.1", &failure);
    EXPECT_NE(holder, NoTestSocket) << failure;
    if (holder == NoTestSocket) return 0;
    servers.push_back(holder);
    return LocalPort(holder);
  }

  int32_t openBefore = 0;
  std::vector<PlatformSocket> clients;
  std::vector<TestSocket> servers;
};

// The connected socket blocks again: a receive waits for the server's bytes, which come
// only after it began, where a socket left non-blocking would fail at once; a send and the
// server's receive pass the bytes the other way.
void ExpectBlockingExchange(PlatformSocket client, TestSocket server) {
  std::thread replier([server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SendAll(server, "pong", 4);
  });
  char reply[4] = {};
  int32_t got = 0;
  while (got < 4) {
    const int32_t count = PlatformReceive(client, reply + got, 4 - got);
    if (count <= 0) break;
    got += count;
  }
  replier.join();
  EXPECT_EQ(std::string(reply, static_cast<size_t>(got)), "pong") << PlatformLastFailureText();
  ASSERT_EQ(PlatformSend(client, "ping", 4), 4) << PlatformLastFailureText();
  char request[4] = {};
  got = 0;
  while (got < 4) {
    const int32_t count = ReceiveSome(server, request + got, 4 - static_cast<size_t>(got));
    if (count <= 0) break;
    got += count;
  }
  EXPECT_EQ(std::string(request, static_cast<size_t>(got)), "ping");
}

TEST_F(StartConnect, ToAListenerConnectsAndLeavesTheSocketBlocking) {
  const uint16_t port = Listen();
  ASSERT_NE(port, 0);
  PlatformSocket client = OpenClient();
  ASSERT_NE(client, PlatformInvalidSocket) << PlatformLastFailureText();
  const ConnectEnd end = ConnectAndFollow(client, port, EndedWithin);
  ASSERT_TRUE(end.start == 0 || end.start == 1) << end.start << " " << end.failure;
  if (end.start == 1) {
    ASSERT_EQ(end.finish, 1) << end.failure;
  }
  TestSocket server = AcceptConnection(servers.back());
  ASSERT_NE(server, NoTestSocket) << LastSocketError();
  servers.push_back(server);
  ExpectBlockingExchange(client, server);
}

TEST_F(StartConnect, ToAClosedPortFailsWithTheBlockingConnectsWords) {
  const uint16_t port = ClosedPort();
  ASSERT_NE(port, 0);
  const std::string expected = BlockingConnectFailure(port);
  ASSERT_NE(expected.find("refused"), std::string::npos) << expected;
  PlatformSocket client = OpenClient();
  ASSERT_NE(client, PlatformInvalidSocket) << PlatformLastFailureText();
  const ConnectEnd end = ConnectAndFollow(client, port, EndedWithin);
  // Refused at once, or by the answer to the connect in progress.
  EXPECT_TRUE(end.start == -1 || (end.start == 1 && end.finish == -1))
      << end.start << " then " << end.finish;
  EXPECT_EQ(end.failure, expected);
}

// A listener whose queue of connections not yet accepted is full lets a new connect's
// first packet go unanswered on Linux (and so under Wine), as a host that never answers
// does: that connect stays in progress for as long as the queue stays full. The connects that fill
// it end at once on loopback; the first one still in progress after a second is the unanswered one.
TEST_F(StartConnect, ToAListenerWithAFullBacklogStaysInProgress) {
  const uint16_t port = Listen();
  ASSERT_NE(port, 0);
  const int32_t mostToFill = 64;  // the tests' listeners keep a backlog of 16
  ConnectEnd end = {};
  int32_t filled = 0;
  for (; filled < mostToFill; ++filled) {
    PlatformSocket client = OpenClient();
    ASSERT_NE(client, PlatformInvalidSocket) << PlatformLastFailureText();
    end = ConnectAndFollow(client, port, std::chrono::seconds(1));
    ASSERT_NE(end.start, -1) << end.failure;
    ASSERT_NE(end.finish, -1) << end.failure;
    if (end.start == 1 && end.finish == 0) break;
  }
  ASSERT_LT(filled, mostToFill) << "every connect was taken: the backlog never filled";
  EXPECT_GT(filled, 0) << "the first connect, to an empty queue, should have been taken";
  // Still unanswered when asked again, and closed like any other socket (TearDown counts).
  EXPECT_EQ(PlatformFinishConnect(clients.back()), 0) << PlatformLastFailureText();
}

struct ConnectFault {
  const char* call;
  uint32_t ordinal;  // of the connect calls: the start is the first, its finish the second
};

// A faulted call gives -1 with the seam's reason and never reaches the system: the socket
// can still be connected afterwards, which it could not if the faulted start had been made.
TEST_F(StartConnect, AnInjectedFaultFailsEachCallWithoutTheSystemsCall) {
  const ConnectFault faults[] = {{"start", 1}, {"finish", 2}};
  const uint16_t port = Listen();
  ASSERT_NE(port, 0);
  const PlatformSocketAddress address = LoopbackAddress(port);
  for (const ConnectFault& fault : faults) {
    SCOPED_TRACE(fault.call);
    PlatformResetSeam();
    PlatformFailCall(PlatformCallConnect, fault.ordinal, PlatformFaultFail);
    PlatformSocket client = OpenClient();
    ASSERT_NE(client, PlatformInvalidSocket) << PlatformLastFailureText();
    uint32_t calls = 1;
    int32_t start = PlatformStartConnect(client, &address);
    if (fault.ordinal == 1) {
      EXPECT_EQ(start, -1);
      EXPECT_STREQ(PlatformLastFailureText(), "connect: failure injected by a test");
      start = PlatformStartConnect(client, &address);
      ++calls;
    }
    ASSERT_GE(start, 0) << PlatformLastFailureText();
    if (fault.ordinal == 2) {
      EXPECT_EQ(PlatformFinishConnect(client), -1);
      EXPECT_STREQ(PlatformLastFailureText(), "connect: failure injected by a test");
      ++calls;
    }
    // The real end follows, as though the faulted call had not been asked.
    int32_t finish = 0;
    const auto giveUp = std::chrono::steady_clock::now() + EndedWithin;
    while (finish == 0 && std::chrono::steady_clock::now() < giveUp) {
      finish = PlatformFinishConnect(client);
      ++calls;
      if (finish == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(finish, 1) << PlatformLastFailureText();
    EXPECT_EQ(PlatformCallsMade(PlatformCallConnect), calls) << "each call counts once";
    TestSocket server = AcceptConnection(servers.front());
    ASSERT_NE(server, NoTestSocket) << LastSocketError();
    servers.push_back(server);
  }
}

}  // namespace
