// The refresh: replaces the watchlist with the names of the downloaded list text.
#include "fetch/fetch.h"
#include "watchlist/console.h"
#include "watchlist/messages.h"
#include "watchlist/store_text.h"
#include "watchlist/watchlist.h"

namespace {

// Downloads the list and hands its text to the store. False when either failed: half a
// list would answer wrongly for the names it lost, so the store then keeps none.
bool DownloadIntoStore(void) {
  char* text = nullptr;
  const int32_t count = FetchUrl(WatchlistLocation(), &text);
  if (count == -1) return false;
  return TakeWatchlistText(text, static_cast<size_t>(count) + 1);
}

}  // namespace

void UpdateWatchlist(void) {
  // Kept: the list is emptied first, so a failed refresh leaves it empty and every name
  // answers false; operators are told a list never outlives a failed download; pinned by
  // Refresh.FailedDownloadAfterAGoodOneLeavesTheListEmpty.
  ClearWatchlist();
  PrintWatchlistMessage(DownloadIntoStore() ? UpdatedMessage : NotRetrievedMessage);
}
