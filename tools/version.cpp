// The version line, from the project's version and the module's own list location.
#include "tools/version.h"

#include <cstdio>

#include "watchlist/watchlist.h"

void PrintVersion(const char* program) {
  std::printf("%s %s\nbuilt-in list location: %s\n", program, WATCHLIST_VERSION,
              WatchlistLocation());
}
