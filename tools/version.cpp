// The version line, from the project's version and the build's WATCHLIST_URL.
#include "tools/version.h"

#include <cstdio>

void PrintVersion(const char* program) {
  std::printf("%s %s\nbuilt-in list location: %s\n", program, WATCHLIST_VERSION, WATCHLIST_URL);
}
