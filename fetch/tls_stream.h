// The byte stream of a pass over TLS, in a TLS build's client: the handshake and the check
// of the server's certificate on a connected socket, then the stream's calls over the
// session, and the rule by which a body over TLS ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/connection.h"

// The roots a TLS pass trusts: PEM text of one or more certificates, or null for the
// system's roots. The build gives them (WATCHLIST_TLS_ROOT, or the system's); a test build
// may set others before a fetch.
extern const char* FetchTlsRoots;
extern size_t FetchTlsRootsLength;

// The TLS stream over socket, connected to host: the handshake, with the client's wait of
// FetchTimeoutSeconds for each piece of the server's answer, then the certificate's check,
// so that no byte of the request goes before the server is known. Gives the stream, which
// owns the socket; else the stream of no connection, the socket closed and the record
// written (MetadataTimeout for a silent server, System, or a TLS code with the system's
// words). One TLS stream at a time: the client runs one fetch, one pass at a time.
FetchStream OpenTlsStream(PlatformSocket socket, const HostParts* host);

// The body begins on stream: from here on the TLS stream counts the bytes it gives against
// announcedLength (negative when none was announced), by which a connection that ends
// without the TLS close is judged. Nothing for a plain stream.
void ExpectTlsBody(FetchStream* stream, int32_t announcedLength);
