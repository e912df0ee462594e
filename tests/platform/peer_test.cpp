// The seam's peer: while one is set, sockets are the seam's numbers and connect (the one
// that does not wait too), send, the wait and receive are the peer's answers, after the
// counts and injected faults; a failure it answers leaves the reason a failed system call
// would; a reset gives the system back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_seam.h"

namespace {

// What the good peer heard. The fixture hands its address to the peer as the context, and each
// function below casts it back and appends one line with the call's name, the socket's number and,
// for connect and wait, the port or the seconds. Tests compare the whole list, so a missing, extra
// or reordered call shows up as well as a wrong argument.
struct Heard {
  std::vector<std::string> calls;
  std::string sent;
};

int32_t Connect(PlatformSocket socket, const PlatformSocketAddress* address, void* context) {
  static_cast<Heard*>(context)->calls.push_back("connect " + std::to_string(socket) + " " +
                                                std::to_string(address->port));
  return 0;
}

// Takes all the bytes in one go, so a sender sees no partial send, and keeps them apart from the
// call list so that the content can be checked by itself.
int32_t Send(PlatformSocket socket, const char* data, int32_t length, void* context) {
  Heard* heard = static_cast<Heard*>(context);
  heard->calls.push_back("send " + std::to_string(socket));
  heard->sent.append(data, static_cast<size_t>(length));
  return length;
}

int32_t Wait(PlatformSocket socket, int32_t seconds, void* context) {
  static_cast<Heard*>(context)->calls.push_back("wait " + std::to_string(socket) + " " +
                                                std::to_string(seconds));
  return 1;
}

// Copies no more than the room given and never the terminating zero: a room of 8 gets the four
// letters and the answer 4, a room of 2 would get "HT" and 2.
int32_t Receive(PlatformSocket socket, char* buffer, int32_t length, void* context) {
  static_cast<Heard*>(context)->calls.push_back("receive " + std::to_string(socket));
  const char reply[] = "HTTP";
  const int32_t count = length < 4 ? length : 4;
  std::memcpy(buffer, reply, static_cast<size_t>(count));
  return count;
}

void Closed(PlatformSocket socket, void* context) {
  static_cast<Heard*>(context)->calls.push_back("closed " + std::to_string(socket));
}

class PeerSeam : public testing::Test {
 protected:
  // The reset comes first so that call counts and socket numbers start afresh, which the tests
  // rely on when they expect socket 1 or fail call number 1. The six values leave connectPending
  // unset, so this peer's connects end at once.
  void SetUp() override {
    PlatformResetSeam();
    const PlatformPeer peer = {Connect, Send, Wait, Receive, Closed, &heard};
    PlatformSetPeer(&peer);
  }
  // The peer's context points into this fixture, so the peer must be gone before the fixture is.
  void TearDown() override { PlatformResetSeam(); }

  Heard heard;
};

TEST_F(PeerSeam, AnswersEveryCallOnItsNumberedSockets) {
  // Later counts are compared with this one, so the test does not need the process to start with
  // no socket open.
  const int32_t openBefore = PlatformOpenSockets();
  PlatformSocket first = PlatformOpenStreamSocket(2);
  PlatformSocket second = PlatformOpenStreamSocket(2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(PlatformOpenSockets(), openBefore + 2);

  PlatformSocketAddress address = {2, 8080, {127, 0, 0, 1}};
  // The calls go to the second socket, so that the 2 in the log shows the socket's own number
  // reaching the peer.
  EXPECT_EQ(PlatformConnect(second, &address), 0);
  EXPECT_EQ(PlatformSend(second, "GET /", 5), 5);
  EXPECT_EQ(PlatformWaitReadable(second, 30), 1);
  // Zeroed because the peer writes no terminator; the comparison as a string below relies on the
  // zeros after the fourth byte.
  char buffer[8] = {};
  EXPECT_EQ(PlatformReceive(second, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "HTTP");
  PlatformCloseSocket(second);
  PlatformCloseSocket(first);

  // Opening leaves no line, since the peer has no function for it. The closes appear in the order
  // they were made, second socket first.
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"connect 2 8080", "send 2", "wait 2 30",
                                                   "receive 2", "closed 2", "closed 1"}));
  EXPECT_EQ(heard.sent, "GET /");
  EXPECT_EQ(PlatformOpenSockets(), openBefore);
  EXPECT_EQ(PlatformCallsMade(PlatformCallReceive), 1u);
}

