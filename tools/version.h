// The version line of the project's programs: their version and the built-in list location.
#pragma once

// Prints "<program> <version>" and the module's list location (WatchlistLocation: a test
// build's may differ from the build's WATCHLIST_URL) to standard output, and in a TLS build
// a line "trust: ..." that names the roots the build trusts.
void PrintVersion(const char* program);
