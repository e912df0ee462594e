// The roots a test module for an https:// location trusts: the PEM text of
// WATCHLIST_TEST_TLS_ROOT when the module is loaded, so that a test pins the CA it made at
// run time; the build's roots when the variable is unset or empty. Linked beside
// tests/support/test_location.cpp, by test modules alone.
#include <cstdlib>
#include <cstring>

#include "fetch/tls_stream.h"

namespace {

// The environment's own copy is kept, as for the test location: nothing changes the
// environment, so it lives as long as the process. The text itself, not a file's name,
// so that the DLL under Wine reads it as the Linux test wrote it.
bool ReadTestTlsRoot() {
  const char* given = std::getenv("WATCHLIST_TEST_TLS_ROOT");
  if (given == nullptr || given[0] == '\0') return false;
  FetchTlsRoots = given;
  FetchTlsRootsLength = std::strlen(given);
  return true;
}

// Read at load: the static initializers of a module run when it is loaded.
[[maybe_unused]] const bool TestTlsRootRead = ReadTestTlsRoot();

}  // namespace
