// Listeners on one port that is free on every address a case needs: other programs on the
// machine hold loopback ports too, and a server that silently lost its bind would leave
// the client talking to somebody else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_socket.h"

struct PortListeners {
  uint16_t port = 0;
  std::vector<TestSocket> sockets;  // one per address, in the order asked for
};

// Binds and listens on each address on one port: the port the first address gets from
// the system, tried on the others; when any bind fails, all are released and another
// port is tried. False, with the reason in *failure, when no port was found.
bool ListenOnOnePort(const std::vector<std::string>& addresses, PortListeners* listeners,
                     std::string* failure);
// Closes every listener still held (NoTestSocket entries are skipped).
void CloseListeners(PortListeners* listeners);
