// Watchlist_CheckName: the scripts' question whether a name is on the watchlist.
#include "watchlist/watchlist.h"

SQInteger WATCHLIST_CDECL Watchlist_CheckName(HSQUIRRELVM vm) {
  bool listed = false;
  if (SqGetTop(vm) == 2) {
    // The VM's text ends at its first NUL, so a name with a NUL in it is looked up by
    // the part before that byte.
    const char* name = nullptr;
    SqGetString(vm, 2, &name);
    listed = name != nullptr && IsNameWatchlisted(name);
  }
  SqPushBool(vm, listed);
  return 1;
}
