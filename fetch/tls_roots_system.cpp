// The roots of a TLS build without WATCHLIST_TLS_ROOT: the system's (its certificate store
// on Windows, OpenSSL's default paths on Linux).
#include "fetch/tls_stream.h"

const char* FetchTlsRoots = nullptr;
size_t FetchTlsRootsLength = 0;
