// Connecting to the host of a pass: its port, its addresses, the first one that answers.
#pragma once

#include <cstddef>
#include <cstdint>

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
PlatformSocket ConnectToHost(const HostParts* host, int32_t firstAddress);

// The same for host, a terminated host text, read in place.
PlatformSocket OpenConnection(const char* host, int32_t firstAddress);
