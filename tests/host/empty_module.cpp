// A loadable module with none of the four entry points.
#include "module/module.h"

WATCHLIST_EXPORT int32_t WATCHLIST_CDECL NotAnEntryPoint(void) { return 0; }
