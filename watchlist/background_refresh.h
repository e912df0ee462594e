// The refresh of a background build: a download that the host's pulses advance a slice at a
// time, filling a new list beside the one that answers lookups, which it replaces whole at
// the end.
#pragma once

#include <cstdint>

// How long one pulse lets a refresh work, in PlatformMicroseconds: the download for part
// of it (it stops after the receive that passes its share), the split of what came for
// the rest (it stops after the piece that passes the slice), so a pulse lasts about this,
// one receive and the split of one piece.
const uint64_t FetchBackgroundSliceMicroseconds = 1000;

// Whether a refresh started here is still running: its download, or the split of a body
// already whole.
bool IsBackgroundRefreshRunning(void);
// Starts downloading the list, which keeps answering until the new one is whole. True while
// the download runs; false when it failed at once, which ends the refresh as a failed
// download does.
bool StartBackgroundRefresh(void);
// Advances the running download and fills the new list with what came, for one slice.
// Once the body is whole and split, the new list replaces the old one and the updated line
// is printed; at a failure the list is emptied and the failure line printed. With no
// refresh running, it gives back a slice of the list the last swap or failure replaced
// (ReleaseReplacedWatchlist). True when a refresh ended here.
bool AdvanceBackgroundRefresh(void);
// Closes the running download and drops what it filled, at once; the list stays as it is.
void StopBackgroundRefresh(void);
