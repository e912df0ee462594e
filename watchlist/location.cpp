// The built-in location of the list, set by the build (WATCHLIST_URL).
#include "watchlist/watchlist.h"

const char* WatchlistUrl = WATCHLIST_URL;
