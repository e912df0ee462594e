// The four entry points through which the host drives the module.
#include "module/module.h"
#include "platform/platform.h"
#include "watchlist/console.h"
#include "watchlist/watchlist.h"

int32_t WATCHLIST_CDECL SQLoad(HSQUIRRELVM vm, HostApiEntry* api) {
  HostApi = api;  // first: everything after calls through it
  RegisterScriptFunctions(vm);
  PrintWatchlistMessage("\n[WATCHLIST] Global watchlist module loaded.\n");
  if (PlatformStartNetwork() != 0) {
    // Kept: no line feed at its end (the module's next line begins with one); the
    // operators' guide shows it so; pinned by
    // EntryPoints.FailedNetworkStartPrintsItsLineAndRunsNoRefresh.
    PrintWatchlistMessage("\n[WATCHLIST] Failed to initialise WinSock");
    return 0;
  }
  UpdateWatchlistAtLoad();
  return 0;
}

int32_t WATCHLIST_CDECL SQPulse(void) {
#if defined(WATCHLIST_BACKGROUND_REFRESH)
  AdvanceWatchlistRefresh();
#endif
  UpdateWatchlistWhenDue();
  return 0;
}

int32_t WATCHLIST_CDECL SQUnload(void) {
#if defined(WATCHLIST_BACKGROUND_REFRESH)
  StopWatchlistRefresh();
#endif
  ClearWatchlist();
  return 0;
}

int32_t WATCHLIST_CDECL SQCallback(void) { return 0; }
