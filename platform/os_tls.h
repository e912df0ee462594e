// The system's TLS behind platform/tls.h, one implementation per system: OpenSSL 3 on
// Linux (os_tls_openssl.cpp), SChannel on Windows (os_tls_windows.cpp). The public calls
// (tls.cpp) count themselves and take a test's faults, then call these; a session that a
// fault has failed is never passed here again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tls.h"

struct OsTlsSession;

// A session for serverName. nameIsAddress: the name is a dotted IPv4 address, which goes
// without SNI and is checked against the certificate's IP addresses; otherwise the name is
// the SNI and is checked against its DNS names. pemRoots: the PEM text of the only roots
// to trust, or null for the system's. TLS 1.2 minimum, 1.3 allowed where the system has
// it. Null, with the reason through OsRecordFailure, when the system cannot make one or
// the text holds no readable certificate.
OsTlsSession* OsTlsOpen(const char* serverName, bool nameIsAddress, const char* pemRoots,
                        size_t pemLength);
// Frees everything the session holds; null is fine. Sends nothing.
void OsTlsClose(OsTlsSession* session);

// Where received bytes go: *room bytes, at most PlatformTlsInputMost less the bytes added
// and not yet taken, never sized by anything the server announces. *room is 0 only while
// a whole record waits, which a handshake step or a decrypt then takes.
char* OsTlsInputRoom(OsTlsSession* session, int32_t* room);
// count bytes (at most the room given) were received into the room.
void OsTlsInputAdded(OsTlsSession* session, int32_t count);

// The bytes to send (*length, 0 when none), valid until the next call on the session. Any
// step may leave some, a Done handshake included (the client's last flight).
const char* OsTlsOutput(OsTlsSession* session, int32_t* length);
// All of the output was sent: it is forgotten.
void OsTlsOutputSent(OsTlsSession* session);

// A step of the handshake: PlatformTlsDone, PlatformTlsWantInput, or PlatformTlsFailed
// with the failure Handshake and the system's reason recorded. The certificate is not
// judged here: a bad one still completes the handshake, for OsTlsVerifyServer to refuse.
int32_t OsTlsHandshake(OsTlsSession* session);
// After a Done handshake: the chain to a trusted root, the name or address, the dates.
// PlatformTlsDone, or PlatformTlsFailed with the failure kind set and the system's words
// recorded. Before a Done handshake: Failed, Certificate.
int32_t OsTlsVerifyServer(OsTlsSession* session);
// Appends the records of length bytes to the output. PlatformTlsDone, or Failed with
// Record.
int32_t OsTlsEncrypt(OsTlsSession* session, const char* data, int32_t length);
// Up to length decrypted bytes from the input buffered: PlatformTlsDone with *count > 0,
// PlatformTlsWantInput (no whole record yet; *count 0), PlatformTlsClosed at the server's
// close_notify (and at every call after it), or PlatformTlsFailed with Record.
int32_t OsTlsDecrypt(OsTlsSession* session, char* buffer, int32_t length, int32_t* count);

// None until a step fails, then the first failure's kind.
PlatformTlsFailure OsTlsFailureOf(const OsTlsSession* session);
// The facts of platform/tls.h; false before a Done handshake.
bool OsTlsDescribe(const OsTlsSession* session, PlatformTlsFacts* facts);
