// The common ground of the client's tests: state reset, leak check, fetch helpers.
#include "tests/support/fetch_fixture.h"

#include "fetch/record.h"
#include "platform/platform_seam.h"
#include "tests/support/test_hosts.h"

// Brackets each test between two readings of the live heap blocks and open sockets, and puts the
// fetcher's global settings back to fixed values on both sides. FetchToString turns one FetchUrl
// call into a plain value and releases the block, so its callers hold nothing when TearDown
// counts. MarkRecord and RecordText work on the same global FetchError that SetUp clears.
void FetchFixture::SetUp() {
  // As the module does at load; Winsock needs it, elsewhere it does nothing.
  ASSERT_EQ(PlatformStartNetwork(), 0) << PlatformLastFailureText();
  PlatformResetSeam();
  ForgetTestHosts();
  FetchError = {FetchErrorSource::Fetcher, FetchErrorCode::Success, 0};
  FetchUserAgent = nullptr;
  FetchHideUserAgent = false;
  FetchProgressHook = nullptr;
  FetchTraceHook = nullptr;
  // Counted after the resets, so that anything they release is not part of the starting figure.
  heapBlocksBefore = PlatformLiveHeapBlocks();
  socketsBefore = PlatformOpenSockets();
}

void FetchFixture::TearDown() {
  // Counted before the resets below, which could otherwise hide a leak by releasing it.
  EXPECT_EQ(PlatformLiveHeapBlocks(), heapBlocksBefore) << "heap blocks left over";
  EXPECT_EQ(PlatformOpenSockets(), socketsBefore) << "sockets left open";
  PlatformResetSeam();
  ForgetTestHosts();
  FetchUserAgent = nullptr;
  FetchHideUserAgent = false;
  FetchProgressHook = nullptr;
  FetchTraceHook = nullptr;
}

FetchOutcome FetchToString(const std::string& url) {
  char* body = nullptr;
  FetchOutcome outcome{};
  outcome.result = FetchUrl(url.c_str(), &body);
  outcome.bodyGiven = body != nullptr;
  // A negative result is no length: cast to size_t it would ask for a huge copy. A result of 5
  // copies body[0] to body[4] and looks for the NUL at body[5].
  if (body != nullptr && outcome.result >= 0) {
    outcome.body.assign(body, static_cast<size_t>(outcome.result));
    outcome.terminated = body[outcome.result] == '\0';
  }
  PlatformRelease(body);
  return outcome;
}

std::string LoopbackUrl(uint16_t port, const std::string& path) {
  return "127.0.0.1:" + std::to_string(port) + path;
}

void MarkRecord() { FetchError = {FetchErrorSource::Fetcher, MarkedCode, MarkedDetail}; }

std::string RecordText() {
  char message[512];
  DescribeFetchError(message, sizeof message);
  return std::string(FetchErrorSourceName(FetchError.source)) + "/" +
         FetchErrorCodeName(FetchError.code) + "/" + std::to_string(FetchError.detail) + ": " +
         message;
}
