// The HTTP/1.0 client: one blocking GET with per-wait time limits, up to three redirects
// and a module-wide record of the last failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/error_codes.h"
#include "platform/platform.h"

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

const int32_t FetchTimeoutSeconds = 30;
const int32_t FetchMaxRedirects = 3;
const int32_t FetchDefaultChunkSize = 204800;

// Settings, read on every fetch; nothing in the module changes them.
extern const char* FetchUserAgent;  // null: the default User-Agent value
extern bool FetchHideUserAgent;     // true: no User-Agent line at all
typedef void (*FetchProgressFunction)(int32_t received, int32_t total);
extern FetchProgressFunction FetchProgressHook;  // null: not called

// What a trace call reports: a line of the request as sent, a line of the response
// header as received, or the bytes since the header's last line end when the header
// reader stopped at its limit before the empty line (the rest of the header then comes
// as the start of the body).
enum class FetchTraceEvent : int32_t { RequestLine = 0, HeaderLine = 1, HeaderCut = 2 };
// Called per pass, and again for each address tried: every request line once it has been
// sent, every header line as its line feed arrives. bytes holds the line as it went over
// the wire, its line end included; it is not terminated and lives for the call only.
typedef void (*FetchTraceFunction)(FetchTraceEvent event, const char* bytes, int32_t length);
extern FetchTraceFunction FetchTraceHook;  // null: not called; the module sets none

// Downloads url. Gives the body length and stores the NUL-terminated body, a heap block
// for PlatformRelease, through out (released when out is null); -1 on failure, with
// FetchError telling why and out untouched.
int32_t FetchUrl(const char* url, char** out);
