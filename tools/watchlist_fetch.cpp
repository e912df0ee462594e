// watchlist-fetch: fetches URLs with the module's HTTP client and says what the client's
// failure record holds after each, so an operator can tell why a list does not download.
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "fetch/error_text.h"
#include "fetch/fetch.h"
#include "platform/platform.h"
#include "tools/version.h"

namespace {

void ShowProgress(int32_t received, int32_t total) {
  std::fprintf(stderr, "progress received=%d total=%d\n", received, total);
}

// The body goes out byte for byte: no line-ending translation on Windows.
void MakeOutputBinary(void) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void WriteBody(const char* body, int32_t length) {
  if (length > 0) std::fwrite(body, 1, static_cast<size_t>(length), stdout);
  std::fflush(stdout);
}

void ReportRecord(int32_t result) {
  char message[512];
  DescribeFetchError(message, sizeof message);
  std::fprintf(stderr, "result=%d source=%s code=%s detail=%d message=%s\n", result,
               FetchErrorSourceName(FetchError.source), FetchErrorCodeName(FetchError.code),
               FetchError.detail, message);
  std::fflush(stderr);
}

// Fetches url, writes its body and the record's line. Gives the client's result.
int32_t FetchAndReport(const char* url) {
  char* body = nullptr;
  int32_t result = FetchUrl(url, &body);
  if (result >= 0) WriteBody(body, result);
  PlatformRelease(body);
  ReportRecord(result);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (first < argc && std::strcmp(argv[first], "--version") == 0) {
    PrintVersion("watchlist-fetch");
    return 0;
  }
  if (first < argc && std::strcmp(argv[first], "--progress") == 0) {
    FetchProgressHook = ShowProgress;
    ++first;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: watchlist-fetch [--version] [--progress] URL ...\n");
    return 1;
  }
  if (PlatformStartNetwork() != 0) {
    std::fprintf(stderr, "watchlist-fetch: the network did not start (%s)\n",
                 PlatformLastFailureText());
    return 1;
  }
  MakeOutputBinary();
  int32_t result = -1;
  for (int index = first; index < argc; ++index) result = FetchAndReport(argv[index]);
  return result >= 0 ? 0 : 1;
}
