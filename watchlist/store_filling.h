// The background refresh's way into the store: a new list filled beside the one that
// answers lookups, from a download's body as its bytes arrive, and swapped in whole once
// the body is. The names and their table come out as TakeWatchlistText's for the same text.
#pragma once

#include <cstddef>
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
// Empties the list at once, as ClearWatchlist does, but leaves its blocks, and
// failedBody (a failed download's body, a heap block, or null), to
// ReleaseReplacedWatchlist, a slice per pulse.
void RetireWatchlist(void* failedBody);
// Gives back a slice of the list the last swap replaced: ReleaseSliceBytes of a large
// block's memory, or a block that holds no more than that, so that a pulse pays for one
// slice at a time (giving back 40 MB at once took about 3 ms). False when none was left.
const size_t ReleaseSliceBytes = size_t{4} << 20;
bool ReleaseReplacedWatchlist(void);
