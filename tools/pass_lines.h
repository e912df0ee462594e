// How the tools show a fetch: the lines of each pass and the record line after it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fetch/fetch.h"

// Writes one traced line as --verbose shows it: "> " for a request line, "< " for a
// header line, then its bytes without their line end, then a line feed. The empty rest of
// a header cut at the client's limit shows nothing.
void WriteTracedLine(FILE* out, FetchTraceEvent event, const char* bytes, int32_t length);

// True when the record's code and detail belong to its failure: its source is Fetcher. A
// System or Resolver failure writes only the source, so the code and detail there are left
// over from an earlier failure, or are the record's first "Success" and 0.
bool RecordHasFetcherCode(void);

// Writes "result=<n> source=<name> code=<name> detail=<d> message=<text>" and a line
// feed, from the client's result and the record as it stands; for a record without a
// fetcher code, "result=<n> source=<name> message=<text>".
void WriteRecordLine(FILE* out, int32_t result);
