// The refresh of a background build: starts a download job, advances it at each pulse for a
// slice, fills the store beside the list after each advance, and swaps or fails at its end.
#include "watchlist/background_refresh.h"

#include <cstdlib>

#include "fetch/fetch_job.h"
#include "platform/platform.h"
#include "watchlist/console.h"
#include "watchlist/messages.h"
#include "watchlist/store_filling.h"
#include "watchlist/watchlist.h"

namespace {

// The download running now; null between refreshes.
FetchJob* RunningJob = nullptr;

void CloseRunningJob(void) {
  CloseFetchJob(RunningJob);
  RunningJob = nullptr;
}

// A failed download empties the list, as the blocking refresh's does: a list never outlives
// a failed download.
void EndFailedRefresh(void) {
  CloseRunningJob();
  AbandonWatchlistFilling();
  ClearWatchlist();
  PrintWatchlistMessage(NotRetrievedMessage);
}

// The body is whole: it becomes the list, in one swap.
void EndDoneRefresh(void) {
  int32_t total = 0;
  char* text = TakeFetchJobBody(RunningJob, &total);
  CloseRunningJob();
  PrintWatchlistMessage(FinishWatchlistFilling(text, total) ? UpdatedMessage
                                                            : NotRetrievedMessage);
}

// Splits what has come so far into the filling. False when memory ran out.
bool FillFromBody(void) {
  int32_t total = 0;
  char* text = FetchJobBody(RunningJob, &total);
  return text == nullptr || FillWatchlistFrom(text, total);
}

// Whatever a host leaves running is closed when the module leaves the process.
[[maybe_unused]] const int TeardownRegistered = std::atexit(StopBackgroundRefresh);

}  // namespace

bool IsBackgroundRefreshRunning(void) { return RunningJob != nullptr; }

bool StartBackgroundRefresh(void) {
  BeginWatchlistFilling();
  RunningJob = StartFetchJob(WatchlistLocation());
  if (RunningJob != nullptr) return true;
  EndFailedRefresh();
  return false;
}

bool AdvanceBackgroundRefresh(void) {
  if (RunningJob == nullptr) {
    ReleaseReplacedWatchlist();
    return false;
  }
  const uint64_t deadline = PlatformMicroseconds() + FetchBackgroundSliceMicroseconds;
  switch (AdvanceFetchJob(RunningJob, deadline)) {
    case FetchJobState::Running:
      if (FillFromBody()) return false;
      EndFailedRefresh();
      return true;
    case FetchJobState::Done:
      EndDoneRefresh();
      return true;
    case FetchJobState::Failed:
      break;
  }
  EndFailedRefresh();
  return true;
}

void StopBackgroundRefresh(void) {
  CloseRunningJob();
  AbandonWatchlistFilling();
}
