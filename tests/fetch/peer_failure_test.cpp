// A fetch through the seam's peer: each call the peer fails, connect, send, a wait or a
// receive of the header or of the body, fails the fetch with the record and reason that the
// system's failed call leaves, and nothing is left over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"

namespace {

using std::string;

const string Response = "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nName1\nName2\n";
const uint32_t HeaderBytes = static_cast<uint32_t>(Response.size() - 12);

// A server that answers every call as a good one does, but the chosen call of the chosen
// kind, which it fails.
struct FailingPeer {
  PlatformCallKind kind;
  uint32_t ordinal;
  uint32_t calls[PlatformCallKindCount];
  size_t sent;  // bytes of Response received by the client
};

bool FailsNow(FailingPeer* peer, PlatformCallKind kind) {
  return ++peer->calls[kind] == peer->ordinal && peer->kind == kind;
}

int32_t Connect(PlatformSocket, const PlatformSocketAddress*, void* context) {
  return FailsNow(static_cast<FailingPeer*>(context), PlatformCallConnect) ? -1 : 0;
}

int32_t Send(PlatformSocket, const char*, int32_t length, void* context) {
  return FailsNow(static_cast<FailingPeer*>(context), PlatformCallSend) ? -1 : length;
}

int32_t Wait(PlatformSocket, int32_t, void* context) {
  return FailsNow(static_cast<FailingPeer*>(context), PlatformCallWait) ? -1 : 1;
}

int32_t Receive(PlatformSocket, char* buffer, int32_t length, void* context) {
  FailingPeer* peer = static_cast<FailingPeer*>(context);
  if (FailsNow(peer, PlatformCallReceive)) return -1;
  size_t count = Response.size() - peer->sent;
  if (count > static_cast<size_t>(length)) count = static_cast<size_t>(length);
  std::memcpy(buffer, Response.data() + peer->sent, count);
  peer->sent += count;
  return static_cast<int32_t>(count);
}

struct PeerFailure {
  const char* what;
  PlatformCallKind kind;
  uint32_t ordinal;
  const char* reason;
};

class PeerFailureTest : public FetchFixture {};

TEST_F(PeerFailureTest, EachCallThePeerFailsLeavesTheRecordOfAFailedSystemCall) {
  const PeerFailure failures[] = {
      {"connect", PlatformCallConnect, 1, "connect: failed by the test's peer"},
      {"send", PlatformCallSend, 1, "send: failed by the test's peer"},
      {"the header's first wait", PlatformCallWait, 1, "wait: failed by the test's peer"},
      {"the body's first wait", PlatformCallWait, HeaderBytes + 1,
       "wait: failed by the test's peer"},
      {"the header's first receive", PlatformCallReceive, 1, "recv: failed by the test's peer"},
      {"the header's last receive", PlatformCallReceive, HeaderBytes,
       "recv: failed by the test's peer"},
      {"the body's first receive", PlatformCallReceive, HeaderBytes + 1,
       "recv: failed by the test's peer"},
      {"the receive of the close", PlatformCallReceive, HeaderBytes + 2,
       "recv: failed by the test's peer"},
  };
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  for (const PeerFailure& failure : failures) {
    SCOPED_TRACE(failure.what);
    FailingPeer state = {failure.kind, failure.ordinal, {}, 0};
    const PlatformPeer peer = {Connect, Send, Wait, Receive, nullptr, &state};
    PlatformResetSeam();
    PlatformSetPeer(&peer);
    MarkRecord();
    char sentinel = 0;
    char* body = &sentinel;
    EXPECT_EQ(FetchUrl("127.0.0.1:8080/Watchlist/names.txt", &body), -1);
    PlatformSetPeer(nullptr);
    EXPECT_EQ(body, &sentinel) << "out written by a failed fetch";
    EXPECT_EQ(state.calls[failure.kind], failure.ordinal) << "the call never came";
    EXPECT_EQ(FetchError.source, FetchErrorSource::System) << RecordText();
    EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
    EXPECT_EQ(FetchError.detail, MarkedDetail) << RecordText();
    EXPECT_STREQ(FetchFailureReason(), failure.reason);
    EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
    if (HasFailure()) return;
  }
}

// The same peer with no call failed serves the list, so each row above fails by its fault.
TEST_F(PeerFailureTest, ThePeerWithNoFailureServesTheList) {
  FailingPeer state = {PlatformCallKindCount, 0, {}, 0};
  const PlatformPeer peer = {Connect, Send, Wait, Receive, nullptr, &state};
  PlatformSetPeer(&peer);
  const FetchOutcome outcome = FetchToString("127.0.0.1:8080/Watchlist/names.txt");
  PlatformSetPeer(nullptr);
  EXPECT_EQ(outcome.body, "Name1\nName2\n") << RecordText();
  EXPECT_EQ(state.calls[PlatformCallReceive], HeaderBytes + 2);
}

}  // namespace
