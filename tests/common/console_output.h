// What the module prints while a piece of a test runs, read from the module's own console
// pointed at a buffer.
#pragma once

#include <string>

#include "watchlist/console.h"

// Runs work with the module's console pointed at a buffer and gives what it printed.
template <typename Work>
std::string ConsoleOutputOf(Work work) {
  std::string output;
  DirectWatchlistConsoleTo(&output);
  work();
  DirectWatchlistConsoleTo(nullptr);
  return output;
}
