// The version line, from the project's version and the build's WATCHLIST_URL.
#include "tools/version.h"

#include <cstdio>

void PrintVersion(const char* program) { PrintVersionWithLocation(program, WATCHLIST_URL); }

void PrintVersionWithLocation(const char* program, const char* location) {
  std::printf("%s %s\nbuilt-in list location: %s\n", program, WATCHLIST_VERSION, location);
}
