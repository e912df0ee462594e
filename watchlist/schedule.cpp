// The refresh schedule: the interval, the due rule of the scheduled refresh, and the
// six-hour limit on forced refreshes.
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

bool ForceUpdateWatchlist(void) {
  // The six hours count from the start of the last forced refresh.
  const uint32_t tick = PlatformTick();
  if (HasForcedUpdate && tick - LastForcedUpdateTick < static_cast<uint32_t>(SixHoursMilliseconds)) {
    PrintWatchlistMessage(
        "[WATCHLIST] Unable to force update watchlist, too many attempts in six hours.\n");
    return false;
  }
  UpdateWatchlist();
  HasForcedUpdate = true;
  LastForcedUpdateTick = tick;
  return true;
}

bool SetUpdateInterval(int32_t interval) {
  if (interval < SixHoursMilliseconds) {
    PrintWatchlistMessage("[WATCHLIST] Unable to set update interval, minimum time is 6 hours.\n");
    return false;
  }
  UpdateInterval = interval;
  return true;
}
