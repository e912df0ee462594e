// The HTTP/1.0 client: one blocking GET with per-wait time limits, up to three redirects
// and a module-wide record of the last failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum class FetchErrorSource : int32_t { Fetcher = 0, System = 1, Resolver = 2 };

enum class FetchErrorCode : int32_t {
  Success = 0,
  InternalError = 1,
  NullUrl = 2,
  MetadataTimeout = 3,
  DataTimeout = 4,
  StatusCodeMissing = 5,
  StatusCodeUnparsable = 6,
  StatusCodeRejected = 7,
  ContentLengthUnparsable = 8,
  NetworkError = 9,
  RedirectWithoutLocation = 10,
  TooManyRedirects = 11,
};

// The last failure of any fetch. All zero at load; success writes nothing.
struct FetchErrorRecord {
  FetchErrorSource source;
  FetchErrorCode code;
  int32_t detail;
};
extern FetchErrorRecord FetchError;

// Message of each code, indexed by the code; "%d" stands for the detail.
extern const char* const FetchErrorMessages[12];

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
