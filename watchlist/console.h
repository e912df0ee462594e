// The module's console: its messages go to standard output as they stand, or to a buffer
// that a test points it at.
#pragma once

#include <string>

// Prints the text unchanged and flushes it, so it is on the console before the host
// goes on, even when the text ends without a line feed.
void PrintWatchlistMessage(const char* text);

// From now on messages are appended to *buffer instead of printed; null sends them to
// standard output again.
void DirectWatchlistConsoleTo(std::string* buffer);
