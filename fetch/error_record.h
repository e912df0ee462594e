// Writing the fetcher's failure record: one call per kind of failure, each writing only
// the fields that its kind names.
#pragma once

#include <cstdint>

#include "fetch/fetch.h"

// A check of the fetcher failed; for codes whose message shows no number the detail is
// left as it was.
void RecordFetcherFailure(FetchErrorCode code);
// A check of the fetcher failed with the number its message shows.
void RecordFetcherFailureWithDetail(FetchErrorCode code, int32_t detail);
// A system, socket or memory call failed. The reason kept with it is the platform's
// words for its last failed call.
void RecordSystemFailure(void);
// The fetcher refused something the system could not have done soundly (a size that does
// not fit); reason says what, in the fetcher's own words.
void RecordSystemFailureBecause(const char* reason);
// The host name did not resolve.
void RecordResolverFailure(void);

// The reason kept with the last System or Resolver failure; empty when there was none.
const char* FetchFailureReason(void);
