// The fetcher's failure record, the table of its messages, and the calls that write it.
#include "fetch/error_record.h"

#include <cstdio>

FetchErrorRecord FetchError = {FetchErrorSource::Fetcher, FetchErrorCode::Success, 0};

const char* const FetchErrorMessages[12] = {
    "Success",
    "Internal Error. What the hell?!",
    "Got NULL url",
    "Timed out, no metadata for %d seconds",
    "Timed out, no data for %d seconds",
    "Couldn't find return code in HTTP response",
    "Couldn't convert return code in HTTP response",
    "Request returned a status code of %d",
    "Couldn't convert Content-Length to integer",
    "Network error (description unavailable)",
    "Status code of %d but no Location: field",
    "Followed the maximum number of redirects (%d)",
};

namespace {

// Copied at the moment of the failure: later platform calls (of the module or of anyone
// else in the process) overwrite the platform's own text.
char FailureReason[256] = "";

void KeepReason(const char* reason) {
  std::snprintf(FailureReason, sizeof FailureReason, "%s", reason);
}

}  // namespace

void RecordFetcherFailure(FetchErrorCode code) {
  FetchError.source = FetchErrorSource::Fetcher;
  FetchError.code = code;
}

void RecordFetcherFailureWithDetail(FetchErrorCode code, int32_t detail) {
  RecordFetcherFailure(code);
  FetchError.detail = detail;
}

void RecordSystemFailure(void) {
  FetchError.source = FetchErrorSource::System;
  KeepReason(PlatformLastFailureText());
}

void RecordSystemFailureBecause(const char* reason) {
  FetchError.source = FetchErrorSource::System;
  KeepReason(reason);
}

void RecordResolverFailure(void) {
  FetchError.source = FetchErrorSource::Resolver;
  KeepReason(PlatformLastFailureText());
}

const char* FetchFailureReason(void) { return FailureReason; }
