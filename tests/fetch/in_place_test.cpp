// The client reads its inputs where they lie: texts in read-only memory are composed,
// connected to and fetched from, and a fetch's heap calls are those of its requests, its
// redirect targets and its body, whatever the addresses tried or the host's length.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "fetch/connection.h"
#include "fetch/fetch.h"
#include "fetch/request.h"
#include "platform/platform_seam.h"
#include "tests/support/fetch_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_hosts.h"

namespace {

using std::string;

// A text alone in pages that are made read-only once it is there: a write into it ends the
// process instead of passing unseen.
struct ReadOnlyText {
  char* text;
  size_t size;
};

ReadOnlyText PlaceReadOnly(const string& text) {
  ReadOnlyText placed = {nullptr, text.size() + 1};
#ifdef _WIN32
  void* pages = VirtualAlloc(nullptr, placed.size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) return placed;
  std::memcpy(pages, text.c_str(), placed.size);
  DWORD previous = 0;
  if (!VirtualProtect(pages, placed.size, PAGE_READONLY, &previous)) {
    VirtualFree(pages, 0, MEM_RELEASE);
    return placed;
  }
#else
  void* pages =
      mmap(nullptr, placed.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return placed;
  std::memcpy(pages, text.c_str(), placed.size);
  if (mprotect(pages, placed.size, PROT_READ) != 0) {
    munmap(pages, placed.size);
    return placed;
  }
#endif
  placed.text = static_cast<char*>(pages);
  return placed;
}

void ReleaseReadOnly(ReadOnlyText placed) {
  if (placed.text == nullptr) return;
#ifdef _WIN32
  VirtualFree(placed.text, 0, MEM_RELEASE);
#else
  munmap(placed.text, placed.size);
#endif
}

const string Empty = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
// The header ends early: the attempt fails and the next address is tried.
const ConnectionScript CutOff = {ReceiveRequest(), Send("HTTP/1.0 200 OK\r\n"), Close()};

string RequestFor(const string& path, const string& host) {
  return "GET " + path + " HTTP/1.0\r\nHost: " + host +
         "\r\nUser-Agent: HTTP Fetcher/HTTP/1.0\r\nConnection: Close\r\n\r\n";
}

class InPlaceTest : public FetchFixture {
 protected:
  void TearDown() override {
    for (ScriptedServer* server : servers) StopScriptedServer(server);
    for (ReadOnlyText placed : texts) ReleaseReadOnly(placed);
    FetchFixture::TearDown();
  }
  // text in read-only pages, kept until the test ends; null (with a failure) when the pages
  // could not be had.
  const char* ReadOnly(const string& text) {
    ReadOnlyText placed = PlaceReadOnly(text);
    if (placed.text == nullptr) ADD_FAILURE() << "no read-only pages for " << text;
    texts.push_back(placed);
    return placed.text;
  }
  // A server on 127.0.0.1 that plays scripts; 0 (with a failure) when it did not start.
  uint16_t Serve(const std::vector<ConnectionScript>& scripts) {
    ScriptedServer* server = StartScriptedServer("127.0.0.1", 0, scripts);
    if (server == nullptr) return 0;
    servers.push_back(server);
    return ScriptedServerPort(server);
  }
  // One port on 127.0.0.1 and 127.0.0.2, which name resolves to in that order: the first
  // cuts its header off, the second answers with Empty. 0 when no such port was found.
  uint16_t ServeOnTwoAddresses(const string& name) {
    std::vector<ScriptedServer*> pair =
        StartScriptedServersOnOnePort({"127.0.0.1", "127.0.0.2"}, {{CutOff}, {Respond(Empty)}});
    if (pair.empty()) return 0;
    servers.insert(servers.end(), pair.begin(), pair.end());
    ResolveNameTo(name, {"127.0.0.1", "127.0.0.2"});
    return ScriptedServerPort(pair.front());
  }
  std::vector<ScriptedServer*> servers;
  std::vector<ReadOnlyText> texts;
};

// Heap calls of one fetch of url, which must succeed with an empty body.
uint32_t HeapCallsOfFetch(const string& url) {
  const uint32_t before = PlatformCallsMade(PlatformCallHeap);
  FetchOutcome outcome = FetchToString(url);
  EXPECT_EQ(outcome.result, 0) << url << ": " << RecordText();
  return PlatformCallsMade(PlatformCallHeap) - before;
}

// Heap calls of composing the request for url at the first pass's capacity.
uint32_t HeapCallsOfRequest(const string& url) {
  const uint32_t before = PlatformCallsMade(PlatformCallHeap);
  UrlParts parts;
  ReadUrl(url.c_str(), &parts);
  size_t capacity = FetchInitialRequestCapacity;
  char* request = nullptr;
  EXPECT_GE(ComposeRequestFor(&parts, &capacity, &request), 0);
  PlatformRelease(request);
  return PlatformCallsMade(PlatformCallHeap) - before;
}

TEST_F(InPlaceTest, ComposerAndConnectionReadAReadOnlyText) {
  const uint16_t port = Serve({{Close()}});
  ASSERT_NE(port, 0);
  const char* url = ReadOnly("http://h:81/x?u=a");
  const char* host = ReadOnly("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(url != nullptr && host != nullptr);
  size_t capacity = FetchInitialRequestCapacity;
  char* request = nullptr;
  char* requestHost = nullptr;
  const int32_t length = ComposeRequest(url, &capacity, &request, &requestHost);
  ASSERT_GE(length, 0) << RecordText();
  EXPECT_EQ(string(request, static_cast<size_t>(length)), RequestFor("/x?u=a", "h:81"));
  EXPECT_STREQ(requestHost, "h:81");
  PlatformRelease(request);
  PlatformSocket socket = OpenConnection(host, 0);
  EXPECT_NE(socket, PlatformInvalidSocket) << RecordText();
  PlatformCloseSocket(socket);
}

TEST_F(InPlaceTest, ReadOnlyUrlIsFetchedAndRedirectedFrom) {
  const uint16_t port = Serve({Respond("HTTP/1.0 302 Found\r\nLocation: /second\r\n\r\n"),
                               Respond("HTTP/1.0 200 OK\r\n\r\nthe list")});
  ASSERT_NE(port, 0);
  const string host = "127.0.0.1:" + std::to_string(port);
  const char* url = ReadOnly("http://" + host + "/first");
  ASSERT_NE(url, nullptr);
  char* body = nullptr;
  EXPECT_EQ(FetchUrl(url, &body), 8) << RecordText();
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body, "the list");
  PlatformRelease(body);
  std::vector<string> expected = {RequestFor("/first", host), RequestFor("/second", host)};
  EXPECT_EQ(ScriptedServerRequests(servers.front()), expected);
}

TEST_F(InPlaceTest, AnotherAddressTakesNoHeapCall) {
  const uint16_t one = Serve({Respond(Empty)});
  ASSERT_NE(one, 0);
  const uint32_t plain = HeapCallsOfFetch(LoopbackUrl(one, "/names.txt"));
  const uint16_t two = ServeOnTwoAddresses("lists");
  ASSERT_NE(two, 0);
  const uint32_t resolvesBefore = PlatformCallsMade(PlatformCallResolve);
  EXPECT_EQ(HeapCallsOfFetch("lists:" + std::to_string(two) + "/names.txt"), plain);
  EXPECT_EQ(PlatformCallsMade(PlatformCallResolve) - resolvesBefore, 2u) << "no second attempt";
}

TEST_F(InPlaceTest, RedirectTakesItsRequestAndOneBlockForItsTarget) {
  const uint16_t one = Serve({Respond(Empty)});
  ASSERT_NE(one, 0);
  const uint32_t plain = HeapCallsOfFetch(LoopbackUrl(one, "/first"));
  // The same empty body after a bare path and after a full URL to another server.
  const uint16_t last = Serve({Respond(Empty)});
  ASSERT_NE(last, 0);
  const string third = "http://127.0.0.1:" + std::to_string(last) + "/third";
  const uint16_t port = Serve({Respond("HTTP/1.0 302 Found\r\nLocation: /second\r\n\r\n"),
                               Respond("HTTP/1.0 301 Moved\r\nLocation: " + third + "\r\n\r\n")});
  ASSERT_NE(port, 0);
  const string second = "http://127.0.0.1:" + std::to_string(port) + "/second";
  EXPECT_EQ(HeapCallsOfFetch(LoopbackUrl(port, "/first")),
            plain + HeapCallsOfRequest(second) + 1 + HeapCallsOfRequest(third) + 1);
}

// A name longer than the stack holds for the resolver still goes to it whole, from a heap
// copy for each attempt.
TEST_F(InPlaceTest, LongNameIsResolvedWholeFromACopyForEachAttempt) {
  const string shortName = "lists";
  const string longName = string(300, 'n') + ".example";
  uint32_t heapCalls[2] = {};
  for (size_t i = 0; i < 2; ++i) {
    const string& name = i == 0 ? shortName : longName;
    SCOPED_TRACE(name.size());
    const uint16_t port = ServeOnTwoAddresses(name);
    ASSERT_NE(port, 0);
    const string hostText = name + ":" + std::to_string(port);
    heapCalls[i] = HeapCallsOfFetch(hostText + "/names.txt");
    EXPECT_EQ(LookedUpNames(), (std::vector<string>{name, name}));
    EXPECT_EQ(ScriptedServerRequests(servers.back()),
              std::vector<string>{RequestFor("/names.txt", hostText)});
    for (ScriptedServer* server : servers) StopScriptedServer(server);
    servers.clear();
    ForgetTestHosts();
  }
  EXPECT_EQ(heapCalls[1], heapCalls[0] + 2);
}

// Failing any heap call of such a fetch, a copy of the name among them, ends it with the
// system's failure and leaves nothing behind.
TEST_F(InPlaceTest, LongNameFetchWithAFailedHeapCallSaysSystem) {
  const string name = string(300, 'n') + ".example";
  const int32_t heapBefore = PlatformLiveHeapBlocks();
  uint32_t ordinal = 1;
  for (;; ++ordinal) {
    SCOPED_TRACE(ordinal);
    PlatformResetSeam();
    const uint16_t port = ServeOnTwoAddresses(name);
    ASSERT_NE(port, 0);
    PlatformFailCall(PlatformCallHeap, ordinal, PlatformFaultFail);
    MarkRecord();
    FetchOutcome outcome = FetchToString(name + ":" + std::to_string(port) + "/names.txt");
    const bool reached = PlatformCallsMade(PlatformCallHeap) >= ordinal;
    for (ScriptedServer* server : servers) StopScriptedServer(server);
    servers.clear();
    if (!reached) {
      EXPECT_EQ(outcome.result, 0) << RecordText();
      break;
    }
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(FetchError.source, FetchErrorSource::System);
    EXPECT_EQ(FetchError.code, MarkedCode);
    EXPECT_EQ(FetchError.detail, MarkedDetail);
    EXPECT_EQ(PlatformLiveHeapBlocks(), heapBefore);
    EXPECT_EQ(PlatformOpenSockets(), 0);
    ASSERT_FALSE(HasFailure());
  }
  EXPECT_GT(ordinal, 1u);
}

}  // namespace
