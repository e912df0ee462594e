// watchlist-check: tells the people who publish a list what the module will make of it
// and of their server, before the module does.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "platform/platform.h"
#include "tools/check_report.h"
#include "tools/list_check.h"
#include "tools/list_file.h"
#include "tools/location_form.h"
#include "tools/pass_check.h"
#include "tools/tool_options.h"
#include "tools/version.h"
#include "watchlist/watchlist.h"
#ifdef WATCHLIST_FETCH_TLS
#include <ctime>

#include "tools/cacert_option.h"
#include "tools/tls_findings.h"
#endif

namespace {

const int ExitClean = 0;
const int ExitWarnings = 1;
const int ExitNotRead = 2;
const int ExitUsage = 3;

void PrintCheckVersion(void) { PrintVersion("watchlist-check"); }

#ifndef WATCHLIST_FETCH_TLS
enum CheckOption { OptionJson, OptionFile, CheckOptionCount };
#else
enum CheckOption { OptionJson, OptionFile, OptionCacert, CheckOptionCount };
#endif
const ToolOption CheckToolOptions[CheckOptionCount] = {
    {"--json", nullptr, "print the report as one JSON object"},
    {"--file", "PATH", "check a local file's bytes, as a server would send them"},
#ifdef WATCHLIST_FETCH_TLS
    {"--cacert", "FILE", "trust the PEM certificates of FILE alone, not the build's roots"},
#endif
};
const ToolCommandLine CheckCommandLine = {
    "watchlist-check",
#ifndef WATCHLIST_FETCH_TLS
    "[--json] [--file PATH | URL]",
#else
    "[--json] [--cacert FILE] [--file PATH | URL]",
#endif
    "Tells what the module will make of a list and of its server: reads the list (a file,\n"
    "a download from URL with the module's own client, or by default the built-in\n"
    "location), splits it as the module does and reports the download's passes, the\n"
    "names it would store and what may keep names from matching. URL is a location of\n"
#ifndef WATCHLIST_FETCH_TLS
    "the form the build takes, host[:port]/path, with or without http:// before it.",
#else
    "the form the build takes, host[:port]/path, with or without http:// before it, or\n"
    "after https:// to check the server's TLS and certificate too.",
#endif
    CheckToolOptions,
    CheckOptionCount,
    "exit status: 0 read, no warning; 1 read with warnings; 2 not read; 3 a usage error",
    PrintCheckVersion,
};

// The list to read: a file, a URL, or (neither) the built-in location.
struct CheckOptions {
  bool json;
  const char* file;
  const char* url;
};

// The list that --file and the operands name. False, after telling why, for more than one
// or for a URL whose location the build would refuse.
bool ChooseList(const ToolArguments& arguments, CheckOptions* options) {
  options->json = arguments.values[OptionJson] != nullptr;
  options->file = arguments.values[OptionFile];
  options->url = arguments.operandCount > 0 ? arguments.operands[0] : nullptr;
  if (arguments.operandCount + (options->file != nullptr ? 1 : 0) > 1) {
    RefuseCommandLine(CheckCommandLine,
                      "one list at a time: ", arguments.operands[arguments.operandCount - 1]);
    return false;
  }
  const char* problem = options->url != nullptr ? ListUrlProblem(options->url) : nullptr;
  if (problem == nullptr) return true;
  std::string reason = std::string(problem) + ": ";
  RefuseCommandLine(CheckCommandLine, reason.c_str(), options->url);
  return false;
}

void CheckFile(const char* path, CheckReport* report) {
  report->list = path;
  std::vector<char> bytes;
  size_t length = 0;
  report->read = ReadListFile(path, &bytes, &length, &report->failure);
  if (!report->read) {
    std::fprintf(stderr, "watchlist-check: cannot read %s: %s\n", path, report->failure.c_str());
    return;
  }
  CheckListText(bytes.data(), length, &report->summary, &report->findings);
}

// Downloads url with the module's client, keeping its passes. False when the network
// layer does not start.
bool CheckDownload(const char* url, CheckReport* report) {
  report->list = url;
  report->downloaded = true;
  if (PlatformStartNetwork() != 0) {
    std::fprintf(stderr, "watchlist-check: the network did not start (%s)\n",
                 PlatformLastFailureText());
    return false;
  }
  char* fetched = nullptr;
  StartTracingPasses(&report->download);
  report->result = FetchUrl(url, &fetched);
  StopTracingPasses();
  // The checks below may run out of memory: the body goes back on every way out.
  std::unique_ptr<char, void (*)(void*)> body(fetched, PlatformRelease);
  report->read = report->result >= 0;
  NotePassFindings(report->download, url, report->read, FetchError, &report->findings);
#ifdef WATCHLIST_FETCH_TLS
  NoteTlsFindings(report->download, FetchError, static_cast<int64_t>(std::time(nullptr)),
                  &report->findings);
#endif
  if (report->read) {
    CheckListText(body.get(), static_cast<size_t>(report->result), &report->summary,
                  &report->findings);
  }
  return true;
}

// Reads, checks and reports the list. Gives the exit status.
int CheckList(const CheckOptions& options) {
  CheckReport report{};
  if (options.file != nullptr) {
    CheckFile(options.file, &report);
  } else if (!CheckDownload(options.url != nullptr ? options.url : WatchlistLocation(), &report)) {
    return ExitNotRead;
  }
  if (options.json) {
    WriteJsonReport(stdout, report);
  } else {
    WriteHumanReport(stdout, report);
  }
  std::fflush(stdout);
  if (!report.read) return ExitNotRead;
  return HasWarnings(&report.findings) ? ExitWarnings : ExitClean;
}

}  // namespace

int main(int argc, char** argv) {
  ToolArguments arguments;
  switch (ReadToolOptions(CheckCommandLine, argc, argv, &arguments)) {
    case ToolOptionsOutcome::Shown:
      return ExitClean;
    case ToolOptionsOutcome::Refused:
      return ExitUsage;
    case ToolOptionsOutcome::Run:
      break;
  }
  CheckOptions options = {false, nullptr, nullptr};
  if (!ChooseList(arguments, &options)) return ExitUsage;
#ifdef WATCHLIST_FETCH_TLS
  const char* cacert = arguments.values[OptionCacert];
  std::string problem;
  if (cacert != nullptr && !TrustOnlyCertificatesOf(cacert, &problem)) {
    std::string reason = "--cacert " + std::string(cacert) + ": " + problem;
    RefuseCommandLine(CheckCommandLine, reason.c_str(), "");
    return ExitUsage;
  }
#endif
  try {
    return CheckList(options);
  } catch (const std::bad_alloc&) {
    // A list too large for memory is a list the tool could not read, not a crash.
    std::fflush(stdout);
    std::fprintf(stderr, "watchlist-check: out of memory\n");
    return ExitNotRead;
  }
}
