// The refresh schedule and its state: the load-time refresh that starts the count, the due
// rule of the scheduled refresh, the six-hour limit on forced refreshes, the interval's
// minimum, and the test seam over that state. In a background build the scheduled and forced
// refreshes start a download that the pulses advance, and a scheduled one restarts the
// count when its download ends.
#include "platform/platform.h"
#include "watchlist/console.h"
#include "watchlist/messages.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"
#if defined(WATCHLIST_BACKGROUND_REFRESH)
#include "watchlist/background_refresh.h"
#endif

namespace {

// Least time between scheduled refreshes.
int32_t UpdateInterval = SixHoursMilliseconds;
// Tick taken after the last load-time or scheduled refresh; 0 until one has run.
uint32_t LastUpdateTick = 0;
// False until the first forced refresh; then the tick taken before the last one began.
bool HasForcedUpdate = false;
uint32_t LastForcedUpdateTick = 0;
#if defined(WATCHLIST_BACKGROUND_REFRESH)
// Whether the download running now is a scheduled refresh's, whose end restarts the count.
bool ScheduledRefreshRunning = false;
#endif

bool IsScheduledRefreshDue(uint32_t tick) {
  // Kept: read as a signed difference, so from 2^31 ms on the time gone counts as negative
  // and nothing is due; the operators' guide tells hosts to pulse within it; pinned by
  // Cases/PulseDue.FollowsTheSignedDifference.
  const int32_t elapsed = static_cast<int32_t>(tick - LastUpdateTick);
  return elapsed >= UpdateInterval;
}

// The scheduled interval counts from the end of a refresh, so the download's own length
// never eats into the next interval.
// Kept: from the end, also after a failed download, while a forced refresh's six hours
// count from its start; scripts and hosts plan refreshes by it; pinned by
// Schedule.PulseTakesTheNewTickAfterTheRefreshReturned.
void UpdateWatchlistAndRestartCount(void) {
  UpdateWatchlist();
  LastUpdateTick = PlatformTick();
}

}  // namespace

void UpdateWatchlistAtLoad(void) { UpdateWatchlistAndRestartCount(); }

#if defined(WATCHLIST_BACKGROUND_REFRESH)

// A due pulse starts the download and returns; the count restarts when it ends (here, when
// it failed at once), so it still counts from the end. While a download runs, nothing is
// started.
void UpdateWatchlistWhenDue(void) {
  if (!IsScheduledRefreshDue(PlatformTick()) || IsBackgroundRefreshRunning()) return;
  ScheduledRefreshRunning = StartBackgroundRefresh();
  if (!ScheduledRefreshRunning) LastUpdateTick = PlatformTick();
}

void AdvanceWatchlistRefresh(void) {
  if (!AdvanceBackgroundRefresh() || !ScheduledRefreshRunning) return;
  ScheduledRefreshRunning = false;
  LastUpdateTick = PlatformTick();
}

void StopWatchlistRefresh(void) {
  StopBackgroundRefresh();
  ScheduledRefreshRunning = false;
}

#else

void UpdateWatchlistWhenDue(void) {
  if (IsScheduledRefreshDue(PlatformTick())) UpdateWatchlistAndRestartCount();
}

#endif

bool ForceUpdateWatchlist(void) {
#if defined(WATCHLIST_BACKGROUND_REFRESH)
  // One download at a time, whatever the six hours say; a refusal does not count against
  // them.
  if (IsBackgroundRefreshRunning()) {
    PrintWatchlistMessage(ForceBusyMessage);
    return false;
  }
#endif
  // Kept: the six hours count from the start of the last forced refresh, not its end;
  // scripts that force a refresh rely on it; pinned by
  // Cases/SecondForcedRefresh.CountsSixHoursFromTheStartOfTheFirst.
  const uint32_t tick = PlatformTick();
  if (HasForcedUpdate &&
      tick - LastForcedUpdateTick < static_cast<uint32_t>(SixHoursMilliseconds)) {
    PrintWatchlistMessage(ForceRefusedMessage);
    return false;
  }
#if defined(WATCHLIST_BACKGROUND_REFRESH)
  // A forced refresh's end leaves the count alone, as ever.
  StartBackgroundRefresh();
#else
  UpdateWatchlist();
#endif
  HasForcedUpdate = true;
  LastForcedUpdateTick = tick;
  return true;
}

bool SetUpdateInterval(int32_t interval) {
  if (interval < SixHoursMilliseconds) {
    PrintWatchlistMessage(IntervalRefusedMessage);
    return false;
  }
  UpdateInterval = interval;
  return true;
}

// The test seam (schedule_seam.h).
int32_t ScheduleUpdateInterval(void) { return UpdateInterval; }
uint32_t ScheduleLastUpdateTick(void) { return LastUpdateTick; }
bool ScheduleHasForcedUpdate(void) { return HasForcedUpdate; }
uint32_t ScheduleLastForcedUpdateTick(void) { return LastForcedUpdateTick; }

void ScheduleSetUpdateInterval(int32_t interval) { UpdateInterval = interval; }
void ScheduleSetLastUpdateTick(uint32_t tick) { LastUpdateTick = tick; }

void ScheduleResetSeam(void) {
  UpdateInterval = SixHoursMilliseconds;
  LastUpdateTick = 0;
  HasForcedUpdate = false;
  LastForcedUpdateTick = 0;
}
