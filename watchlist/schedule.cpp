// The refresh schedule and its script controls: the interval, the due rule of the
// scheduled refresh, and the six-hour limit on forced refreshes.
#include "platform/platform.h"
#include "watchlist/console.h"
#include "watchlist/watchlist.h"

int32_t UpdateInterval = SixHoursMilliseconds;
uint32_t LastUpdateTick = 0;
bool HasForcedUpdate = false;
uint32_t LastForcedUpdateTick = 0;

bool IsScheduledRefreshDue(uint32_t tick) {
  // Read as a signed difference: from 2^31 ms on, the time gone counts as negative.
  const int32_t elapsed = static_cast<int32_t>(tick - LastUpdateTick);
  return elapsed >= UpdateInterval;
}

SQInteger WATCHLIST_CDECL Watchlist_ForceUpdate(HSQUIRRELVM vm) {
  if (SqGetTop(vm) != 1) {
    SqPushBool(vm, false);
    return 1;
  }
  // The six hours count from the start of the last forced refresh.
  const uint32_t tick = PlatformTick();
  if (HasForcedUpdate && tick - LastForcedUpdateTick < static_cast<uint32_t>(SixHoursMilliseconds)) {
    PrintWatchlistMessage(
        "[WATCHLIST] Unable to force update watchlist, too many attempts in six hours.\n");
    SqPushBool(vm, false);
    return 1;
  }
  UpdateWatchlist();
  HasForcedUpdate = true;
  LastForcedUpdateTick = tick;
  SqPushBool(vm, true);
  return 1;
}

SQInteger WATCHLIST_CDECL Watchlist_SetUpdateInterval(HSQUIRRELVM vm) {
  if (SqGetTop(vm) != 2) {
    SqPushBool(vm, false);
    return 1;
  }
  SQInteger interval = 0;
  SqGetInteger(vm, 2, &interval);
  if (interval < SixHoursMilliseconds) {
    PrintWatchlistMessage("[WATCHLIST] Unable to set update interval, minimum time is 6 hours.\n");
    SqPushBool(vm, false);
    return 1;
  }
  UpdateInterval = interval;
  SqPushBool(vm, true);
  return 1;
}
