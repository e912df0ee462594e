// The refresh's and the schedule's console messages, each written once, for the code that
// prints it and for the fuzz target that expects it.
#pragma once

// Kept: "retreive", as misspelt; operators search their logs for it; pinned by
// Refresh.FailedDownloadAfterAGoodOneLeavesTheListEmpty.
inline constexpr char NotRetrievedMessage[] = "\n[WATCHLIST] Unable to retreive watchlist.\n";
inline constexpr char UpdatedMessage[] = "\n[WATCHLIST] Watchlist has been updated.\n";
inline constexpr char ForceRefusedMessage[] =
    "[WATCHLIST] Unable to force update watchlist, too many attempts in six hours.\n";
// A background build's forced refresh while a download runs.
inline constexpr char ForceBusyMessage[] =
    "[WATCHLIST] Unable to force update watchlist, an update is already in progress.\n";
inline constexpr char IntervalRefusedMessage[] =
    "[WATCHLIST] Unable to set update interval, minimum time is 6 hours.\n";
