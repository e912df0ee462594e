// The download in steps through the seam's peer, which decides when each byte is there: a
// connect left in progress for 30 s, bytes in small pieces under deadlines already passed,
// the silences on the seam's tick, the body's bounded receives, a job closed at each step,
// and every call of a job failed in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "fetch/fetch_job.h"
#include "fetch/record.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/test_hosts.h"

namespace {

using std::string;

const string Names = "Name1\nName2\nName3\n";
const string OkHeader = "HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\n";
const string Ok = OkHeader + Names;

// One connection the peer plays: the response of its address, how much of it is there for
// the client, how much the client took.
struct PeerConnection {
  string response;
  size_t there;
  size_t taken;
  int32_t pendingFinishes;  // finishes of the connect that still find it in progress
};

// The network as the test sets it: the responses of each address (by its last byte), one per
// connection, the last one again for any later; how many bytes of each response are there
// (all unless the test drips them), how many bytes one receive gives at most, and how long a
// connect stays in progress.
struct ScriptedPeer {
  std::map<uint8_t, std::vector<string>> responses;
  std::map<uint8_t, size_t> served;
  bool drip = false;      // the bytes come only as the test lets them
  int32_t pieceMost = 0;  // 0: as many as asked
  int32_t pendingFinishes = 0;
  bool pendForever = false;  // every connect stays in progress
  std::map<PlatformSocket, PeerConnection> connections;
  PlatformSocket last = PlatformInvalidSocket;
  int32_t largestAsked = 0;
};

ScriptedPeer* Network(void* context) { return static_cast<ScriptedPeer*>(context); }

int32_t Connect(PlatformSocket socket, const PlatformSocketAddress* address, void* context) {
  ScriptedPeer* peer = Network(context);
  auto found = peer->responses.find(address->address[3]);
  if (found == peer->responses.end() || found->second.empty()) return -1;
  size_t& served = peer->served[address->address[3]];
  const string& response = found->second[served < found->second.size() ? served++ : served - 1];
  const size_t there = peer->drip ? 0 : response.size();
  peer->connections[socket] = {response, there, 0, peer->pendingFinishes};
  peer->last = socket;
  return 0;
}

int32_t ConnectPending(PlatformSocket socket, void* context) {
  ScriptedPeer* peer = Network(context);
  PeerConnection& connection = peer->connections[socket];
  if (peer->pendForever) return 0;
  if (connection.pendingFinishes > 0) {
    --connection.pendingFinishes;
    return 0;
  }
  return 1;
}

int32_t Send(PlatformSocket, const char*, int32_t length, void*) { return length; }

// Readable while bytes are there, and at the end, where the close is read.
int32_t Wait(PlatformSocket socket, int32_t, void* context) {
  const PeerConnection& connection = Network(context)->connections[socket];
  return connection.taken < connection.there || connection.taken == connection.response.size() ? 1
                                                                                               : 0;
}

int32_t Receive(PlatformSocket socket, char* buffer, int32_t length, void* context) {
  ScriptedPeer* peer = Network(context);
  PeerConnection& connection = peer->connections[socket];
  if (length > peer->largestAsked) peer->largestAsked = length;
  size_t count = connection.there - connection.taken;
  if (count > static_cast<size_t>(length)) count = static_cast<size_t>(length);
  if (peer->pieceMost > 0 && count > static_cast<size_t>(peer->pieceMost)) {
    count = static_cast<size_t>(peer->pieceMost);
  }
  std::memcpy(buffer, connection.response.data() + connection.taken, count);
  connection.taken += count;
  return static_cast<int32_t>(count);
}

// Lets count more bytes of the last connection's response be there.
void Let(ScriptedPeer* peer, size_t count) {
  PeerConnection& connection = peer->connections[peer->last];
  connection.there += count;
  if (connection.there > connection.response.size()) connection.there = connection.response.size();
}

void UsePeer(ScriptedPeer* peer) {
  PlatformPeer seamPeer = {Connect, Send, Wait, Receive, nullptr, peer};
  seamPeer.connectPending = ConnectPending;
  PlatformSetPeer(&seamPeer);
}

// 127.0.0.1, 127.0.0.2, ... serve one entry of responses each, which holds that address's
// responses; "lists" resolves to the first listed of them (all when listed is 0).
void ServeListsByConnection(ScriptedPeer* peer, const std::vector<std::vector<string>>& responses,
                            size_t listed = 0) {
  std::vector<string> addresses;
  for (size_t index = 0; index < responses.size(); ++index) {
    const uint8_t last = static_cast<uint8_t>(index + 1);
    peer->responses[last] = responses[index];
    if (listed == 0 || index < listed) addresses.push_back("127.0.0." + std::to_string(last));
  }
  ResolveNameTo("lists", addresses);
  UsePeer(peer);
}

// The same with one response per address.
void ServeLists(ScriptedPeer* peer, const std::vector<string>& responses) {
  std::vector<std::vector<string>> byConnection;
  for (const string& response : responses) byConnection.push_back({response});
  ServeListsByConnection(peer, byConnection);
}

const char* const ListsUrl = "lists/Watchlist/names.txt";

// Advances until the job ends, at most advances times; Running when it never did.
FetchJobState AdvanceToEnd(FetchJob* job, uint64_t deadline, int32_t advances) {
  FetchJobState state = FetchJobState::Running;
  for (int32_t advance = 0; advance < advances && state == FetchJobState::Running; ++advance) {
    state = AdvanceFetchJob(job, deadline);
  }
  return state;
}

string TakeBody(FetchJob* job) {
  int32_t total = -1;
  char* body = TakeFetchJobBody(job, &total);
  if (body == nullptr) return "(none)";
  string text(body, static_cast<size_t>(total));
  if (body[total] != '\0') text += "(not terminated)";
  PlatformRelease(body);
  return text;
}

class FetchJobPeerTest : public FetchFixture {
 protected:
  void TearDown() override {
    PlatformSetPeer(nullptr);
    FetchFixture::TearDown();
  }
};

// A connect still in progress after 30 s is given up as a failed one: the next address
// is tried, and when none is left the job fails with that record.
TEST_F(FetchJobPeerTest, AConnectInProgressForThirtySecondsMovesOnToTheNextAddress) {
  ScriptedPeer peer;
  peer.pendingFinishes = 1000000;
  ServeLists(&peer, {Ok, Ok});
  PlatformSetTick(1000);
  MarkRecord();
  FetchJob* job = StartFetchJob(ListsUrl);
  ASSERT_NE(job, nullptr) << RecordText();
  PlatformSetTick(1000 + 29999);
  EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Running);
  EXPECT_EQ(PlatformCallsMade(PlatformCallSocket), 1u);
  EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
  // The second address connects at once.
  peer.pendingFinishes = 0;
  PlatformSetTick(1000 + 30000);
  EXPECT_EQ(AdvanceToEnd(job, UINT64_MAX, 10), FetchJobState::Done) << RecordText();
  EXPECT_EQ(PlatformCallsMade(PlatformCallSocket), 2u);
  EXPECT_EQ(TakeBody(job), Names);
  // As after any failed connect that the next address made good, the record keeps it.
  EXPECT_EQ(FetchError.source, FetchErrorSource::System);
  EXPECT_STREQ(FetchFailureReason(), "connect: timed out after 30 seconds");
  CloseFetchJob(job);

