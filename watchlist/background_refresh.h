// The refresh of a background build: a download that the host's pulses advance a slice at a
// time, filling a new list beside the one that answers lookups, which it replaces whole at
// the end.
#pragma once

#include <cstdint>

// How long one pulse lets the download run, in PlatformMicroseconds: it stops after the
// receive that passes it, so a pulse lasts about this and one receive with its split.
const uint64_t FetchBackgroundSliceMicroseconds = 1000;

// Whether a download started here is still running.
bool IsBackgroundRefreshRunning(void);
// Starts downloading the list, which keeps answering until the new one is whole. True while
// the download runs; false when it failed at once, which ends the refresh as a failed
// download does.
bool StartBackgroundRefresh(void);
// Advances the running download by one slice and fills the new list with what came. At the
// download's end, the new list replaces the old one and the updated line is printed; at its
// failure the list is emptied and the failure line printed. With no download running, it
// releases a block of the list the last swap replaced. True when a refresh ended here.
bool AdvanceBackgroundRefresh(void);
// Closes the running download and drops what it filled, at once; the list stays as it is.
void StopBackgroundRefresh(void);
