// The refresh: replaces the watchlist with the names of the downloaded list text.
#include "fetch/fetch.h"
#include "watchlist/console.h"
#include "watchlist/store_text.h"
#include "watchlist/watchlist.h"

// Kept: "retreive", as misspelt, in both failure lines; operators search their logs for it;
// pinned by Refresh.FailedDownloadAfterAGoodOneLeavesTheListEmpty.
void UpdateWatchlist(void) {
  // Kept: the list is emptied first, so a failed refresh leaves it empty and every name
  // answers false; operators are told a list never outlives a failed download; pinned by
  // Refresh.FailedDownloadAfterAGoodOneLeavesTheListEmpty.
  ClearWatchlist();
  char* text = nullptr;
  const int32_t count = FetchUrl(WatchlistUrl, &text);
  if (count == -1) {
    PrintWatchlistMessage("\n[WATCHLIST] Unable to retreive watchlist.\n");
    return;
  }
  if (!TakeWatchlistText(text, static_cast<size_t>(count) + 1)) {
    // Half a list would answer wrongly for the names it lost: the store keeps none.
    PrintWatchlistMessage("\n[WATCHLIST] Unable to retreive watchlist.\n");
    return;
  }
  PrintWatchlistMessage("\n[WATCHLIST] Watchlist has been updated.\n");
}
