// What the module prints while a piece of a test runs, read from the module's own console
// pointed at a buffer.
#pragma once

#include <string>

#include "watchlist/console.h"

inline void AppendConsoleText(void* buffer, const char* text) {
  static_cast<std::string*>(buffer)->append(text);
}

// Runs work with the module's console pointed at a buffer and gives what it printed.
template <typename Work>
std::string ConsoleOutputOf(Work work) {
  std::string output;
  DirectWatchlistConsoleTo(AppendConsoleText, &output);
  work();
  DirectWatchlistConsoleTo(nullptr, nullptr);
  return output;
}
