// Rendering the failure record: names of its values and the message of the current code.
#include "fetch/error_text.h"

#include <cstdio>
#include <cstring>

#include "fetch/error_record.h"

namespace {

// snprintf's count, or 0 when it reports an error.
size_t Written(int count) { return count < 0 ? 0 : static_cast<size_t>(count); }

const char* const SourceNames[] = {"Fetcher", "System", "Resolver"};
const char* const CodeNames[] = {
    "Success",           "InternalError",       "NullUrl",
    "MetadataTimeout",   "DataTimeout",         "StatusCodeMissing",
    "StatusCodeUnparsable", "StatusCodeRejected", "ContentLengthUnparsable",
    "NetworkError",      "RedirectWithoutLocation", "TooManyRedirects",
};

// The message of a code with the detail written where the message holds "%d". The
// messages are data, never used as a format.
size_t DescribeFetcherFailure(char* text, size_t size) {
  int32_t code = static_cast<int32_t>(FetchError.code);
  if (code < 0 || code > 11) {
    return Written(std::snprintf(text, size, "Unknown failure code %d", code));
  }
  const char* message = FetchErrorMessages[code];
  const char* mark = std::strstr(message, "%d");
  if (mark == nullptr) return Written(std::snprintf(text, size, "%s", message));
  int before = static_cast<int>(mark - message);
  return Written(std::snprintf(text, size, "%.*s%d%s", before, message, FetchError.detail, mark + 2));
}

size_t DescribeWithReason(char* text, size_t size, const char* what) {
  const char* reason = FetchFailureReason();
  if (reason[0] == '\0') return Written(std::snprintf(text, size, "%s", what));
  return Written(std::snprintf(text, size, "%s (%s)", what, reason));
}

}  // namespace

const char* FetchErrorSourceName(FetchErrorSource source) {
  int32_t value = static_cast<int32_t>(source);
  return value >= 0 && value <= 2 ? SourceNames[value] : "Unknown";
}

const char* FetchErrorCodeName(FetchErrorCode code) {
  int32_t value = static_cast<int32_t>(code);
  return value >= 0 && value <= 11 ? CodeNames[value] : "Unknown";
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
