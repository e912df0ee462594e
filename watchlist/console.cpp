// The module's console output.
#include "watchlist/console.h"

#include <cstdio>

void PrintWatchlistMessage(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}