  // Every address in progress: each is given up after its own 30 s, then the job fails.
  PlatformSetTick(1000);
  peer.pendForever = true;
  MarkRecord();
  job = StartFetchJob(ListsUrl);
  ASSERT_NE(job, nullptr) << RecordText();
  PlatformSetTick(1000 + 30000);
  EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Running);
  PlatformSetTick(1000 + 59999);
  EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Running);
  PlatformSetTick(1000 + 60000);
  EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Failed);
  EXPECT_EQ(FetchError.source, FetchErrorSource::System);
  EXPECT_EQ(FetchError.code, MarkedCode);
  EXPECT_STREQ(FetchFailureReason(), "connect: timed out after 30 seconds");
  EXPECT_EQ(PlatformOpenSockets(), 0);
  CloseFetchJob(job);
}

// A connect whose end is a failure moves on as a refused one does.
TEST_F(FetchJobPeerTest, AConnectThatEndsInAFailureMovesOnToTheNextAddress) {
  ScriptedPeer peer;
  ServeLists(&peer, {Ok, Ok});
  // The peer fails the first connect's end: the seam's fault gives -1 without the call.
  PlatformFailCall(PlatformCallConnect, 2, PlatformFaultFail);
  peer.pendingFinishes = 1;
  MarkRecord();
  FetchJob* job = StartFetchJob(ListsUrl);
  ASSERT_NE(job, nullptr) << RecordText();
  EXPECT_EQ(AdvanceToEnd(job, UINT64_MAX, 10), FetchJobState::Done) << RecordText();
  EXPECT_EQ(PlatformCallsMade(PlatformCallSocket), 2u);
  EXPECT_EQ(TakeBody(job), Names);
  EXPECT_EQ(FetchError.source, FetchErrorSource::System);
  CloseFetchJob(job);
}

