// The watchlist: the store of names and its lookup, the refresh that replaces it from the
// web, and the refresh schedule with what its script controls ask of it. Plain functions:
// the VM and its stack stay in the module.
#pragma once

#include <cstdint>

// Store. The names stand in one block that the store owns, in the order they came:
// AddWatchlistName copies a name onto its end, and a refresh's downloaded text becomes the
// block itself (store_text.h). Duplicates are kept; so is an empty name, which only
// AddWatchlistName can give, since the split never does. Adding gives false, and changes
// nothing, when memory runs out.
bool AddWatchlistName(const char* name);
void ClearWatchlist(void);
bool IsNameWatchlisted(const char* name);
// Names stored now.
uint32_t WatchlistNameCount(void);

// Location of the list: the build's WATCHLIST_URL until SetWatchlistLocation gives
// another. The refresh and the tools' version line both read it here, so they cannot
// differ.
const char* WatchlistLocation(void);
// For test builds and tests alone: the refresh downloads from location from now on. The
// text is not copied and must outlive its use.
void SetWatchlistLocation(const char* location);

// Replaces the list with the names downloaded from WatchlistLocation() and prints the
// outcome.
void UpdateWatchlist(void);

// Schedule. Its state lives in the schedule's file alone; tests reach it through
// schedule_seam.h.
const int32_t SixHoursMilliseconds = 21600000;

// The load-time refresh: runs the refresh, then starts the scheduled interval's count from
// the tick taken after it.
void UpdateWatchlistAtLoad(void);
// Runs the refresh when the scheduled interval has passed since the last load-time or
// scheduled refresh, and restarts the count from the tick taken after it. In a background
// build it starts the download instead, unless one runs, and the count restarts at its end.
void UpdateWatchlistWhenDue(void);

// A background build's pulse, before the due rule: advances the running download by a slice;
// the end of a scheduled one restarts the count from the tick taken then.
void AdvanceWatchlistRefresh(void);
// A background build's unload: closes the running download at once, the list untouched.
void StopWatchlistRefresh(void);

// A forced refresh: runs the refresh unless the last forced one started less than six
// hours before the tick read now, in which case it prints why. True when a refresh ran. In a
// background build it starts the download instead (true); while one runs it prints why and
// gives false, before the six hours are asked and without counting against them.
bool ForceUpdateWatchlist(void);
// Sets UpdateInterval when the value is six hours or more; otherwise prints why and keeps
// the interval. True when it was set.
bool SetUpdateInterval(int32_t interval);
