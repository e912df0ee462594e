// The schemes of a TLS build's client: which URLs go over TLS, their port, and the
// redirects a TLS pass may follow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/connection.h"

const uint16_t FetchDefaultTlsPort = 443;

// True when url begins with "https://", in any case, as schemes are compared. Every other
// URL, http:// and one without a scheme, is fetched as plain HTTP.
bool UrlIsHttps(const char* url);

// An https:// pass connects to 443 unless its host text (length bytes at host, as
// ReadHostText read it into parts) writes a port.
void UseTlsPortUnlessWritten(const char* host, size_t length, HostParts* parts);

// From a TLS pass, only an https:// target keeps the list off plain HTTP (a bare path has
// become one on the pass's host already). False with the record written
// (PlainHttpRedirectRefused, the target as its reason) for any other; nothing is connected.
bool RedirectStaysOnTls(const char* target);
