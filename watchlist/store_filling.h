// The background refresh's way into the store: a new list filled beside the one that
// answers lookups, from a download's body as its bytes arrive, and swapped in whole once
// the body is. The names and their table come out as TakeWatchlistText's for the same text.
#pragma once

#include <cstdint>

// Begins filling a new list beside the one that answers lookups; drops any filling begun
// before.
void BeginWatchlistFilling(void);
// Splits the names of text that no call has split yet (text holds total bytes: a download's
// body so far): every line that a line feed, or the text's first NUL, ends is recorded where
// it stands, closed up over the empty lines before it; the rest waits for more. text may
// have moved since the last call: the filling keeps offsets into it, never pointers. False
// when memory ran out.
bool FillWatchlistFrom(char* text, int32_t total);
// The body is whole: text is its block (total bytes and a NUL), handed over. The last line
// is recorded and the filling replaces the list at once; the list it replaced waits for
// ReleaseReplacedWatchlist. False when memory ran out: the list is then empty.
bool FinishWatchlistFilling(char* text, int32_t total);
// Drops the filling (a failed download or an unload): the list it would have replaced is
// untouched. The text stays its owner's.
void AbandonWatchlistFilling(void);
// Releases one block of the list the last swap replaced, so that a pulse pays for one
// release at a time. False when none was left.
bool ReleaseReplacedWatchlist(void);
