// The refresh's way into the store: the downloaded text becomes the store's own block and
// its names are recorded where they stand, so the list is never copied name by name.
#pragma once

#include <cstddef>

// Empties the store, then makes the heap block text of size bytes (a list text, its last
// byte a NUL: a downloaded body's count + 1) its content: splits it into names with
// SplitNames and keeps them in the block, closed up over the empty lines. From here on the block is
// the store's, released by ClearWatchlist (at once when it holds no name). False when memory ran
// out part way: the store is then empty again.
bool TakeWatchlistText(char* text, size_t size);
