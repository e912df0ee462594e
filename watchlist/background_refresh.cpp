// The refresh of a background build: starts a download job, and at each pulse advances it
// for part of the slice and splits what has come into the store beside the list for the
// rest; swaps once the body is whole and split, or fails.
#include "watchlist/background_refresh.h"

#include <cstdlib>

#include "fetch/fetch_job.h"
#include "platform/platform.h"
#include "watchlist/console.h"
#include "watchlist/messages.h"
#include "watchlist/store_filling.h"
#include "watchlist/watchlist.h"

namespace {

// The download's share of a pulse's slice; the split of what came takes the rest. A slice's
// receives cost less than their split, so the split may fall behind the download; it then
// catches up in the pulses after the body is whole, before the swap.
const uint64_t DownloadShareMicroseconds = FetchBackgroundSliceMicroseconds / 2;
// The bytes the split takes at a time, between readings of the clock: some 50 us of work.
const int32_t SplitPieceBytes = 65536;

// The download running now; null between refreshes and once its body is taken.
FetchJob* RunningJob = nullptr;
// The whole body, taken from the finished download, while its split catches up; null
// otherwise.
char* WholeText = nullptr;
int32_t WholeTotal = 0;
// The bytes of the body offered to the filling so far.
int32_t Offered = 0;

void CloseRunningJob(void) {
  CloseFetchJob(RunningJob);
  RunningJob = nullptr;
}

// Drops the download, a body already taken and the filling.
void DropRefresh(void) {
  CloseRunningJob();
  PlatformRelease(WholeText);
  WholeText = nullptr;
  WholeTotal = 0;
  Offered = 0;
  AbandonWatchlistFilling();
}

// A failed download empties the list, as the blocking refresh's does: a list never outlives
// a failed download.
void EndFailedRefresh(void) {
  // The body received so far goes back in slices with the list, the failed one's too.
  char* failedBody = RunningJob != nullptr ? TakeFailedFetchJobBody(RunningJob) : nullptr;
  DropRefresh();
  RetireWatchlist(failedBody);
  PrintWatchlistMessage(NotRetrievedMessage);
}

// The body is whole and split but for its last line: it becomes the list, in one swap.
void EndWholeRefresh(void) {
  char* const text = WholeText;
  const int32_t total = WholeTotal;
  WholeText = nullptr;
  WholeTotal = 0;
  Offered = 0;
  PrintWatchlistMessage(FinishWatchlistFilling(text, total) ? UpdatedMessage : NotRetrievedMessage);
}

// Offers the filling the body's next pieces until the clock passes deadline, one piece at
// least, so that the split always moves on. False when memory ran out.
bool SplitUntil(char* text, int32_t total, uint64_t deadline) {
  while (Offered < total) {
    Offered = total - Offered > SplitPieceBytes ? Offered + SplitPieceBytes : total;
    if (!FillWatchlistFrom(text, Offered)) return false;
    if (PlatformMicroseconds() > deadline) break;
  }
  return true;
}

// Advances the download for its share of the slice; once it is done, takes its body. False
// when it failed.
bool AdvanceDownload(uint64_t start) {
  switch (AdvanceFetchJob(RunningJob, start + DownloadShareMicroseconds)) {
    case FetchJobState::Running:
      return true;
    case FetchJobState::Done:
      WholeText = TakeFetchJobBody(RunningJob, &WholeTotal);
      CloseRunningJob();
      return WholeText != nullptr;
    case FetchJobState::Failed:
      break;
  }
  return false;
}

// Whatever a host leaves running is closed when the module leaves the process.
[[maybe_unused]] const int TeardownRegistered = std::atexit(StopBackgroundRefresh);

}  // namespace

bool IsBackgroundRefreshRunning(void) { return RunningJob != nullptr || WholeText != nullptr; }

bool StartBackgroundRefresh(void) {
  // A pulse must never wait for the system to clear or gather a large page.
  PlatformAvoidLargePages();
  DropRefresh();
  BeginWatchlistFilling();
  RunningJob = StartFetchJob(WatchlistLocation());
  if (RunningJob != nullptr) return true;
  EndFailedRefresh();
  return false;
}

bool AdvanceBackgroundRefresh(void) {
  if (!IsBackgroundRefreshRunning()) {
    ReleaseReplacedWatchlist();
    return false;
  }
  const uint64_t start = PlatformMicroseconds();
  if (RunningJob != nullptr && !AdvanceDownload(start)) {
    EndFailedRefresh();
    return true;
  }
  int32_t total = WholeTotal;
  char* text = WholeText != nullptr ? WholeText : FetchJobBody(RunningJob, &total);
  if (text != nullptr && !SplitUntil(text, total, start + FetchBackgroundSliceMicroseconds)) {
    EndFailedRefresh();
    return true;
  }
  if (WholeText == nullptr || Offered < WholeTotal) return false;
  EndWholeRefresh();
  return true;
}

void StopBackgroundRefresh(void) { DropRefresh(); }