TEST_F(PeerSeam, InjectedFaultsComeFirstAndNeverReachThePeer) {
  PlatformSocket socket = PlatformOpenStreamSocket(2);
  // The 1 is the call's place in the count for its kind, so only the first wait, receive and send
  // fail. A timeout makes the wait answer 0, where a failure gives -1.
  PlatformFailCall(PlatformCallWait, 1, PlatformFaultTimeout);
  PlatformFailCall(PlatformCallReceive, 1, PlatformFaultFail);
  PlatformFailCall(PlatformCallSend, 1, PlatformFaultFail);
  char buffer[4];
  EXPECT_EQ(PlatformSend(socket, "x", 1), -1);
  EXPECT_EQ(PlatformWaitReadable(socket, 30), 0);
  EXPECT_EQ(PlatformReceive(socket, buffer, sizeof buffer), -1);
  EXPECT_EQ(PlatformWaitReadable(socket, 30), 1);
  PlatformCloseSocket(socket);
  // Of the five calls made, the three with faults left no line; the second wait got through to the
  // peer, and so did the close.
  EXPECT_EQ(heard.calls, (std::vector<std::string>{"wait 1 30", "closed 1"}));
}

int32_t Refuse(PlatformSocket, const PlatformSocketAddress*, void*) { return -1; }

TEST_F(PeerSeam, AFailureItAnswersLeavesAReasonAsTheSystemsWould) {
  // Replaces the fixture's peer but keeps its context. Refuse logs nothing and the closed function
  // is null, so the list must still be empty after the socket is closed.
  const PlatformPeer refusing = {Refuse, Send, Wait, Receive, nullptr, &heard};
  PlatformSetPeer(&refusing);
  PlatformSocket socket = PlatformOpenStreamSocket(2);
  PlatformSocketAddress address = {2, 80, {127, 0, 0, 1}};
  EXPECT_EQ(PlatformConnect(socket, &address), -1);
  EXPECT_STREQ(PlatformLastFailureText(), "connect: failed by the test's peer");
  PlatformCloseSocket(socket);
  EXPECT_TRUE(heard.calls.empty()) << "no closed function: nothing is told";
}

int32_t RefuseSend(PlatformSocket, const char*, int32_t, void*) { return -1; }
int32_t FailWait(PlatformSocket, int32_t, void*) { return -1; }
int32_t FailReceive(PlatformSocket, char*, int32_t, void*) { return -1; }

// This and the three functions after it give the four calls one signature, so that a table row can
// point at one and the test can find it again by comparing pointers.
int32_t CallConnect(PlatformSocket socket) {
  PlatformSocketAddress address = {2, 80, {127, 0, 0, 1}};
  return PlatformConnect(socket, &address);
}
int32_t CallSend(PlatformSocket socket) { return PlatformSend(socket, "GET /", 5); }
int32_t CallWait(PlatformSocket socket) { return PlatformWaitReadable(socket, 30); }
int32_t CallReceive(PlatformSocket socket) {
  char buffer[8];
  return PlatformReceive(socket, buffer, sizeof buffer);
}

// One row per call that can fail. The peer must fail the same call that make performs, or the loop
// below would expect the failure in the wrong place.
struct PeerFailure {
  const char* call;
  PlatformPeer peer;  // answers every call but the one named
  int32_t (*make)(PlatformSocket socket);
  const char* reason;
};

