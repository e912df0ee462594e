// The module's face to the host: the four exported entry points and the publishing of
// the script functions in the VM's root table.
#pragma once

#include <cstdint>

#include "module/host_api.h"

#if defined(_WIN32)
#define WATCHLIST_EXPORT extern "C" __declspec(dllexport)
#else
#define WATCHLIST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Keeps the table, publishes the script functions, starts the network, runs the first
// refresh. Always 0.
WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQLoad(HSQUIRRELVM vm, HostApiEntry* api);
// Runs a scheduled refresh when one is due (a background build advances the running download
// first, and starts the scheduled one). Always 0.
WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQPulse(void);
// Empties the watchlist (a background build closes the running download first). Always 0.
WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQUnload(void);
// Nothing to do. Always 0.
WATCHLIST_EXPORT int32_t WATCHLIST_CDECL SQCallback(void);

// Publishes Watchlist_CheckName, Watchlist_ForceUpdate and Watchlist_SetUpdateInterval.
void RegisterScriptFunctions(HSQUIRRELVM vm);
