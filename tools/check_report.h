// watchlist-check's report: the human one and the JSON object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/findings.h"
#include "tools/list_check.h"
#include "tools/pass_check.h"

struct CheckReport {
  std::string list;     // the URL or the path, as given
  bool downloaded;      // the list came, or was to come, from a URL
  bool read;            // the bytes were read
  int32_t result;       // the client's result, for a URL
  std::string failure;  // why a file was not read
  ListSummary summary;
  Findings findings;
  TracedDownload download;  // the passes of a download
};

// The passes, the record line (downloads), the summary line and a line per finding.
void WriteHumanReport(FILE* out, const CheckReport& report);
// One JSON object and a line feed; the record is the client's as it stands now.
void WriteJsonReport(FILE* out, const CheckReport& report);
