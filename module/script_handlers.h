// The script functions' handlers: each reads its arguments from the VM's stack, asks the
// watchlist, pushes one boolean and returns 1.
#pragma once

#include "module/host_api.h"

// Watchlist_CheckName(name): true when the name is on the list.
SQInteger WATCHLIST_CDECL Watchlist_CheckName(HSQUIRRELVM vm);
// Watchlist_ForceUpdate(): true when a refresh ran.
SQInteger WATCHLIST_CDECL Watchlist_ForceUpdate(HSQUIRRELVM vm);
// Watchlist_SetUpdateInterval(ms): true when the interval was set.
SQInteger WATCHLIST_CDECL Watchlist_SetUpdateInterval(HSQUIRRELVM vm);