// Bytes that come three at a time and a deadline passed before every advance: each advance
// still makes one receive, and the job ends with the whole body; the bytes given before
// the count never change.
TEST_F(FetchJobPeerTest, PiecesUnderDeadlinesAlreadyPassedStillFinish) {
  string list;
  for (int32_t name = 0; name < 3000; ++name) list += "Name" + std::to_string(name) + "\n";
  const string response =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list;
  ScriptedPeer peer;
  peer.pieceMost = 3;
  ServeLists(&peer, {response});
  FetchJob* job = StartFetchJob(ListsUrl);
  ASSERT_NE(job, nullptr) << RecordText();
  int32_t advances = 0;
  int32_t lastTotal = 0;
  FetchJobState state = FetchJobState::Running;
  while (state == FetchJobState::Running && advances < 1000000) {
    const uint32_t receivesBefore = PlatformCallsMade(PlatformCallReceive);
    state = AdvanceFetchJob(job, 0);
    ++advances;
    ASSERT_LE(PlatformCallsMade(PlatformCallReceive) - receivesBefore, 1u);
    int32_t total = -1;
    const char* body = FetchJobBody(job, &total);
    if (body == nullptr) continue;
    ASSERT_GE(total, lastTotal);
    ASSERT_LE(static_cast<size_t>(total), list.size());
    ASSERT_EQ(std::memcmp(body, list.data(), static_cast<size_t>(total)), 0);
    lastTotal = total;
  }
  EXPECT_EQ(state, FetchJobState::Done) << RecordText();
  // A receive per byte of the header, a receive per piece of the body and one for the close.
  const int32_t headerBytes = static_cast<int32_t>(response.size() - list.size());
  const int32_t pieces = static_cast<int32_t>((list.size() + 2) / 3);
  EXPECT_GE(advances, headerBytes + pieces);
  EXPECT_TRUE(TakeBody(job) == list);
  CloseFetchJob(job);
}

// A deadline far ahead lets one advance take everything that is there.
TEST_F(FetchJobPeerTest, ADeadlineAheadTakesEverythingThereInOneAdvance) {
  ScriptedPeer peer;
  ServeLists(&peer, {Ok});
  FetchJob* job = StartFetchJob(ListsUrl);
  ASSERT_NE(job, nullptr) << RecordText();
  EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Done);
  EXPECT_EQ(TakeBody(job), Names);
  int32_t total = -1;
  EXPECT_EQ(TakeFetchJobBody(job, &total), nullptr) << "the body handed over twice";
  CloseFetchJob(job);
}

// Each receive of the body asks at most FetchBackgroundReceiveSize bytes, however large the
// room ahead; the job's body is FetchUrl's.
TEST_F(FetchJobPeerTest, EachReceiveOfTheBodyIsBounded) {
  string list;
  for (int32_t name = 0; name < 300000; ++name) list += "Name" + std::to_string(name) + "\n";
  ScriptedPeer peer;
  // An announced length of some 3 MB gives the blocking client's receives far more room.
  ServeLists(&peer, {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) +
                     "\r\n\r\n" + list});
  FetchJob* job = StartFetchJob(ListsUrl);
  ASSERT_NE(job, nullptr) << RecordText();
  EXPECT_EQ(AdvanceToEnd(job, UINT64_MAX, 1000), FetchJobState::Done) << RecordText();
  EXPECT_EQ(peer.largestAsked, FetchBackgroundReceiveSize);
  EXPECT_TRUE(TakeBody(job) == list);
  CloseFetchJob(job);
  PlatformSetPeer(nullptr);
  peer.connections.clear();
  peer.served.clear();
  UsePeer(&peer);
  const FetchOutcome blocking = FetchToString(ListsUrl);
  EXPECT_TRUE(blocking.body == list);
  EXPECT_GT(peer.largestAsked, FetchBackgroundReceiveSize) << "the blocking client's receives";
}

