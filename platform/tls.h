// TLS sessions for the client: the platform's own TLS (SChannel on Windows, OpenSSL 3 on
// Linux) run over bytes that the caller moves. The session never touches the socket: the
// caller receives into its input room and sends its output, through the layer's socket
// calls and their waits, so a TLS fetch keeps the client's time limits, its fault
// injection and its test peer, and the same session can later be driven without
// blocking. The server's certificate is checked by PlatformTlsVerifyServer, which the
// client calls after the handshake and before it sends a byte of the request.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformTlsSession;

// What a step of a session gives.
enum PlatformTlsResult : int32_t {
  PlatformTlsDone = 0,       // handshake complete; decrypt: *count bytes given (> 0)
  PlatformTlsWantInput = 1,  // send all of PlatformTlsOutput, then add received bytes
  PlatformTlsClosed = 2,     // decrypt: the server's close_notify came; nothing more follows
  PlatformTlsFailed = -1,    // PlatformTlsFailureOf says what, PlatformLastFailureText why
};

// Why a session failed (kept by the session; None until it does).
enum class PlatformTlsFailure : int32_t {
  None = 0,
  Handshake,     // the TLS handshake itself failed (protocol, version, alert, bad record)
  Untrusted,     // the chain does not end at a trusted root (self-signed, unknown CA)
  NameMismatch,  // the certificate does not name the server's host name or address
  Expired,       // a certificate of the chain is past its end date
  NotYetValid,   // a certificate of the chain is before its start date
  Certificate,   // any other certificate failure (revoked, bad use, unreadable)
  Record,        // a record after the handshake would not decrypt or encrypt
};

// A session for a server known as serverName (a host name, or a dotted IPv4 address, which
// then goes without SNI and is checked against the certificate's IP addresses). pemRoots,
// pemLength: PEM text of the only roots to trust (one or more certificates), or null for
// the system's roots (Windows: its store through the chain engine; Linux: OpenSSL's default
// paths, which honour SSL_CERT_FILE and SSL_CERT_DIR). TLS 1.2 and 1.3 where the system
// offers them, nothing older. Null with PlatformLastFailureText set when it cannot be made
// (memory, unreadable roots, an empty name).
PlatformTlsSession* PlatformTlsOpen(const char* serverName, const char* pemRoots, size_t pemLength);
// Releases everything the session holds. Null is fine. Sends nothing (the client closes the
// connection after a fetch; a close_notify of its own is not needed for a GET).
void PlatformTlsClose(PlatformTlsSession* session);

// The most one TLS record takes: its 5-byte header, 2^14 bytes of data and the 2048 bytes
// of expansion TLS 1.2 allows.
enum { PlatformTlsRecordMost = 5 + 16384 + 2048 };
// The most input a session holds undecrypted: eight records, so that a download is received
// in few calls (one wait and one receive for each record made a large list over TLS
// several times slower than over plain HTTP), while the input stays a fixed 150 KB, never
// sized by anything the server announces.
enum { PlatformTlsInputMost = 8 * PlatformTlsRecordMost };

// The room where the caller puts bytes received from the server: PlatformTlsInputMost less
// what is buffered undecrypted, never sized by anything the server announces. *room > 0 while the
// session can take bytes.
char* PlatformTlsInputRoom(PlatformTlsSession* session, int32_t* room);
// count bytes were received into the room.
void PlatformTlsInputAdded(PlatformTlsSession* session, int32_t count);

// Bytes the session wants sent to the server (handshake messages, encrypted records):
// *length of them (0 when none), valid until the next call on the session.
const char* PlatformTlsOutput(PlatformTlsSession* session, int32_t* length);
// All of the output was sent.
void PlatformTlsOutputSent(PlatformTlsSession* session);

// Advances the handshake with the input buffered so far. Done, WantInput or Failed. The
// first call (no input) produces the ClientHello in the output.
int32_t PlatformTlsHandshake(PlatformTlsSession* session);
// Checks the server's certificate after the handshake: the chain to a trusted root, the
// server name (or address) against the certificate's names, the validity dates. Done, or
// Failed with the failure kind set.
int32_t PlatformTlsVerifyServer(PlatformTlsSession* session);
// Encrypts length bytes into records appended to the output. Done or Failed.
int32_t PlatformTlsEncrypt(PlatformTlsSession* session, const char* data, int32_t length);
// Gives up to length decrypted bytes from the input buffered so far: Done with *count > 0,
// WantInput when a whole record has not yet come, Closed at the server's close_notify,
// Failed otherwise. A connection that ends (receive gives 0) while the session has not said
// Closed is a cut the caller judges; the session only tells what came.
int32_t PlatformTlsDecrypt(PlatformTlsSession* session, char* buffer, int32_t length,
                           int32_t* count);

PlatformTlsFailure PlatformTlsFailureOf(const PlatformTlsSession* session);

// What the tools show of a verified session: the protocol ("TLSv1.3"), the cipher, the
// server certificate's subject and issuer (one-line RFC 2253-like text), its names
// (DNS and IP entries of subjectAltName, ", " between them) and its dates (UTC,
// "YYYY-MM-DD HH:MM:SS"). Each text is terminated; a text that does not fit is cut. False
// before the handshake is done.
struct PlatformTlsFacts {
  char protocol[16];
  char cipher[64];
  char subject[256];
  char issuer[256];
  char names[512];
  char notBefore[24];
  char notAfter[24];
};
bool PlatformTlsDescribe(const PlatformTlsSession* session, PlatformTlsFacts* facts);
