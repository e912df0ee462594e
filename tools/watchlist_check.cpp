// watchlist-check: tells the people who publish a list what the module will make of it
// and of their server, before the module does.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fetch/fetch.h"
#include "platform/platform.h"
#include "tools/check_report.h"
#include "tools/list_check.h"
#include "tools/list_file.h"
#include "tools/pass_check.h"
#include "tools/version.h"
#include "watchlist/watchlist.h"

namespace {

const int ExitClean = 0;
const int ExitWarnings = 1;
const int ExitNotRead = 2;
const int ExitUsage = 3;

struct CheckOptions {
  bool version;
  bool json;
  const char* file;  // --file PATH
  const char* url;   // a URL; neither: the built-in location
};

int ReportUsage(const char* problem, const char* argument) {
  std::fprintf(stderr, "watchlist-check: %s%s\n", problem, argument);
  std::fprintf(stderr, "usage: watchlist-check [--version] [--json] [--file PATH | URL]\n");
  return ExitUsage;
}

// Fills options from the command line. ExitClean, or ExitUsage after telling why.
int ParseOptions(int argc, char** argv, CheckOptions* options) {
  for (int index = 1; index < argc; ++index) {
    const char* argument = argv[index];
    const char** list = nullptr;  // where a list argument goes: the file or the URL
    if (std::strcmp(argument, "--version") == 0) {
      options->version = true;
    } else if (std::strcmp(argument, "--json") == 0) {
      options->json = true;
    } else if (std::strcmp(argument, "--file") == 0) {
      if (index + 1 >= argc) return ReportUsage("--file needs a path", "");
      argument = argv[++index];
      list = &options->file;
    } else if (argument[0] == '-') {
      return ReportUsage("unknown option ", argument);
    } else {
      list = &options->url;
    }
    if (list == nullptr) continue;
    if (options->file != nullptr || options->url != nullptr) {
      return ReportUsage("one list at a time: ", argument);
    }
    *list = argument;
  }
  return ExitClean;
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
  StartTracingPasses(&report->lines);
  report->result = FetchUrl(url, &fetched);
  StopTracingPasses();
  // The checks below may run out of memory: the body goes back on every way out.
  std::unique_ptr<char, void (*)(void*)> body(fetched, PlatformRelease);
  report->read = report->result >= 0;
  NotePassFindings(report->lines, report->read, report->read ? static_cast<uint64_t>(report->result) : 0,
                   &report->findings);
  if (report->read) {
    CheckListText(body.get(), static_cast<size_t>(report->result), &report->summary, &report->findings);
  }
  return true;
}

// Reads, checks and reports the list. Gives the exit status.
int CheckList(const CheckOptions& options) {
  CheckReport report{};
  if (options.file != nullptr) {
    CheckFile(options.file, &report);
  } else if (!CheckDownload(options.url != nullptr ? options.url : WatchlistUrl, &report)) {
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
  CheckOptions options = {false, false, nullptr, nullptr};
  if (ParseOptions(argc, argv, &options) != ExitClean) return ExitUsage;
  if (options.version) {
    PrintVersionWithLocation("watchlist-check", WatchlistUrl);
    return ExitClean;
  }
  try {
    return CheckList(options);
  } catch (const std::bad_alloc&) {
    // A list too large for memory is a list the tool could not read, not a crash.
    std::fflush(stdout);
    std::fprintf(stderr, "watchlist-check: out of memory\n");
    return ExitNotRead;
  }
}
