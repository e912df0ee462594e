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

const PlatformCallKind FallibleKinds[] = {PlatformCallHeap,    PlatformCallResolve,
                                          PlatformCallSocket,  PlatformCallConnect,
                                          PlatformCallSend,    PlatformCallWait,
                                          PlatformCallReceive};

const char* KindName(PlatformCallKind kind) {
  switch (kind) {
    case PlatformCallHeap: return "heap";
    case PlatformCallResolve: return "resolve";
    case PlatformCallSocket: return "socket";
    case PlatformCallConnect: return "connect";
    case PlatformCallSend: return "send";
    case PlatformCallWait: return "wait";
    case PlatformCallReceive: return "receive";
    default: return "other";
  }
}

// The body is longer than its Content-Length, so it takes several receives and growths.
const string Body = "Name1\nName2\nName3\n";
const string Ok = "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\n" + Body;

struct Scenario {
  const char* name;
  // Starts the servers of one run and gives the URL to fetch.
  std::function<string(std::vector<ScriptedServer*>*)> start;
  // The first attempt of the pass can fail and the second still serve the body.
  bool retries;
};

// Calls made before the second attempt of a pass began, per kind: a failure among them
// (other than of the heap or the resolver) only moves the fetch on to the next address.
uint32_t CallsBeforeSecondAttempt[PlatformCallKindCount];
PlatformFault NoteSecondAttempt(PlatformCallKind kind, uint32_t ordinal, void*) {
  if (kind == PlatformCallResolve && ordinal == 2) {
    for (PlatformCallKind each : FallibleKinds) CallsBeforeSecondAttempt[each] = PlatformCallsMade(each);
  }
  return PlatformFaultNone;
}

string PlainFetch(std::vector<ScriptedServer*>* servers) {
  servers->push_back(StartScriptedServer("127.0.0.1", 0, {Respond(Ok)}));
  return LoopbackUrl(ScriptedServerPort(servers->back()), "/Watchlist/names.txt");
}

string RedirectChain(std::vector<ScriptedServer*>* servers) {
  ScriptedServer* target = StartScriptedServer("127.0.0.2", 0, {Respond(Ok)});
  const string there = "127.0.0.2:" + std::to_string(ScriptedServerPort(target));
  servers->push_back(target);
  servers->push_back(StartScriptedServer(
      "127.0.0.1", 0,
      {Respond("HTTP/1.0 301 Moved\r\nLocation: /second\r\n\r\n"),
       Respond("HTTP/1.0 302 Found\r\nLocation: http://" + there + "/third\r\n\r\n")}));
  return LoopbackUrl(ScriptedServerPort(servers->back()), "/first");
}

