// The connection of a pass: port rule, resolution and the walk over the host's addresses.
#include "fetch/connection.h"

#include <cstring>

#include "fetch/decimal.h"
#include "fetch/error_record.h"

namespace {

// Splits the port off host, leaving the name alone in it.
uint16_t TakePort(char* host) {
  char* colon = std::strchr(host, ':');
  if (colon == nullptr) return FetchDefaultPort;
  uint16_t port = ReadPortNumber(colon + 1);
  *colon = '\0';
  return port;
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

}  // namespace

PlatformSocket OpenConnection(char* host, int32_t firstAddress) {
  uint16_t port = TakePort(host);
  PlatformHostEntry entry;
  if (PlatformResolveHost(host, &entry) != 0) {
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
