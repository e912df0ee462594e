// The fetcher's failure record, the table of its messages, and the calls that write it.
#include "fetch/error_record.h"

#include <cstdio>

FetchErrorRecord FetchError = {FetchErrorSource::Fetcher, FetchErrorCode::Success, 0};

#define FETCH_ERROR_MESSAGE(name, number, message) message,
const char* const FetchErrorMessages[FetchErrorCodeCount] = {
    FETCH_ERROR_CODES(FETCH_ERROR_MESSAGE)};
#undef FETCH_ERROR_MESSAGE

namespace {

// Copied at the moment of the failure: later platform calls (of the module or of anyone
// else in the process) overwrite the platform's own text.
char FailureReason[256] = "";

void KeepReason(const char* reason) {
  std::snprintf(FailureReason, sizeof FailureReason, "%s", reason);
}

}  // namespace

void ClearFetchError(void) {
  FetchError = {FetchErrorSource::Fetcher, FetchErrorCode::Success, 0};
  FailureReason[0] = '\0';
}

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
