// The version line, from the project's version and the module's own list location, and in
// a TLS build the trust it has.
#include "tools/version.h"

#include <cstdio>

#include "watchlist/watchlist.h"

void PrintVersion(const char* program) {
  std::printf("%s %s\nbuilt-in list location: %s\n", program, WATCHLIST_VERSION,
              WatchlistLocation());
#ifdef WATCHLIST_TRUST
  // The build's own roots (cmake/tls_trust.cmake words them); --cacert replaces them for a run.
  std::printf("trust: %s\n", WATCHLIST_TRUST);
#endif
}