// Each call the peer fails gives -1 and replaces whatever reason an earlier failure left
// with its own, as the system's failed call does.
TEST_F(PeerSeam, EachFailureItAnswersGivesMinusOneAndItsOwnReason) {
  const PeerFailure failures[] = {
      {"connect",
       {Refuse, Send, Wait, Receive, Closed, &heard},
       CallConnect,
       "connect: failed by the test's peer"},
      {"send",
       {Connect, RefuseSend, Wait, Receive, Closed, &heard},
       CallSend,
       "send: failed by the test's peer"},
      {"wait",
       {Connect, Send, FailWait, Receive, Closed, &heard},
       CallWait,
       "wait: failed by the test's peer"},
      {"receive",
       {Connect, Send, Wait, FailReceive, Closed, &heard},
       CallReceive,
       "recv: failed by the test's peer"},
  };
  const int32_t openBefore = PlatformOpenSockets();
  for (const PeerFailure& failure : failures) {
    SCOPED_TRACE(failure.call);
    // An earlier failure's reason, which the peer's must replace.
    PlatformFailCall(PlatformCallResolve, PlatformCallsMade(PlatformCallResolve) + 1,
                     PlatformFaultFail);
    // Nothing resets the seam between rows, so the resolve count runs on: the fault is set for one
    // past the calls already made, the first row's resolve being followed by the second's at the
    // next number.
    PlatformHostEntry entry;
    ASSERT_EQ(PlatformResolveHost("lists", &entry), -1);
    PlatformSetPeer(&failure.peer);
    PlatformSocket socket = PlatformOpenStreamSocket(2);
    // Every call but the failing one answers as the good peer does.
    int32_t (*const calls[])(PlatformSocket) = {CallConnect, CallSend, CallWait, CallReceive};
    for (int32_t (*call)(PlatformSocket) : calls) {
      // In the send row the answers are 0, -1, 1 and 4: the calls after the failing one must still
      // succeed. The reason is read straight after the failure, before another call is made.
      if (call == failure.make) {
        EXPECT_EQ(call(socket), -1);
        EXPECT_STREQ(PlatformLastFailureText(), failure.reason);
      } else {
        EXPECT_GE(call(socket), 0);
      }
    }
    PlatformCloseSocket(socket);
  }
  EXPECT_EQ(PlatformOpenSockets(), openBefore);
}

// What a peer's connectPending answers, in turn, and what it heard.
struct Pending {
  std::vector<int32_t> answers;
  size_t next = 0;
  std::vector<std::string> calls;
};

int32_t ConnectHeard(PlatformSocket socket, const PlatformSocketAddress*, void* context) {
  static_cast<Pending*>(context)->calls.push_back("connect " + std::to_string(socket));
  return 0;
}

int32_t RefuseHeard(PlatformSocket socket, const PlatformSocketAddress*, void* context) {
  static_cast<Pending*>(context)->calls.push_back("refuse " + std::to_string(socket));
  return -1;
}

// Each call uses up one answer and there is no check for running out, so a test must list at least
// as many answers as the finishing calls that reach the peer.
int32_t AnswerPending(PlatformSocket socket, void* context) {
  Pending* pending = static_cast<Pending*>(context);
  pending->calls.push_back("pending " + std::to_string(socket));
  return pending->answers[pending->next++];
}

// The length of finishes also sets how many times PlatformFinishConnect is called, so a row
// refused at the start leaves it empty.
struct PendingCase {
  const char* what;
  bool refuse;                   // the peer's connect refuses
  bool pending;                  // connectPending is set
  std::vector<int32_t> answers;  // connectPending's, in turn
  int32_t start;                 // PlatformStartConnect's answer
  std::vector<int32_t> finishes;
  const char* failure;  // PlatformLastFailureText after the last call, or null
};

