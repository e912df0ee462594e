// The connection of a pass: port rule, resolution, the walk over the host's addresses, and
// the plain byte stream over its socket.
#include "fetch/connection.h"

#include <cstring>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "fetch/text.h"

namespace {

// Room for the name on the stack, its terminator included: a DNS name holds at most 253
// characters. A longer name goes to the heap, since the resolver still decides what it is
// (a dotted address may carry any number of leading zeros).
const size_t NameRoom = 256;

// The name terminated for the resolver: in room when it fits, else in a heap copy stored
// through heapCopy for the caller to release. Null with the record written when that copy
// cannot be had.
const char* TerminateName(const HostParts* host, char* room, char** heapCopy) {
  if (host->nameLength < NameRoom) {
    std::memcpy(room, host->name, host->nameLength);
    room[host->nameLength] = '\0';
    return room;
  }
  TextPiece piece = {host->name, host->nameLength};
  *heapCopy = JoinTexts(&piece, 1);
  return *heapCopy;
}

PlatformSocket ConnectToAddress(PlatformSocketAddress* address, int32_t family) {
  PlatformSocket socket = PlatformOpenStreamSocket(family);
  if (socket == PlatformInvalidSocket) {
    RecordSystemFailure();
    return PlatformInvalidSocket;
  }
  if (PlatformConnect(socket, address) != 0) {
    RecordSystemFailure();
    PlatformCloseSocket(socket);
    return PlatformInvalidSocket;
  }
  return socket;
}

PlatformSocket ConnectToName(const char* name, uint16_t port, int32_t firstAddress) {
  PlatformHostEntry entry;
  if (PlatformResolveHost(name, &entry) != 0) {
    RecordResolverFailure();
    return PlatformInvalidSocket;
  }
  // An index past the last address leaves the record with the failure that made the
  // caller move on.
  PlatformSocket socket = PlatformInvalidSocket;
  for (int32_t index = firstAddress; index >= 0 && index < entry.count; ++index) {
    PlatformSocketAddress address;
    FillHostAddress(&entry, index, port, &address);
    socket = ConnectToAddress(&address, entry.family);
    if (socket != PlatformInvalidSocket) break;
  }
  return socket;
}

// The plain stream: each call is the platform's own on the socket, so a fetch over it makes
// the very calls, in the same order, that it would make on the socket itself.
int32_t SendOnSocket(FetchStream* stream, const char* bytes, int32_t length) {
  return PlatformSend(stream->socket, bytes, length);
}

int32_t WaitOnSocket(FetchStream* stream, int32_t timeoutSeconds) {
  return PlatformWaitReadable(stream->socket, timeoutSeconds);
}

int32_t ReceiveOnSocket(FetchStream* stream, char* bytes, int32_t room) {
  return PlatformReceive(stream->socket, bytes, room);
}

void CloseSocket(FetchStream* stream) { PlatformCloseSocket(stream->socket); }

void RecordSocketFailure(FetchStream*) { RecordSystemFailure(); }

const FetchStreamCalls PlainStreamCalls = {SendOnSocket, WaitOnSocket, ReceiveOnSocket, CloseSocket,
                                           RecordSocketFailure};

}  // namespace

void ReadHostText(const char* host, size_t length, HostParts* parts) {
  const char* colon = static_cast<const char*>(std::memchr(host, ':', length));
  parts->name = host;
  parts->nameLength = colon != nullptr ? static_cast<size_t>(colon - host) : length;
  parts->port = colon != nullptr ? ReadPortNumber(colon + 1) : FetchDefaultPort;
}

PlatformSocket ConnectToHost(const HostParts* host, int32_t firstAddress) {
  char room[NameRoom];
  char* heapCopy = nullptr;
  const char* name = TerminateName(host, room, &heapCopy);
  PlatformSocket socket = PlatformInvalidSocket;
  if (name != nullptr) socket = ConnectToName(name, host->port, firstAddress);
  PlatformRelease(heapCopy);
  return socket;
}

PlatformSocket OpenConnection(const char* host, int32_t firstAddress) {
  HostParts parts;
  ReadHostText(host, std::strlen(host), &parts);
  return ConnectToHost(&parts, firstAddress);
}

bool ResolveHostName(const HostParts* host, PlatformHostEntry* entry) {
  char room[NameRoom];
  char* heapCopy = nullptr;
  const char* name = TerminateName(host, room, &heapCopy);
  bool resolved = false;
  if (name != nullptr) {
    resolved = PlatformResolveHost(name, entry) == 0;
    if (!resolved) RecordResolverFailure();
  }
  PlatformRelease(heapCopy);
  return resolved;
}

void FillHostAddress(const PlatformHostEntry* entry, int32_t index, uint16_t port,
                     PlatformSocketAddress* address) {
  std::memset(address, 0, sizeof *address);
  address->family = entry->family;
  address->port = port;
  // Both sides of the copy hold 4 bytes: a length outside 1 to 4, which a resolver answer
  // should never carry, is read as all 4, so the copy cannot run past either.
  size_t addressLength = entry->addressLength > 0 && entry->addressLength <= 4
                             ? static_cast<size_t>(entry->addressLength)
                             : sizeof address->address;
  std::memcpy(address->address, entry->addresses[index], addressLength);
}

FetchStream PlainStream(PlatformSocket socket) { return {&PlainStreamCalls, socket}; }

bool StreamIsOpen(const FetchStream* stream) { return stream->socket != PlatformInvalidSocket; }

bool SendOverStream(FetchStream* stream, const char* bytes, int32_t length) {
  if (stream->calls->send(stream, bytes, length) == -1) {
    stream->calls->recordFailure(stream);
    return false;
  }
  return true;
}

int32_t WaitOnStream(FetchStream* stream, int32_t timeoutSeconds) {
  int32_t ready = stream->calls->waitReadable(stream, timeoutSeconds);
  if (ready < 0) stream->calls->recordFailure(stream);
  return ready;
}

bool WaitForResponseData(FetchStream* stream, FetchErrorCode timeoutCode) {
  int32_t ready = WaitOnStream(stream, FetchTimeoutSeconds);
  if (ready == 0) RecordFetcherFailureWithDetail(timeoutCode, FetchTimeoutSeconds);
  return ready > 0;
}

int32_t ReceiveFromStream(FetchStream* stream, char* bytes, int32_t room) {
  int32_t count = stream->calls->receive(stream, bytes, room);
  if (count < 0) stream->calls->recordFailure(stream);
  return count;
}

void CloseStream(FetchStream* stream) {
  stream->calls->close(stream);
  stream->socket = PlatformInvalidSocket;
}