// 30 s on the seam's tick without a byte fails the header or the body; a byte that comes
// starts the 30 s again.
TEST_F(FetchJobPeerTest, ThirtySecondsWithoutAByteTimeOutAndEachByteStartsThemAgain) {
  struct Silence {
    const char* what;
    size_t before;  // bytes there before the silence
    FetchErrorCode code;
  };
  const Silence silences[] = {
      {"before the header", 0, FetchErrorCode::MetadataTimeout},
      {"in the header", 10, FetchErrorCode::MetadataTimeout},
      {"at the body's start", OkHeader.size(), FetchErrorCode::DataTimeout},
      {"in the body", OkHeader.size() + 5, FetchErrorCode::DataTimeout},
  };
  for (const Silence& silence : silences) {
    SCOPED_TRACE(silence.what);
    ScriptedPeer peer;
    peer.drip = true;
    PlatformResetSeam();
    ServeLists(&peer, {Ok});
    PlatformSetTick(7000);
    MarkRecord();
    FetchJob* job = StartFetchJob(ListsUrl);
    ASSERT_NE(job, nullptr) << RecordText();
    Let(&peer, silence.before);
    EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Running);
    PlatformSetTick(7000 + 20000);
    Let(&peer, 1);
    EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Running);
    PlatformSetTick(7000 + 49999);
    EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Running);
    EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
    PlatformSetTick(7000 + 50000);
    EXPECT_EQ(AdvanceFetchJob(job, UINT64_MAX), FetchJobState::Failed);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher) << RecordText();
    EXPECT_EQ(FetchError.code, silence.code) << RecordText();
    EXPECT_EQ(FetchError.detail, FetchTimeoutSeconds);
    EXPECT_EQ(PlatformOpenSockets(), 0);
    CloseFetchJob(job);
    if (HasFailure()) return;
  }
}

// Closed at each step, the job gives back every block and socket at once.
TEST_F(FetchJobPeerTest, ClosedAtEachStepLeavesNothing) {
  struct Stop {
    const char* what;
    bool pending;  // the connect stays in progress
    size_t there;  // bytes of the response there
    string response;
  };
  const Stop stops[] = {
      {"connecting", true, 0, Ok},      {"awaiting the header", false, 0, Ok},
      {"in the header", false, 10, Ok}, {"in the body", false, OkHeader.size() + 5, Ok},
      {"done", false, Ok.size(), Ok},   {"failed", false, 30, "HTTP/1.0 404 Not Found\r\n\r\n"},
  };
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.what);
    ScriptedPeer peer;
    peer.drip = true;
    peer.pendForever = stop.pending;
    PlatformResetSeam();
    ServeLists(&peer, {stop.response});
    FetchJob* job = StartFetchJob(ListsUrl);
    ASSERT_NE(job, nullptr) << RecordText();
    Let(&peer, stop.there);
    AdvanceFetchJob(job, UINT64_MAX);
    EXPECT_GT(PlatformLiveHeapBlocks(), blocksBefore);
    CloseFetchJob(job);
    EXPECT_EQ(PlatformOpenSockets(), 0);
    EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
    if (HasFailure()) return;
  }
}

// The fault sweep: every call of a job failed in turn, as the blocking client's sweep does.
const PlatformCallKind FallibleKinds[] = {
    PlatformCallHeap, PlatformCallResolve, PlatformCallSocket, PlatformCallConnect,
    PlatformCallSend, PlatformCallWait,    PlatformCallReceive};

struct Injection {
  PlatformCallKind kind;
  uint32_t ordinal;
  bool fired;
  bool duringSecondAddress;  // a second socket had been opened when the call came
};
Injection Injected;

