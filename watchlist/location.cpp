// The list's location: the build's WATCHLIST_URL, and the one setter that test builds and
// tests use in its place.
#include "watchlist/watchlist.h"

namespace {

// A constant initialiser, so it holds the build's location before any static
// initialiser of a test build sets another.
const char* Location = WATCHLIST_URL;

}  // namespace

const char* WatchlistLocation(void) { return Location; }

void SetWatchlistLocation(const char* location) { Location = location; }
