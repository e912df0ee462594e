// The watchlist: the store of names and its lookup, the refresh that replaces it from the
// web, and the refresh schedule with what its script controls ask of it. Plain functions:
// the VM and its stack stay in the module.
#pragma once

#include <cstdint>

// Store. Names are owned copies, kept in the order they were added; duplicates and the
// empty name are kept too. Adding gives false, and changes nothing, when memory runs out.
bool AddWatchlistName(const char* name);
void ClearWatchlist(void);
bool IsNameWatchlisted(const char* name);
// Names stored now.
uint32_t WatchlistNameCount(void);

// Location of the list, the build's WATCHLIST_URL.
extern const char* WatchlistUrl;

// Replaces the list with the names downloaded from WatchlistUrl and prints the outcome.
void UpdateWatchlist(void);

// Schedule.
const int32_t SixHoursMilliseconds = 21600000;
extern int32_t UpdateInterval;      // least time between scheduled refreshes
extern uint32_t LastUpdateTick;     // tick taken after the last load-time or scheduled refresh
extern bool HasForcedUpdate;        // false until the first forced refresh
extern uint32_t LastForcedUpdateTick;  // tick taken before the last forced refresh

// True when the scheduled refresh is due at the tick.
bool IsScheduledRefreshDue(uint32_t tick);

// A forced refresh: runs the refresh unless the last forced one started less than six
// hours before the tick read now, in which case it prints why. True when a refresh ran.
bool ForceUpdateWatchlist(void);
// Sets UpdateInterval when the value is six hours or more; otherwise prints why and keeps
// the interval. True when it was set.
bool SetUpdateInterval(int32_t interval);
