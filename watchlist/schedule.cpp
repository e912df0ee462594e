// The refresh schedule and its state: the load-time refresh that starts the count, the due
// rule of the scheduled refresh, the six-hour limit on forced refreshes, the interval's
// minimum, and the test seam over that state.
#include "platform/platform.h"
#include "watchlist/console.h"
#include "watchlist/messages.h"
#include "watchlist/schedule_seam.h"
#include "watchlist/watchlist.h"

namespace {

// Least time between scheduled refreshes.
int32_t UpdateInterval = SixHoursMilliseconds;
// Tick taken after the last load-time or scheduled refresh; 0 until one has run.
uint32_t LastUpdateTick = 0;
// False until the first forced refresh; then the tick taken before the last one began.
bool HasForcedUpdate = false;
uint32_t LastForcedUpdateTick = 0;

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

void UpdateWatchlistWhenDue(void) {
  if (IsScheduledRefreshDue(PlatformTick())) UpdateWatchlistAndRestartCount();
}

bool ForceUpdateWatchlist(void) {
  // Kept: the six hours count from the start of the last forced refresh, not its end;
  // scripts that force a refresh rely on it; pinned by
  // Cases/SecondForcedRefresh.CountsSixHoursFromTheStartOfTheFirst.
  const uint32_t tick = PlatformTick();
  if (HasForcedUpdate &&
      tick - LastForcedUpdateTick < static_cast<uint32_t>(SixHoursMilliseconds)) {
    PrintWatchlistMessage(ForceRefusedMessage);
    return false;
  }
  UpdateWatchlist();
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
