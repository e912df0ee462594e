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

// The last failure of any fetch. All zero at load; success writes nothing.
struct FetchErrorRecord {
  FetchErrorSource source;
  FetchErrorCode code;
  int32_t detail;
};
extern FetchErrorRecord FetchError;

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

// Downloads url. Gives the body length and stores the NUL-terminated body, a heap block
// for PlatformRelease, through out (released when out is null); -1 on failure, with
// FetchError telling why and out untouched.
int32_t FetchUrl(const char* url, char** out);