// The connect that does not wait, answered by the peer: connected at once through its
// connect, or in progress until its connectPending says how it ended.
TEST_F(PeerSeam, AnswersTheConnectThatDoesNotWait) {
  const PendingCase cases[] = {
      {"connected at once", false, false, {}, 0, {1}, nullptr},
      {"refused at once", true, false, {}, -1, {}, "connect: failed by the test's peer"},
      {"refused, never pending", true, true, {}, -1, {}, "connect: failed by the test's peer"},
      {"in progress, then connected", false, true, {0, 0, 1}, 1, {0, 0, 1}, nullptr},
      {"in progress, then refused",
       false,
       true,
       {0, -1},
       1,
       {0, -1},
       "connect: failed by the test's peer"},
  };
  const int32_t openBefore = PlatformOpenSockets();
  for (const PendingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs fresh counts, as the number of connect calls is checked exactly at its end;
    // this also drops the peer of the row before.
    PlatformResetSeam();
    Pending pending;
    pending.answers = c.answers;
    PlatformPeer peer = {
        c.refuse ? RefuseHeard : ConnectHeard, Send, Wait, Receive, nullptr, &pending};
    // Without it a connect that the peer accepts is complete at once: the start answers 0 and the
    // finish answers 1 without asking the peer, so no "pending" line is expected.
    if (c.pending) peer.connectPending = AnswerPending;
    PlatformSetPeer(&peer);
    PlatformSocket socket = PlatformOpenStreamSocket(2);
    PlatformSocketAddress address = {2, 8080, {127, 0, 0, 1}};
    std::vector<std::string> expected = {(c.refuse ? "refuse " : "connect ") +
                                         std::to_string(socket)};
    EXPECT_EQ(PlatformStartConnect(socket, &address), c.start);
    std::vector<int32_t> finishes;
    for (size_t i = 0; i < c.finishes.size(); ++i) {
      finishes.push_back(PlatformFinishConnect(socket));
      if (c.pending) expected.push_back("pending " + std::to_string(socket));
    }
    EXPECT_EQ(finishes, c.finishes);
    if (c.failure != nullptr) {
      EXPECT_STREQ(PlatformLastFailureText(), c.failure);
    }
    EXPECT_EQ(pending.calls, expected);
    // The start and each finish count as connect calls alike: "in progress, then connected" makes
    // 1 + 3 = 4, "connected at once" 1 + 1 = 2.
    EXPECT_EQ(PlatformCallsMade(PlatformCallConnect), 1 + c.finishes.size());
    PlatformCloseSocket(socket);
  }
  EXPECT_EQ(PlatformOpenSockets(), openBefore);
}

// Injected faults fail either call before the peer hears of it.
TEST_F(PeerSeam, FaultsFailTheConnectThatDoesNotWaitBeforeThePeer) {
  Pending pending;
  pending.answers = {1};
  PlatformPeer peer = {ConnectHeard, Send, Wait, Receive, nullptr, &pending};
  peer.connectPending = AnswerPending;
  PlatformSetPeer(&peer);
  PlatformSocket socket = PlatformOpenStreamSocket(2);
  PlatformSocketAddress address = {2, 8080, {127, 0, 0, 1}};
  // Both halves share one count, so the calls below are numbered 1 to 4: a start that fails, a
  // start that goes through, a finish that fails (the fault set for 3) and a finish that goes
  // through.
  PlatformFailCall(PlatformCallConnect, 1, PlatformFaultFail);
  EXPECT_EQ(PlatformStartConnect(socket, &address), -1);
  EXPECT_STREQ(PlatformLastFailureText(), "connect: failure injected by a test");
  EXPECT_EQ(PlatformStartConnect(socket, &address), 1);
  PlatformFailCall(PlatformCallConnect, 3, PlatformFaultFail);
  EXPECT_EQ(PlatformFinishConnect(socket), -1);
  EXPECT_STREQ(PlatformLastFailureText(), "connect: failure injected by a test");
  EXPECT_EQ(PlatformFinishConnect(socket), 1);
  // The failed finish did not use up the single answer, which is why the last finish could still
  // get its 1.
  EXPECT_EQ(pending.calls, (std::vector<std::string>{"connect 1", "pending 1"}));
  EXPECT_EQ(PlatformCallsMade(PlatformCallConnect), 4u);
  PlatformCloseSocket(socket);
}

TEST_F(PeerSeam, ResetGivesTheSystemBack) {
  // Drops the peer that SetUp installed, so the socket below is the system's and needs the network
  // started first. Had the peer stayed, the close would have left a line in heard.
  PlatformResetSeam();
  ASSERT_EQ(PlatformStartNetwork(), 0);
  PlatformSocket socket = PlatformOpenStreamSocket(2);
  ASSERT_NE(socket, PlatformInvalidSocket) << PlatformLastFailureText();
  PlatformCloseSocket(socket);
  EXPECT_TRUE(heard.calls.empty());
}

}  // namespace
