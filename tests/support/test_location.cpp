// The list's location in test builds of the module and of watchlist-check: the value of
// WATCHLIST_TEST_LOCATION (host:port/path) when the module or the program is loaded, so
// that a test serves the list on a port it found free; the build's WATCHLIST_URL when the
// variable is unset or empty, so that a case can still be run by hand. Linked beside
// watchlist/location.cpp, by test targets alone.
#include <cstdlib>

#include "watchlist/watchlist.h"

namespace {

// The environment's own copy of the value is kept: nothing in the host or the tools
// changes the environment, so it lives as long as the process.
bool ReadTestLocation() {
  const char* given = std::getenv("WATCHLIST_TEST_LOCATION");
  if (given == nullptr || given[0] == '\0') return false;
  SetWatchlistLocation(given);
  return true;
}

// Read at load: the static initializers of a module run when it is loaded, a program's
// before main.
[[maybe_unused]] const bool TestLocationRead = ReadTestLocation();

}  // namespace
