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

// The same opening in steps, for a reader that never waits: BeginTlsSession, then
// AdvanceTlsHandshake and, while it gives 0, ReceiveTlsHandshakeInput (with a wait of 0) and
// AdvanceTlsHandshake again each time bytes came, then EndTlsHandshake; DropTlsStream ends
// it anywhere. The socket stays the caller's until EndTlsHandshake or DropTlsStream.
// Opens the session for host. False with the record written (a name too long, System).
bool BeginTlsSession(const HostParts* host);
// Advances the handshake with the input so far and sends what it made: 1 done, 0 it wants
// the server's next bytes, -1 failed with the record written.
int32_t AdvanceTlsHandshake(PlatformSocket socket);
// Receives the server's next bytes for the handshake, waiting up to timeoutSeconds: 1 they
// came, 0 nothing came within the time (the record untouched), -1 with the record written
// (the server closed, System).
int32_t ReceiveTlsHandshakeInput(PlatformSocket socket, int32_t timeoutSeconds);
// Checks the server's certificate once the handshake is done. Gives the stream, which owns
// the socket; else the stream of no connection, as DropTlsStream leaves, the record written.
FetchStream EndTlsHandshake(PlatformSocket socket);
// Releases the session and closes the socket: the stream of no connection.
FetchStream DropTlsStream(PlatformSocket socket);

// The bytes received from the server into the session since it began: they can come for a
// long time before a whole record makes the stream readable.
int64_t TlsInputReceived(void);

// The body begins on stream: from here on the TLS stream counts the bytes it gives against
// announcedLength (negative when none was announced), by which a connection that ends
// without the TLS close is judged. Nothing for a plain stream.
void ExpectTlsBody(FetchStream* stream, int32_t announcedLength);
