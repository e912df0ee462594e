// How the tools show a fetch: the lines of each pass and the record line after it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fetch/fetch.h"

// Writes one traced line as --verbose shows it: "> " for a request line, "< " for a
// header line, then its bytes without their line end, then a line feed. The empty rest of
// a header cut at the client's limit shows nothing.
void WriteTracedLine(FILE* out, FetchTraceEvent event, const char* bytes, int32_t length);

// Writes "result=<n> source=<name> code=<name> detail=<d> message=<text>" and a line
// feed, from the client's result and the record as it stands.
void WriteRecordLine(FILE* out, int32_t result);
