// The module's console output: every message of the module passes here.
#include "watchlist/console.h"

#include <cstdio>

namespace {

WatchlistConsoleSink ConsoleSink = nullptr;  // null: standard output
void* ConsoleSinkContext = nullptr;

}  // namespace

void PrintWatchlistMessage(const char* text) {
  if (ConsoleSink != nullptr) {
    ConsoleSink(ConsoleSinkContext, text);
    return;
  }
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void DirectWatchlistConsoleTo(WatchlistConsoleSink sink, void* context) {
  ConsoleSink = sink;
  ConsoleSinkContext = context;
}
