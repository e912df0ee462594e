// The search for a port free on several addresses: bind them all, or release all and retry.
#include "tests/support/free_port.h"

namespace {

// Enough for a loopback where a good share of the ephemeral ports are held by others.
const int32_t PortAttempts = 200;

// Listens on every address at the port that the first one gets; false with the sockets
// released when any of them cannot.
bool TryOnePort(const std::vector<std::string>& addresses, PortListeners* listeners,
                std::string* failure) {
  listeners->sockets.clear();
  listeners->port = 0;
  for (const std::string& address : addresses) {
    TestSocket socket = ListenOn(address.c_str(), listeners->port, failure);
    if (socket == NoTestSocket) break;
    listeners->sockets.push_back(socket);
    if (listeners->port == 0) listeners->port = LocalPort(socket);
  }
  if (listeners->sockets.size() == addresses.size() && listeners->port != 0) return true;
  CloseListeners(listeners);
  return false;
}

}  // namespace

bool ListenOnOnePort(const std::vector<std::string>& addresses, PortListeners* listeners,
                     std::string* failure) {
  std::string last;
  for (int32_t attempt = 0; attempt < PortAttempts; ++attempt) {
    if (TryOnePort(addresses, listeners, &last)) return true;
  }
  *failure = "no port free on every address after " + std::to_string(PortAttempts) +
             " tries; the last: " + last;
  return false;
}

void CloseListeners(PortListeners* listeners) {
  for (TestSocket socket : listeners->sockets) CloseTestSocket(socket);
  listeners->sockets.clear();
  listeners->port = 0;
}
