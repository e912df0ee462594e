// watchlist-fetch's progress bar on a terminal: bytes received, of how many when the
// server announced a length, and the rate, redrawn in place on one line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fetch/fetch.h"

// Begins the bar of one fetch on out (a terminal): the clock starts, no length is known.
void StartProgressBar(FILE* out);
// Keeps the header lines of the pass that is being read, for the length announced there.
void NoteProgressHeader(FetchTraceEvent event, const char* bytes, int32_t length);
// The client's progress hook: redraws the bar, at most every tenth of a second and once
// more at the end of the body, which also ends its line.
void DrawProgressBar(int32_t received, int32_t total);
// Ends the bar's line when the fetch stopped before its end, so the next line starts clean.
void EndProgressBar(void);
