// How the tools show the TLS of a pass: its version and cipher, and the server's
// certificate, each line prefixed "* " as curl -v marks what is neither sent nor received.
#pragma once

#include <cstdio>

#include "platform/tls.h"

// Writes the lines of facts; verified tells whether the certificate passed the check.
void WriteTlsFactsLines(FILE* out, const PlatformTlsFacts& facts, bool verified);
