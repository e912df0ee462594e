// What the scheme of a pass decides: whether it goes over TLS, its port, its stream, the
// redirects it may follow, and how its body is judged at the end. A plain build fetches
// every pass as plain HTTP.
#pragma once

#include <cstdint>

#include "fetch/connection.h"
#include "fetch/request.h"

// True when the pass of passUrl goes over TLS: an https:// pass in a TLS build.
bool PassIsTls(const char* passUrl);

// A TLS pass connects to 443 unless url writes a port into host.
void UsePortOfScheme(const UrlParts* url, bool tls, HostParts* host);

// The stream of a pass over the connected socket, which it then owns: over TLS the
// handshake and the certificate's check are done first (fetch/tls_stream.h says how it
// fails).
FetchStream OpenStream(PlatformSocket socket, const HostParts* host, bool tls);

// True when the pass of passUrl may follow a redirect to target; false with the record
// written when it may not (a TLS pass's target on plain HTTP).
bool MayFollow(const char* passUrl, const char* target);

// The body begins on stream, after header: a TLS stream judges a connection that ends
// without its TLS close by the length that header announces.
void BeginBody(FetchStream* stream, const char* header);
