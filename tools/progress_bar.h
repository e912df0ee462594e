// watchlist-fetch's progress bar on a terminal: bytes received, of how many when the
// server announced a length, and the rate, redrawn in place on one line.
#pragma once

#include <cstdint>
#include <cstdio>

// Begins the bar of one fetch on out (a terminal): the clock starts.
void StartProgressBar(FILE* out);
// The client's progress hook: redraws the bar, at most every tenth of a second and once
// more at the end of the body, which also ends its line. The announced length is the one
// the client reads in the header that the trace hook gave NoteAnnouncedHeader.
void DrawProgressBar(int32_t received, int32_t total);
// Ends the bar's line when the fetch stopped before its end, so the next line starts clean.
void EndProgressBar(void);
