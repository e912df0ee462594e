// Stopping the host from inside a call of the module.
#include "host/host_exit.h"

#include <cstdio>
#include <cstdlib>

void StopHost(HostExitStatus status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "watchlist-host: %s\n", message.c_str());
  std::fflush(stderr);
  // No static destructors or atexit handlers: the module is in the middle of a call.
  std::_Exit(status);
}
