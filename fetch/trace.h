// Reporting the lines of a pass to FetchTraceHook, for diagnostic tools.
#pragma once

#include <cstdint>

// Reports each line of the request text (each ends in its CR LF) as RequestLine. Callers
// check FetchTraceHook first, so a fetch without a hook does no more than that check.
void TraceRequestLines(const char* request, int32_t length);
