// The schemes of a TLS build's client: the https:// test, its port, and the refusal of a
// redirect from TLS to plain HTTP.
#include "fetch/tls_scheme.h"

#include <cstring>

#include "fetch/record.h"

bool UrlIsHttps(const char* url) {
  const char* scheme = "https://";
  for (size_t index = 0; scheme[index] != '\0'; ++index) {
    char c = url[index];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[index]) return false;
  }
  return true;
}

void UseTlsPortUnlessWritten(const char* host, size_t length, HostParts* parts) {
  if (std::memchr(host, ':', length) == nullptr) parts->port = FetchDefaultTlsPort;
}

bool RedirectStaysOnTls(const char* target) {
  if (UrlIsHttps(target)) return true;
  // A list that left TLS could be changed by anyone on the path, and the certificate that
  // was checked would vouch for nothing.
  RecordFetcherFailureBecause(FetchErrorCode::PlainHttpRedirectRefused, target);
  return false;
}
