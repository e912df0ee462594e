// --cacert FILE of the tools in a TLS build: the PEM certificates of FILE become the only
// roots a fetch trusts, instead of the build's, as curl's option of that name does.
#pragma once

#include <string>

// Reads path and trusts its certificates alone (FetchTlsRoots) for the rest of the run.
// False, with why in *problem and the build's roots left as they were, when the file cannot
// be read or holds no PEM certificate (a key or a DER file would pin nothing).
bool TrustOnlyCertificatesOf(const char* path, std::string* problem);
