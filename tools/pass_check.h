// The passes of a download as the client's trace hook reports them, and what they tell
// about the server: redirects to https://, a long header, a wrong Content-Length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "tools/findings.h"

struct TracedLine {
  FetchTraceEvent event;
  std::string bytes;  // as on the wire, line end included
};

// Keeps every line the client reports into lines until StopTracingPasses; the client's
// hook has no room for a context, so one trace runs at a time.
void StartTracingPasses(std::vector<TracedLine>* lines);
void StopTracingPasses(void);

// Notes the findings the passes show: every redirect response (status 300 to 307 as the
// client reads it) whose Location is an https:// one; a header cut at the client's limit;
// and, when the download succeeded with bodyBytes, a final response whose Content-Length
// (as the client reads it, -1 meaning none) is not the body's size.
void NotePassFindings(const std::vector<TracedLine>& lines, bool downloaded, uint64_t bodyBytes,
                      Findings* findings);
