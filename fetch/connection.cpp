// The connection of a pass: port rule, resolution and the walk over the host's addresses.
#include "fetch/connection.h"

#include <cstring>

#include "fetch/decimal.h"
#include "fetch/error_record.h"
#include "fetch/heap_text.h"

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
  PlatformSocketAddress address;
  std::memset(&address, 0, sizeof address);
  address.family = entry.family;
  address.port = port;
  size_t addressLength = entry.addressLength > 0 && entry.addressLength <= 4
                             ? static_cast<size_t>(entry.addressLength)
                             : sizeof address.address;
  // An index past the last address leaves the record with the failure that made the
  // caller move on.
  PlatformSocket socket = PlatformInvalidSocket;
  for (int32_t index = firstAddress; index >= 0 && index < entry.count; ++index) {
    std::memcpy(address.address, entry.addresses[index], addressLength);
    socket = ConnectToAddress(&address, entry.family);
    if (socket != PlatformInvalidSocket) break;
  }
  return socket;
}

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
