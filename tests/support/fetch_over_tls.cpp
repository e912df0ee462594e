// The TLS client's test fixture: server, pinned roots, and the fetch with what it sent.
#include "tests/support/fetch_over_tls.h"

#include "fetch/tls_stream.h"
#include "platform/platform_seam.h"

namespace {

// Swaps the global TLS roots for a test's own and works out from counters what a fetch sent. SetUp
// saves the roots' pointer and length, Pin or UseSystemRoots replaces them, and TearDown puts them
// back. Serve comes before Port and Url, which ask the running server for its port.
int32_t RequestLinesSent = 0;

// The hook is handed no context, so the count lives in a variable of this file.
void CountRequestLines(FetchTraceEvent event, const char*, int32_t) {
  if (event == FetchTraceEvent::RequestLine) ++RequestLinesSent;
}

}  // namespace

void TlsFetchFixture::SetUp() {
  FetchFixture::SetUp();
  buildRoots = FetchTlsRoots;
  buildRootsLength = FetchTlsRootsLength;
}

void TlsFetchFixture::TearDown() {
  // Stopped before the base TearDown counts sockets and heap blocks, so the server's own are not
  // taken for leaks.
  StopTlsServer(server);
  server = nullptr;
  FetchTlsRoots = buildRoots;
  FetchTlsRootsLength = buildRootsLength;
  FetchFixture::TearDown();
}

bool TlsFetchFixture::Serve(const TlsServerSettings& settings) {
  std::string failure;
  server = StartTlsServer(settings, &failure);
  EXPECT_NE(server, nullptr) << failure;
  return server != nullptr;
}

uint16_t TlsFetchFixture::Port() const { return TlsServerPort(server); }

std::string TlsFetchFixture::Url(const std::string& host, const std::string& path) const {
  return "https://" + host + ":" + std::to_string(Port()) + path;
}

bool TlsFetchFixture::Pin(const std::string& file) {
  std::string failure;
  EXPECT_NE(TestPkiDirectory(&failure), "") << failure;
  roots = TestPkiFile(file);
  EXPECT_NE(roots, "") << file;
  // The global points into the member string, which must stay unchanged while it is pinned.
  FetchTlsRoots = roots.data();
  FetchTlsRootsLength = roots.size();
  return !roots.empty();
}

void TlsFetchFixture::UseSystemRoots() {
  FetchTlsRoots = nullptr;
  FetchTlsRootsLength = 0;
}

FetchRun TlsFetchFixture::FetchOverTls(const std::string& url) {
  const uint32_t encryptsBefore = PlatformCallsMade(PlatformCallTlsEncrypt);
  const uint32_t connectsBefore = PlatformCallsMade(PlatformCallConnect);
  RequestLinesSent = 0;
  FetchTraceHook = CountRequestLines;
  MarkRecord();
  FetchRun run;
  run.outcome = FetchToString(url);
  FetchTraceHook = nullptr;
  // Either sign is enough: an encrypt count going from 3 to 4, or one request line traced.
  run.requestSent =
      PlatformCallsMade(PlatformCallTlsEncrypt) > encryptsBefore || RequestLinesSent > 0;
  run.connects = PlatformCallsMade(PlatformCallConnect) - connectsBefore;
  return run;
}
