// A module that, once loaded, calls the table position named by the environment
// variable WATCHLIST_TRAP_POSITION, as a module with a wrong position would.
#include <cstdio>
#include <cstdlib>

#include "module/module.h"

WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQLoad(HSQUIRRELVM vm, HostApiEntry* api) {
  static_cast<void>(vm);
  const char* position = std::getenv("WATCHLIST_TRAP_POSITION");
  std::printf("[TRAP] loaded\n");
  if (position != nullptr) api[std::atoi(position)]();
  std::printf("[TRAP] still running\n");
  return 0;
}

WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQPulse(void) { return 0; }
WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQUnload(void) { return 0; }
WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQCallback(void) { return 0; }
