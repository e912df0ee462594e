// Every fallible call of a fetch made to fail in turn, in a plain fetch, a redirect
// chain and a retry on a second address: the result, the record, and nothing left over.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_hosts.h"

namespace {

using std::string;

const PlatformCallKind FallibleKinds[] = {
    PlatformCallHeap, PlatformCallResolve, PlatformCallSocket, PlatformCallConnect,
    PlatformCallSend, PlatformCallWait,    PlatformCallReceive};

const char* KindName(PlatformCallKind kind) {
  switch (kind) {
    case PlatformCallHeap:
      return "heap";
    case PlatformCallResolve:
      return "resolve";
    case PlatformCallSocket:
      return "socket";
    case PlatformCallConnect:
      return "connect";
    case PlatformCallSend:
      return "send";
    case PlatformCallWait:
      return "wait";
    case PlatformCallReceive:
      return "receive";
    default:
      return "other";
  }
}

// The body is longer than its Content-Length, so it takes several receives and growths.
const string Body = "Name1\nName2\nName3\n";
const string Ok = "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n" + Body;

struct Scenario {
  const char* name;
  // Starts the servers of one run and gives the URL to fetch; empty when a server could
  // not start (the failure is already reported).
  std::function<string(std::vector<ScriptedServer*>*)> start;
  // The first attempt of the pass can fail and the second still serve the body.
  bool retries;
};

// The one call a run fails, and what the run showed when that call came: whether it came
// at all, and whether the pass had already begun its second attempt (resolved again).
struct InjectedFault {
  PlatformCallKind kind;
  uint32_t ordinal;
  PlatformFault fault;
  bool fired;
  bool duringSecondAttempt;
};
InjectedFault Injected;

PlatformFault FailTheChosenCall(PlatformCallKind kind, uint32_t ordinal, void*) {
  if (kind != Injected.kind || ordinal != Injected.ordinal) return PlatformFaultNone;
  Injected.fired = true;
  Injected.duringSecondAttempt = PlatformCallsMade(PlatformCallResolve) >= 2;
  return Injected.fault;
}

// Arms the fault for the next run; the run itself tells whether and where it struck.
void InjectFault(PlatformCallKind kind, uint32_t ordinal, PlatformFault fault) {
  Injected = {kind, ordinal, fault, false, false};
  PlatformSetFaultHook(FailTheChosenCall, nullptr);
}

string PlainFetch(std::vector<ScriptedServer*>* servers) {
  ScriptedServer* server = StartScriptedServer("127.0.0.1", 0, {Respond(Ok)});
  if (server == nullptr) return "";
  servers->push_back(server);
  return LoopbackUrl(ScriptedServerPort(server), "/Watchlist/names.txt");
}

string RedirectChain(std::vector<ScriptedServer*>* servers) {
  ScriptedServer* target = StartScriptedServer("127.0.0.2", 0, {Respond(Ok)});
  if (target == nullptr) return "";
  servers->push_back(target);
  const string there = "127.0.0.2:" + std::to_string(ScriptedServerPort(target));
  ScriptedServer* first = StartScriptedServer(
      "127.0.0.1", 0,
      {Respond("HTTP/1.0 301 Moved\r\nLocation: /second\r\n\r\n"),
       Respond("HTTP/1.0 302 Found\r\nLocation: http://" + there + "/third\r\n\r\n")});
  if (first == nullptr) return "";
  servers->push_back(first);
  return LoopbackUrl(ScriptedServerPort(first), "/first");
}

// One port on both addresses: the first cuts its header off, the second serves.
string RetryOnSecondAddress(std::vector<ScriptedServer*>* servers) {
  *servers = StartScriptedServersOnOnePort(
      {"127.0.0.1", "127.0.0.2"},
      {{{ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n"), Close()}}, {Respond(Ok)}});
  if (servers->empty()) return "";
  ResolveNameTo("lists", {"127.0.0.1", "127.0.0.2"});
  return "lists:" + std::to_string(ScriptedServerPort(servers->front())) + "/Watchlist/names.txt";
}

class FaultsTest : public FetchFixture {};

void StopServers(std::vector<ScriptedServer*>* servers) {
  for (ScriptedServer* server : *servers) StopScriptedServer(server);
  servers->clear();
}

// Fails the ordinal-th call of kind in a fresh run of the scenario and checks what the
// fetch left. False once the run made fewer calls of the kind than that: the fault never
// came, and the run must then have succeeded as a clean one does.
bool FailOneCall(const Scenario& scenario, PlatformCallKind kind, uint32_t ordinal,
                 int32_t heapBefore, int32_t socketsBefore) {
  SCOPED_TRACE(string(KindName(kind)) + " call " + std::to_string(ordinal));
  std::vector<ScriptedServer*> servers;
  PlatformResetSeam();
  ForgetTestHosts();
  const string url = scenario.start(&servers);
  EXPECT_FALSE(url.empty()) << "the scenario's servers did not start";
  if (url.empty()) return false;
  InjectFault(kind, ordinal, PlatformFaultFail);
  MarkRecord();
  char sentinel = 0;
  char* body = &sentinel;
  const int32_t result = FetchUrl(url.c_str(), &body);
  StopServers(&servers);
  const bool succeeded = result == static_cast<int32_t>(Body.size());
  if (succeeded) {
    EXPECT_EQ(string(body, static_cast<size_t>(result)), Body);
    PlatformRelease(body);
  }
  // A failed call other than the heap's or the resolver's during the first attempt only
  // moves the pass on to the next address.
  const bool recovers = scenario.retries && kind != PlatformCallHeap &&
                        kind != PlatformCallResolve && !Injected.duringSecondAttempt;
  if (!Injected.fired || recovers) {
    EXPECT_TRUE(succeeded) << "result " << result << ", " << RecordText();
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(body, &sentinel) << "out written by a failed fetch";
  }
  // A clean run of the retry leaves the first attempt's failure, of the system.
  FetchErrorSource source = scenario.retries ? FetchErrorSource::System : FetchErrorSource::Fetcher;
  if (Injected.fired) {
    source = kind == PlatformCallResolve ? FetchErrorSource::Resolver : FetchErrorSource::System;
  }
  EXPECT_EQ(FetchError.source, source) << RecordText();
  EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
  EXPECT_EQ(FetchError.detail, MarkedDetail) << RecordText();
  EXPECT_EQ(PlatformLiveHeapBlocks(), heapBefore);
  EXPECT_EQ(PlatformOpenSockets(), socketsBefore);
  return Injected.fired;
}

// Runs the scenario once per fallible call with that call failed, each kind from its
// first call on until a run no longer reaches the call: what each failed call must leave
// comes from that run, not from another run's timing.
void FailEveryCallInTurn(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  const int32_t heapBefore = PlatformLiveHeapBlocks();
  const int32_t socketsBefore = PlatformOpenSockets();
  int32_t runs = 0;
  for (PlatformCallKind kind : FallibleKinds) {
    uint32_t ordinal = 1;
    while (FailOneCall(scenario, kind, ordinal, heapBefore, socketsBefore)) {
      ASSERT_FALSE(::testing::Test::HasFailure());
      ++ordinal;
      ++runs;
    }
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_GT(ordinal, 1u) << KindName(kind) << ": the scenario makes no such call";
  }
  EXPECT_GT(runs, 20);
}

TEST_F(FaultsTest, EveryCallFailedInAPlainFetch) {
  FailEveryCallInTurn({"plain", PlainFetch, false});
}

TEST_F(FaultsTest, EveryCallFailedInARedirectChain) {
  FailEveryCallInTurn({"redirect chain", RedirectChain, false});
}

TEST_F(FaultsTest, EveryCallFailedInARetryOnTheSecondAddress) {
  FailEveryCallInTurn({"retry", RetryOnSecondAddress, true});
}

// Every wait of a plain fetch timed out in turn: a header wait gives MetadataTimeout, a
// body wait DataTimeout, both with the detail 30. The header reader waits once per byte,
// so the first waits are the header's; the run that no longer reaches its wait succeeds.
TEST_F(FaultsTest, EveryWaitTimedOutInTurn) {
  const int32_t heapBefore = PlatformLiveHeapBlocks();
  const uint32_t headerBytes = static_cast<uint32_t>(Ok.size() - Body.size());
  uint32_t ordinal = 1;
  for (;; ++ordinal) {
    SCOPED_TRACE(ordinal);
    std::vector<ScriptedServer*> servers;
    PlatformResetSeam();
    const string url = PlainFetch(&servers);
    ASSERT_FALSE(url.empty());
    InjectFault(PlatformCallWait, ordinal, PlatformFaultTimeout);
    MarkRecord();
    FetchOutcome outcome = FetchToString(url);
    StopServers(&servers);
    if (!Injected.fired) {
      EXPECT_EQ(outcome.body, Body) << RecordText();
      EXPECT_EQ(FetchError.code, MarkedCode);
      break;
    }
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
    EXPECT_EQ(FetchError.code, ordinal <= headerBytes ? FetchErrorCode::MetadataTimeout
                                                      : FetchErrorCode::DataTimeout);
    EXPECT_EQ(FetchError.detail, FetchTimeoutSeconds);
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
    ASSERT_FALSE(HasFailure());
  }
  EXPECT_GT(ordinal, headerBytes + 2);
}

}  // namespace
