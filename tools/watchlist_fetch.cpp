// watchlist-fetch: fetches URLs with the module's HTTP client and says what the client's
// failure record holds after each, so an operator can tell why a list does not download.
#include <cstdio>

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
#include "tools/tool_options.h"
#include "tools/version.h"

namespace {

const int ExitFetched = 0;
const int ExitFailed = 1;  // the last fetch failed, or the command line was wrong

void PrintFetchVersion(void) { PrintVersion("watchlist-fetch"); }

enum FetchOption { OptionProgress, OptionVerbose, FetchOptionCount };
const ToolOption FetchOptions[FetchOptionCount] = {
    {"--progress", nullptr, "show the download's progress on standard error"},
    {"--verbose", nullptr, "show each request as sent (> ) and each response header (< )"},
};
const ToolCommandLine FetchCommandLine = {
    "watchlist-fetch",
    "[--progress] [--verbose] URL ...",
    "Fetches each URL in turn with the module's HTTP client. Each body goes to standard\n"
    "output as raw bytes; after each fetch a line on standard error tells what the client\n"
    "returned and what its failure record holds:\n"
    "  result=<n> source=<source> code=<code> detail=<d> message=<text>\n"
    "A URL is host[:port]/path, as the module's built-in location is written; a scheme\n"
    "before it is skipped, and the client speaks plain HTTP only.",
    FetchOptions,
    FetchOptionCount,
    "exit status: 0 when the last fetch succeeded, 1 otherwise",
    PrintFetchVersion,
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

// Fetches url, writes its body and the record's line. Gives the client's result. The
// record starts clear, so that its line tells of this fetch alone.
int32_t FetchAndReport(const char* url) {
  ClearFetchError();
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

}  // namespace

int main(int argc, char** argv) {
  ToolArguments arguments;
  switch (ReadToolOptions(FetchCommandLine, argc, argv, &arguments)) {
    case ToolOptionsOutcome::Shown:
      return ExitFetched;
    case ToolOptionsOutcome::Refused:
      return ExitFailed;
    case ToolOptionsOutcome::Run:
      break;
  }
  if (arguments.operandCount == 0) {
    RefuseCommandLine(FetchCommandLine, "no URL to fetch", "");
    return ExitFailed;
  }
  if (PlatformStartNetwork() != 0) {
    std::fprintf(stderr, "watchlist-fetch: the network did not start (%s)\n",
                 PlatformLastFailureText());
    return ExitFailed;
  }
  bool progress = arguments.values[OptionProgress] != nullptr;
  Verbose = arguments.values[OptionVerbose] != nullptr;
  ProgressBarShown = progress && ShowsProgressBar();
  if (progress) FetchProgressHook = ProgressBarShown ? DrawProgressBar : ShowProgressLine;
  if (Verbose || ProgressBarShown) FetchTraceHook = ShowTracedLine;
  MakeOutputBinary();
  int32_t result = -1;
  for (int index = 0; index < arguments.operandCount; ++index) {
    result = FetchAndReport(arguments.operands[index]);
  }
  return result >= 0 ? ExitFetched : ExitFailed;
}
