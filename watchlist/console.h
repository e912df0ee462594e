// The module's console: its messages go to standard output as they stand, or to a sink
// that a test points it at.
#pragma once

// Prints the text unchanged and flushes it, so it is on the console before the host
// goes on, even when the text ends without a line feed.
void PrintWatchlistMessage(const char* text);

// Takes each message in place of standard output. A plain function, so the module itself
// carries no string type: the C++ run time's string code would triple the DLL.
typedef void (*WatchlistConsoleSink)(void* context, const char* text);
// From now on messages go to sink (with context); a null sink sends them to standard
// output again.
void DirectWatchlistConsoleTo(WatchlistConsoleSink sink, void* context);
