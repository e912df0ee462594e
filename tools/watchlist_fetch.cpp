// watchlist-fetch: fetches URLs with the module's HTTP client and says what the client's
// failure record holds after each, so an operator can tell why a list does not download.
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "fetch/fetch.h"
#include "platform/platform.h"
#include "tools/pass_lines.h"
#include "tools/progress_bar.h"
#include "tools/version.h"

namespace {

struct FetchToolOptions {
  bool version;
  bool progress;
  bool verbose;
  int firstUrl;
};

// A bar wants a terminal; a pipe gets plain lines that a program can read.
bool ShowsProgressBar(void) {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

bool Verbose = false;
bool ProgressBarShown = false;

void ShowProgressLine(int32_t received, int32_t total) {
  std::fprintf(stderr, "progress received=%d total=%d\n", received, total);
}

void ShowTracedLine(FetchTraceEvent event, const char* bytes, int32_t length) {
  if (ProgressBarShown) NoteProgressHeader(event, bytes, length);
  if (!Verbose) return;
  if (ProgressBarShown) EndProgressBar();
  WriteTracedLine(stderr, event, bytes, length);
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

// Fetches url, writes its body and the record's line. Gives the client's result.
int32_t FetchAndReport(const char* url) {
  if (ProgressBarShown) StartProgressBar(stderr);
  char* body = nullptr;
  int32_t result = FetchUrl(url, &body);
  if (ProgressBarShown) EndProgressBar();
  if (result >= 0) WriteBody(body, result);
  PlatformRelease(body);
  WriteRecordLine(stderr, result);
  std::fflush(stderr);
  return result;
}

int ReportUsage(void) {
  std::fprintf(stderr, "usage: watchlist-fetch [--version] [--progress] [--verbose] URL ...\n");
  return 1;
}

// Options come before the URLs. False on an unknown option.
bool ParseOptions(int argc, char** argv, FetchToolOptions* options) {
  int index = 1;
  for (; index < argc && argv[index][0] == '-'; ++index) {
    if (std::strcmp(argv[index], "--version") == 0) {
      options->version = true;
    } else if (std::strcmp(argv[index], "--progress") == 0) {
      options->progress = true;
    } else if (std::strcmp(argv[index], "--verbose") == 0) {
      options->verbose = true;
    } else {
      return false;
    }
  }
  options->firstUrl = index;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FetchToolOptions options = {false, false, false, 1};
  if (!ParseOptions(argc, argv, &options)) return ReportUsage();
  if (options.version) {
    PrintVersion("watchlist-fetch");
    return 0;
  }
  if (options.firstUrl >= argc) return ReportUsage();
  if (PlatformStartNetwork() != 0) {
    std::fprintf(stderr, "watchlist-fetch: the network did not start (%s)\n",
                 PlatformLastFailureText());
    return 1;
  }
  Verbose = options.verbose;
  ProgressBarShown = options.progress && ShowsProgressBar();
  if (options.progress) FetchProgressHook = ProgressBarShown ? DrawProgressBar : ShowProgressLine;
  if (Verbose || ProgressBarShown) FetchTraceHook = ShowTracedLine;
  MakeOutputBinary();
  int32_t result = -1;
  for (int index = options.firstUrl; index < argc; ++index) result = FetchAndReport(argv[index]);
  return result >= 0 ? 0 : 1;
}
