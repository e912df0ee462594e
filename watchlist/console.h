// The module's console: its messages go to standard output as they stand.
#pragma once

// Prints the text unchanged and flushes it, so it is on the console before the host
// goes on, even when the text ends without a line feed.
void PrintWatchlistMessage(const char* text);
