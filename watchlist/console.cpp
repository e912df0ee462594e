// The module's console output: every message of the module passes here.
#include "watchlist/console.h"

#include <cstdio>

namespace {

std::string* ConsoleBuffer = nullptr;  // null: standard output

}  // namespace

void PrintWatchlistMessage(const char* text) {
  if (ConsoleBuffer != nullptr) {
    ConsoleBuffer->append(text);
    return;
  }
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void DirectWatchlistConsoleTo(std::string* buffer) { ConsoleBuffer = buffer; }
