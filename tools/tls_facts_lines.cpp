// The lines of a TLS pass's facts, as watchlist-fetch --verbose and watchlist-check show them.
#include "tools/tls_facts_lines.h"

void WriteTlsFactsLines(FILE* out, const PlatformTlsFacts& facts, bool verified) {
  std::fprintf(out, "* TLS %s, cipher %s\n", facts.protocol, facts.cipher);
  std::fprintf(out, "* certificate subject: %s\n", facts.subject);
  std::fprintf(out, "* certificate issuer: %s\n", facts.issuer);
  std::fprintf(out, "* certificate names: %s\n", facts.names);
  std::fprintf(out, "* certificate valid from %s to %s UTC\n", facts.notBefore, facts.notAfter);
  std::fprintf(out, "* certificate %s\n", verified ? "verified" : "refused");
}
