// Connecting to the host of a pass: its port, its addresses, the first one that answers.
#pragma once

#include <cstdint>

#include "platform/platform.h"

const uint16_t FetchDefaultPort = 80;

// Connects to host, a name with an optional ":" and port (80 without), trying its
// addresses in the resolver's order from index firstAddress on. The first ":" of host is
// overwritten with a NUL. Gives the connected socket, which the caller closes, or
// PlatformInvalidSocket with no socket left open: source Resolver when the name does not
// resolve, System when every address tried failed, and the record untouched when there is
// no address at firstAddress.
PlatformSocket OpenConnection(char* host, int32_t firstAddress);