string RetryOnSecondAddress(std::vector<ScriptedServer*>* servers) {
  ScriptedServer* second = StartScriptedServer("127.0.0.2", 0, {Respond(Ok)});
  const uint16_t port = ScriptedServerPort(second);
  servers->push_back(second);
  servers->push_back(StartScriptedServer(
      "127.0.0.1", port, {{ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n"), Close()}}));
  ResolveNameTo("lists", {"127.0.0.1", "127.0.0.2"});
  return "lists:" + std::to_string(port) + "/Watchlist/names.txt";
}

class FaultsTest : public FetchFixture {};

// Runs the scenario once without faults, then once per fallible call with that call failed.
void FailEveryCallInTurn(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  const int32_t heapBefore = PlatformLiveHeapBlocks();
  const int32_t socketsBefore = PlatformOpenSockets();

  std::vector<ScriptedServer*> servers;
  PlatformResetSeam();
  for (PlatformCallKind kind : FallibleKinds) CallsBeforeSecondAttempt[kind] = 0;
  if (scenario.retries) PlatformSetFaultHook(NoteSecondAttempt, nullptr);
  string url = scenario.start(&servers);
  MarkRecord();
  FetchOutcome clean = FetchToString(url);
  ASSERT_EQ(clean.body, Body) << RecordText();
  uint32_t calls[PlatformCallKindCount] = {};
  for (PlatformCallKind kind : FallibleKinds) calls[kind] = PlatformCallsMade(kind);
  for (ScriptedServer* server : servers) StopScriptedServer(server);
  uint32_t before[PlatformCallKindCount] = {};
  for (PlatformCallKind kind : FallibleKinds) before[kind] = CallsBeforeSecondAttempt[kind];

  int32_t runs = 0;
  for (PlatformCallKind kind : FallibleKinds) {
    ASSERT_GT(calls[kind], 0u) << KindName(kind);
    for (uint32_t ordinal = 1; ordinal <= calls[kind]; ++ordinal) {
      SCOPED_TRACE(string(KindName(kind)) + " call " + std::to_string(ordinal));
      servers.clear();
      PlatformResetSeam();
      ForgetTestHosts();
      url = scenario.start(&servers);
      PlatformFailCall(kind, ordinal, PlatformFaultFail);
      MarkRecord();
      char sentinel = 0;
      char* body = &sentinel;
      int32_t result = FetchUrl(url.c_str(), &body);
      const bool recovers = kind != PlatformCallHeap && kind != PlatformCallResolve &&
                            ordinal <= before[kind];
      if (recovers) {
        ASSERT_EQ(result, static_cast<int32_t>(Body.size()));
        EXPECT_EQ(string(body, static_cast<size_t>(result)), Body);
        PlatformRelease(body);
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(body, &sentinel) << "out written by a failed fetch";
      }
      FetchErrorSource source =
          kind == PlatformCallResolve ? FetchErrorSource::Resolver : FetchErrorSource::System;
      EXPECT_EQ(FetchError.source, source) << RecordText();
      EXPECT_EQ(FetchError.code, MarkedCode) << RecordText();
      EXPECT_EQ(FetchError.detail, MarkedDetail) << RecordText();
      EXPECT_EQ(PlatformLiveHeapBlocks(), heapBefore);
      EXPECT_EQ(PlatformOpenSockets(), socketsBefore);
      for (ScriptedServer* server : servers) StopScriptedServer(server);
      ++runs;
    }
  }
  EXPECT_GT(runs, 20);
}

TEST_F(FaultsTest, EveryCallFailedInAPlainFetch) { FailEveryCallInTurn({"plain", PlainFetch, false}); }

TEST_F(FaultsTest, EveryCallFailedInARedirectChain) {
  FailEveryCallInTurn({"redirect chain", RedirectChain, false});
}

TEST_F(FaultsTest, EveryCallFailedInARetryOnTheSecondAddress) {
  FailEveryCallInTurn({"retry", RetryOnSecondAddress, true});
}

// Every wait of a plain fetch timed out in turn: a header wait gives MetadataTimeout, a
// body wait DataTimeout, both with the detail 30.
TEST_F(FaultsTest, EveryWaitTimedOutInTurn) {
  const int32_t heapBefore = PlatformLiveHeapBlocks();
  const uint32_t headerBytes = static_cast<uint32_t>(Ok.size() - Body.size());
  std::vector<ScriptedServer*> servers;
  string url = PlainFetch(&servers);
  ASSERT_EQ(FetchToString(url).body, Body);
  const uint32_t waits = PlatformCallsMade(PlatformCallWait);
  StopScriptedServer(servers[0]);
  EXPECT_GT(waits, headerBytes + 1);
  for (uint32_t ordinal = 1; ordinal <= waits; ++ordinal) {
    SCOPED_TRACE(ordinal);
    servers.clear();
    PlatformResetSeam();
    url = PlainFetch(&servers);
    PlatformFailCall(PlatformCallWait, ordinal, PlatformFaultTimeout);
    MarkRecord();
    EXPECT_EQ(FetchToString(url).result, -1);
    EXPECT_EQ(FetchError.source, FetchErrorSource::Fetcher);
    EXPECT_EQ(FetchError.code, ordinal <= headerBytes ? FetchErrorCode::MetadataTimeout
                                                      : FetchErrorCode::DataTimeout);
    EXPECT_EQ(FetchError.detail, FetchTimeoutSeconds);
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
    StopScriptedServer(servers[0]);
  }
}

}  // namespace
