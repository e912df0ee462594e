// The refresh: replaces the watchlist with the names of the downloaded list text.
#include "fetch/fetch.h"
#include "platform/platform.h"
#include "watchlist/console.h"
#include "watchlist/split_names.h"
#include "watchlist/watchlist.h"

namespace {

// Appends every name of the text, splitting it in place. False when memory ran out.
bool AddNamesOfText(char* text) {
  char* context = nullptr;
  for (char* name = TakeNextName(text, &context); name != nullptr;
       name = TakeNextName(nullptr, &context)) {
    if (!AddWatchlistName(name)) return false;
  }
  return true;
}

}  // namespace

void UpdateWatchlist(void) {
  ClearWatchlist();
  char* text = nullptr;
  if (FetchUrl(WatchlistUrl, &text) == -1) {
    PrintWatchlistMessage("\n[WATCHLIST] Unable to retreive watchlist.\n");
    return;
  }
  const bool stored = AddNamesOfText(text);
  PlatformRelease(text);
  if (!stored) {
    // Half a list would answer wrongly for the names it lost: keep none.
    ClearWatchlist();
    PrintWatchlistMessage("\n[WATCHLIST] Unable to retreive watchlist.\n");
    return;
  }
  PrintWatchlistMessage("\n[WATCHLIST] Watchlist has been updated.\n");
}
