// The connection of a pass: its host text and port, the resolution and the walk over the
// host's addresses, and the byte stream the request and the response go over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/record.h"
#include "platform/platform.h"

const uint16_t FetchDefaultPort = 80;

// A host text read in place: the name before its first ":", and the port after it (80
// without one). The name is a view into the text, which must outlive it.
struct HostParts {
  const char* name;
  size_t nameLength;
  uint16_t port;
};

// Splits the length bytes of host, a name with an optional ":" and port; writes nothing to
// host. The text must end there at a "/" or its terminator, where the port's digits stop.
void ReadHostText(const char* host, size_t length, HostParts* parts);

// Connects to host's name and port, trying its addresses in the resolver's order from index
// firstAddress on. Gives the connected socket, which the caller closes, or
// PlatformInvalidSocket with no socket left open: source Resolver when the name does not
// resolve, System when every address tried failed or the name could not be copied for the
// resolver, and the record untouched when there is no address at firstAddress.
// The fetch calls this one, with the host text of its URL already split.
PlatformSocket ConnectToHost(const HostParts* host, int32_t firstAddress);

// The same for host, a terminated host text, read in place.
// For tests and tools that connect to a host text of their own; the fetch never calls it.
PlatformSocket OpenConnection(const char* host, int32_t firstAddress);

// Resolves host's name for a walk over its addresses of one's own. False with the record
// written: Resolver when the name does not resolve, System when it could not be copied for
// the resolver.
bool ResolveHostName(const HostParts* host, PlatformHostEntry* entry);

// The socket address of entry's address at index (0 to its count less 1) and port.
void FillHostAddress(const PlatformHostEntry* entry, int32_t index, uint16_t port,
                     PlatformSocketAddress* address);

// The byte stream of a connection: what the request is sent over and the response read
// from. Each call has the contract of the platform call of the same name (platform.h);
// the plain stream is those calls on the socket itself, and the TLS stream
// (fetch/tls_stream.h) gives the same calls over its session on the socket. After a call
// that failed, recordFailure writes the record for it: System with the platform's words
// for the plain stream, the TLS stream's own code for a failure of its session.
struct FetchStream;
struct FetchStreamCalls {
  int32_t (*send)(FetchStream* stream, const char* bytes, int32_t length);
  int32_t (*waitReadable)(FetchStream* stream, int32_t timeoutSeconds);
  int32_t (*receive)(FetchStream* stream, char* bytes, int32_t room);
  void (*close)(FetchStream* stream);
  void (*recordFailure)(FetchStream* stream);
};
struct FetchStream {
  const FetchStreamCalls* calls;
  PlatformSocket socket;  // PlatformInvalidSocket: no connection
};

// The stream straight over socket, which it then owns: its close closes the socket. Over
// PlatformInvalidSocket it is the stream of no connection, which still closes as that
// socket does.
FetchStream PlainStream(PlatformSocket socket);

// True when the stream has a connection under it.
bool StreamIsOpen(const FetchStream* stream);

// Sends length bytes. False with the record written (System) when the send failed.
bool SendOverStream(FetchStream* stream, const char* bytes, int32_t length);

// Waits up to timeoutSeconds (0: only looks) for the stream to become readable: 1 readable,
// 0 not within the time, -1 with the record written when the wait failed (System).
int32_t WaitOnStream(FetchStream* stream, int32_t timeoutSeconds);

// Waits up to FetchTimeoutSeconds for the stream to become readable. False with the record
// written when nothing came (timeoutCode, detail FetchTimeoutSeconds) or the wait failed
// (System).
bool WaitForResponseData(FetchStream* stream, FetchErrorCode timeoutCode);

// Receives up to room bytes into bytes: their count, 0 once the peer has closed, or -1 with
// the record written.
int32_t ReceiveFromStream(FetchStream* stream, char* bytes, int32_t room);

// Closes the stream and what is under it; the stream is then the stream of no connection.
void CloseStream(FetchStream* stream);