PlatformFault FailTheChosenCall(PlatformCallKind kind, uint32_t ordinal, void*) {
  if (kind != Injected.kind || ordinal != Injected.ordinal) return PlatformFaultNone;
  Injected.fired = true;
  Injected.duringSecondAddress = PlatformCallsMade(PlatformCallSocket) >= 2;
  return PlatformFaultFail;
}

struct SweepScenario {
  const char* name;
  std::vector<std::vector<string>> responses;  // per address, per connection
  size_t listed;                               // addresses "lists" resolves to; 0: all
  bool retries;                                // the first address fails and the second serves
};

// Runs the scenario with the ordinal-th call of kind failed. False once the run made fewer
// calls of the kind than that.
bool FailOneCallOfAJob(const SweepScenario& scenario, PlatformCallKind kind, uint32_t ordinal,
                       int32_t blocksBefore) {
  SCOPED_TRACE("kind " + std::to_string(kind) + " call " + std::to_string(ordinal));
  ScriptedPeer peer;
  peer.pendingFinishes = 1;  // every connect is in progress once, so its end is a call too
  PlatformResetSeam();
  ForgetTestHosts();
  ServeListsByConnection(&peer, scenario.responses, scenario.listed);
  Injected = {kind, ordinal, false, false};
  PlatformSetFaultHook(FailTheChosenCall, nullptr);
  MarkRecord();
  FetchJob* job = StartFetchJob(ListsUrl);
  FetchJobState state = FetchJobState::Failed;
  if (job != nullptr) state = AdvanceToEnd(job, UINT64_MAX, 100);
  EXPECT_NE(state, FetchJobState::Running);
  const string body = job != nullptr && state == FetchJobState::Done ? TakeBody(job) : "";
  CloseFetchJob(job);
  PlatformSetFaultHook(nullptr, nullptr);
  const bool recovers = scenario.retries && kind != PlatformCallHeap &&
                        kind != PlatformCallResolve && !Injected.duringSecondAddress;
  if (!Injected.fired || recovers) {
    EXPECT_EQ(state, FetchJobState::Done) << RecordText();
    EXPECT_EQ(body, Names);
  } else {
    EXPECT_EQ(state, FetchJobState::Failed);
  }
  FetchErrorSource source = scenario.retries ? FetchErrorSource::System : FetchErrorSource::Fetcher;
  if (Injected.fired) {
    source = kind == PlatformCallResolve ? FetchErrorSource::Resolver : FetchErrorSource::System;
  }
  EXPECT_EQ(FetchError.source, source) << RecordText();
  EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
  EXPECT_EQ(FetchError.detail, MarkedDetail) << RecordText();
  EXPECT_EQ(PlatformLiveHeapBlocks(), blocksBefore);
  EXPECT_EQ(PlatformOpenSockets(), 0);
  return Injected.fired;
}

void FailEveryCallOfAJobInTurn(const SweepScenario& scenario) {
  SCOPED_TRACE(scenario.name);
  const int32_t blocksBefore = PlatformLiveHeapBlocks();
  int32_t runs = 0;
  for (PlatformCallKind kind : FallibleKinds) {
    uint32_t ordinal = 1;
    while (FailOneCallOfAJob(scenario, kind, ordinal, blocksBefore)) {
      ASSERT_FALSE(::testing::Test::HasFailure());
      ++ordinal;
      ++runs;
    }
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_GT(ordinal, 1u) << "kind " << kind << ": the scenario makes no such call";
  }
  EXPECT_GT(runs, 20);
}

TEST_F(FetchJobPeerTest, EveryCallFailedInAPlainJob) {
  FailEveryCallOfAJobInTurn({"plain", {{Ok}}, 0, false});
}

TEST_F(FetchJobPeerTest, EveryCallFailedInARedirectChain) {
  FailEveryCallOfAJobInTurn({"redirect chain",
                             {{"HTTP/1.0 301 Moved\r\nLocation: http://127.0.0.2/second\r\n\r\n"},
                              {"HTTP/1.0 302 Found\r\nLocation: /third\r\n\r\n", Ok}},
                             1,
                             false});
}

TEST_F(FetchJobPeerTest, EveryCallFailedInARetryOnTheSecondAddress) {
  FailEveryCallOfAJobInTurn({"retry", {{"HTTP/1.0 200 OK\r\n"}, {Ok}}, 0, true});
}

}  // namespace
