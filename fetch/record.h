// The fetcher's failure record: its sources and codes (from error_codes.h), the record
// itself, the calls that write it, and its rendering as names and messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/error_codes.h"

#define FETCH_ERROR_SOURCE_ENUMERATOR(name, number) name = number,
#define FETCH_ERROR_CODE_ENUMERATOR(name, number, message) name = number,
enum class FetchErrorSource : int32_t { FETCH_ERROR_SOURCES(FETCH_ERROR_SOURCE_ENUMERATOR) };
enum class FetchErrorCode : int32_t { FETCH_ERROR_CODES(FETCH_ERROR_CODE_ENUMERATOR) };
#undef FETCH_ERROR_SOURCE_ENUMERATOR
#undef FETCH_ERROR_CODE_ENUMERATOR

// How many sources and codes there are.
#define FETCH_ERROR_ONE(name, ...) +1
const int32_t FetchErrorSourceCount = 0 FETCH_ERROR_SOURCES(FETCH_ERROR_ONE);
const int32_t FetchErrorCodeCount = 0 FETCH_ERROR_CODES(FETCH_ERROR_ONE);
#undef FETCH_ERROR_ONE

// The last failure of any fetch. All zero at load.
// Kept: success writes nothing, so after a good fetch the record still tells why the last
// one failed, for whoever reads it; pinned by
// RecordTest.EachFailureOverwritesOnlyItsFieldsAndSuccessNone.
struct FetchErrorRecord {
  FetchErrorSource source;
  FetchErrorCode code;
  int32_t detail;
};
extern FetchErrorRecord FetchError;

// Puts the record back as it is at load and forgets the system's reason kept with it. The
// module never calls it (its record keeps the last failure of any fetch); a diagnostic that
// reports each fetch on its own clears the record before it.
void ClearFetchError(void);

// Message of each code, indexed by the code; "%d" stands for the detail.
extern const char* const FetchErrorMessages[FetchErrorCodeCount];

// Writing the record: one call per kind of failure, each writing only the fields that its
// kind names.
// A check of the fetcher failed; for codes whose message shows no number the detail is
// left as it was.
void RecordFetcherFailure(FetchErrorCode code);
// A check of the fetcher failed with the number its message shows.
void RecordFetcherFailureWithDetail(FetchErrorCode code, int32_t detail);
#ifdef WATCHLIST_FETCH_TLS
// A check of a TLS pass failed; reason, the system's words or the fetcher's, is kept with
// it and shown after the code's message.
void RecordFetcherFailureBecause(FetchErrorCode code, const char* reason);
#endif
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

// Names as written in code: "Fetcher", "System", "Resolver"; "Success" ... "TooManyRedirects".
// A value outside the enumeration gives "Unknown".
const char* FetchErrorSourceName(FetchErrorSource source);
const char* FetchErrorCodeName(FetchErrorCode code);

// Writes what the record says into text (always terminated when size > 0): for the source
// Fetcher the message of its code with the detail in place of "%d"; for System and
// Resolver a plain sentence with the system's own reason when one was kept. Gives the
// length of the whole message, which may exceed size - 1 when it was cut.
size_t DescribeFetchError(char* text, size_t size);
