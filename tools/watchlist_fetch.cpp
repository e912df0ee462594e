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
#include "tools/announced_length.h"
#include "tools/pass_lines.h"
#include "tools/progress_bar.h"
#include "tools/tool_options.h"
#include "tools/version.h"
#ifdef WATCHLIST_FETCH_TLS
#include <string>

#include "platform/tls.h"
#include "tools/cacert_option.h"
#include "tools/tls_facts_lines.h"
#endif

namespace {

const int ExitFetched = 0;  // every fetch succeeded
const int ExitFailed = 1;   // at least one fetch failed
const int ExitUsage = 3;    // the command line was wrong: nothing was fetched

void PrintFetchVersion(void) { PrintVersion("watchlist-fetch"); }

#ifndef WATCHLIST_FETCH_TLS
enum FetchOption { OptionProgress, OptionVerbose, FetchOptionCount };
#else
enum FetchOption { OptionProgress, OptionVerbose, OptionCacert, FetchOptionCount };
#endif
const ToolOption FetchOptions[FetchOptionCount] = {
    {"--progress", nullptr, "show the download's progress on standard error"},
#ifndef WATCHLIST_FETCH_TLS
    {"--verbose", nullptr, "show each request as sent (> ) and each response header (< )"},
#else
    {"--verbose", nullptr, "show each request (> ), response header (< ) and TLS pass (* )"},
    {"--cacert", "FILE", "trust the PEM certificates of FILE alone, not the build's roots"},
#endif
};
const ToolCommandLine FetchCommandLine = {
    "watchlist-fetch",
#ifndef WATCHLIST_FETCH_TLS
    "[--progress] [--verbose] URL ...",
#else
    "[--progress] [--verbose] [--cacert FILE] URL ...",
#endif
    "Fetches each URL in turn with the module's HTTP client. Each body goes to standard\n"
    "output as raw bytes; after each fetch a line on standard error tells what the client\n"
    "returned and what its failure record holds:\n"
    "  result=<n> source=<source> code=<code> detail=<d> message=<text>\n"
    "(a System or Resolver failure has no code and detail: result=-1 source=<source>\n"
    "message=<text>).\n"
#ifndef WATCHLIST_FETCH_TLS
    "A URL is host[:port]/path, as the module's built-in location is written; a scheme\n"
    "before it is skipped, and the client speaks plain HTTP only.",
#else
    "A URL is host[:port]/path, as the module's built-in location is written: after\n"
    "https:// it is fetched over TLS, its certificate checked; any other scheme before it\n"
    "is skipped, and the URL fetched over plain HTTP.",
#endif
    FetchOptions,
    FetchOptionCount,
    "With --progress on a pipe, a line after each receive of the body:\n"
    "  progress last=<n> received=<n> announced=<n|none>\n"
    "the bytes of that receive (0: the server closed), the bytes so far, and the\n"
    "Content-Length the client reads in the header of the response (none without one).\n\n"
    "exit status: 0 every fetch succeeded; 1 at least one failed; 3 a usage error",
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
bool Progress = false;
bool ProgressBarShown = false;

// The client calls the hook with the bytes of the last receive and the bytes so far.
void ShowProgressLine(int32_t last, int32_t received) {
  int32_t announced = 0;
  if (FindAnnouncedLength(&announced)) {
    std::fprintf(stderr, "progress last=%d received=%d announced=%d\n", last, received, announced);
  } else {
    std::fprintf(stderr, "progress last=%d received=%d announced=none\n", last, received);
  }
}

#ifdef WATCHLIST_FETCH_TLS
void ShowTlsFacts(const PlatformTlsFacts* facts, bool verified) {
  if (ProgressBarShown) EndProgressBar();
  WriteTlsFactsLines(stderr, *facts, verified);
}

// --cacert's roots replace the build's for every fetch. False after telling why.
bool TrustCacert(const char* path) {
  if (path == nullptr) return true;
  std::string problem;
  if (TrustOnlyCertificatesOf(path, &problem)) return true;
  std::string reason = "--cacert " + std::string(path) + ": " + problem;
  RefuseCommandLine(FetchCommandLine, reason.c_str(), "");
  return false;
}
#endif

void ShowTracedLine(FetchTraceEvent event, const char* bytes, int32_t length) {
  if (Progress) NoteAnnouncedHeader(event, bytes, length);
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
  ForgetAnnouncedLength();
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
      return ExitUsage;
    case ToolOptionsOutcome::Run:
      break;
  }
  if (arguments.operandCount == 0) {
    RefuseCommandLine(FetchCommandLine, "no URL to fetch", "");
    return ExitUsage;
  }
#ifdef WATCHLIST_FETCH_TLS
  if (!TrustCacert(arguments.values[OptionCacert])) return ExitUsage;
#endif
  if (PlatformStartNetwork() != 0) {
    std::fprintf(stderr, "watchlist-fetch: the network did not start (%s)\n",
                 PlatformLastFailureText());
    return ExitFailed;
  }
  Progress = arguments.values[OptionProgress] != nullptr;
  Verbose = arguments.values[OptionVerbose] != nullptr;
  ProgressBarShown = Progress && ShowsProgressBar();
  if (Progress) FetchProgressHook = ProgressBarShown ? DrawProgressBar : ShowProgressLine;
  // Both kinds of progress tell the announced length, which comes from the header.
  if (Verbose || Progress) FetchTraceHook = ShowTracedLine;
#ifdef WATCHLIST_FETCH_TLS
  if (Verbose) FetchTlsHook = ShowTlsFacts;
#endif
  MakeOutputBinary();
  // Every URL is fetched; one that fails makes the status a failure, wherever it stands.
  int status = ExitFetched;
  for (int index = 0; index < arguments.operandCount; ++index) {
    if (FetchAndReport(arguments.operands[index]) < 0) status = ExitFailed;
  }
  return status;
}
