// The fetcher's failure record: the table of its messages and names, the calls that write
// it, and its rendering.
#include "fetch/record.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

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

#ifdef WATCHLIST_FETCH_TLS
void RecordFetcherFailureBecause(FetchErrorCode code, const char* reason) {
  RecordFetcherFailure(code);
  KeepReason(reason);
}
#endif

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

namespace {

// snprintf's count, or 0 when it reports an error.
size_t Written(int count) { return count < 0 ? 0 : static_cast<size_t>(count); }

#define FETCH_ERROR_NAME(name, ...) #name,
const char* const SourceNames[FetchErrorSourceCount] = {FETCH_ERROR_SOURCES(FETCH_ERROR_NAME)};
const char* const CodeNames[FetchErrorCodeCount] = {FETCH_ERROR_CODES(FETCH_ERROR_NAME)};
#undef FETCH_ERROR_NAME

// The names and messages are indexed by number, so the lists must count up from 0.
#define FETCH_ERROR_SOURCE_NUMBER(name, number) number,
#define FETCH_ERROR_CODE_NUMBER(name, number, message) number,
constexpr int32_t SourceNumbers[] = {FETCH_ERROR_SOURCES(FETCH_ERROR_SOURCE_NUMBER)};
constexpr int32_t CodeNumbers[] = {FETCH_ERROR_CODES(FETCH_ERROR_CODE_NUMBER)};
#undef FETCH_ERROR_SOURCE_NUMBER
#undef FETCH_ERROR_CODE_NUMBER

template <size_t Count>
constexpr bool CountsUpFromZero(const int32_t (&numbers)[Count]) {
  for (size_t index = 0; index < Count; ++index) {
    if (numbers[index] != static_cast<int32_t>(index)) return false;
  }
  return true;
}
static_assert(CountsUpFromZero(SourceNumbers), "failure sources must be numbered 0, 1, 2, ...");
static_assert(CountsUpFromZero(CodeNumbers), "failure codes must be numbered 0, 1, 2, ...");

// The message of a code with the detail written where the message holds "%d". The
// messages are data, never used as a format.
size_t DescribeFetcherFailure(char* text, size_t size) {
  int32_t code = static_cast<int32_t>(FetchError.code);
  if (code < 0 || code >= FetchErrorCodeCount) {
    return Written(std::snprintf(text, size, "Unknown failure code %d", code));
  }
  const char* message = FetchErrorMessages[code];
#ifdef WATCHLIST_FETCH_TLS
  // The TLS codes have no number to show, and keep the system's words.
  if (code >= static_cast<int32_t>(FetchErrorCode::TlsHandshakeFailed) &&
      FailureReason[0] != '\0') {
    return Written(std::snprintf(text, size, "%s (%s)", message, FailureReason));
  }
#endif
  const char* mark = std::strstr(message, "%d");
  if (mark == nullptr) return Written(std::snprintf(text, size, "%s", message));
  int before = static_cast<int>(mark - message);
  return Written(
      std::snprintf(text, size, "%.*s%d%s", before, message, FetchError.detail, mark + 2));
}

size_t DescribeWithReason(char* text, size_t size, const char* what) {
  const char* reason = FetchFailureReason();
  if (reason[0] == '\0') return Written(std::snprintf(text, size, "%s", what));
  return Written(std::snprintf(text, size, "%s (%s)", what, reason));
}

}  // namespace

const char* FetchErrorSourceName(FetchErrorSource source) {
  int32_t value = static_cast<int32_t>(source);
  return value >= 0 && value < FetchErrorSourceCount ? SourceNames[value] : "Unknown";
}

const char* FetchErrorCodeName(FetchErrorCode code) {
  int32_t value = static_cast<int32_t>(code);
  return value >= 0 && value < FetchErrorCodeCount ? CodeNames[value] : "Unknown";
}

size_t DescribeFetchError(char* text, size_t size) {
  switch (FetchError.source) {
    case FetchErrorSource::Fetcher:
      return DescribeFetcherFailure(text, size);
    case FetchErrorSource::System:
      return DescribeWithReason(text, size, "A system call failed");
    case FetchErrorSource::Resolver:
      return DescribeWithReason(text, size, "The host name did not resolve");
  }
  return Written(std::snprintf(text, size, "Unknown failure source %d",
                               static_cast<int32_t>(FetchError.source)));
}
