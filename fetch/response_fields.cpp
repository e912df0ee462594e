// Reading the status code and the Content-Length out of the header text.
#include "fetch/response_fields.h"

#include <cstring>

#include "fetch/decimal.h"
#include "fetch/error_record.h"
#include "fetch/fetch.h"

namespace {

// The statuses whose body the client reads.
bool IsBodyStatus(int32_t status) { return status >= 200 && status < 300; }

}  // namespace

int32_t FindStatusCode(const char* header, int32_t* status) {
  const char* version = std::strstr(header, "HTTP/");
  if (version == nullptr) return 0;
  // The search for the space may run on into later lines of the header.
  const char* space = std::strchr(version, ' ');
  if (space == nullptr || !ReadDecimal(space + 1, status)) return -1;
  return 1;
}

int32_t FindContentLength(const char* header, int32_t* length) {
  // Kept: "Content-Length:", else "Content-length:", no other case, found anywhere in the
  // text; the length only sizes the receives, and watchlist-check reports the same reading;
  // pinned by ResponseTest.ContentLengthSetsTheReceiveSizeOnly.
  const char* field = std::strstr(header, "Content-Length:");
  if (field == nullptr) field = std::strstr(header, "Content-length:");
  if (field == nullptr) return 0;
  // Kept: the value is read from one character past the colon ("Content-Length:123" gives
  // 23); it only sizes the receives, and watchlist-check reports the same reading; pinned by
  // ResponseTest.ContentLengthSetsTheReceiveSizeOnly. "Content-Length:" is 15 characters, so
  // the text must go on past position 15.
  const size_t nameLength = 15;
  if (field[nameLength] == '\0' || !ReadDecimal(field + nameLength + 1, length)) return -1;
  return 1;
}

bool ReadStatusCode(const char* header, int32_t* status) {
  int32_t code = 0;
  int32_t found = FindStatusCode(header, &code);
  if (found == 0) {
    RecordFetcherFailure(FetchErrorCode::StatusCodeMissing);
    return false;
  }
  if (found < 0) {
    RecordFetcherFailure(FetchErrorCode::StatusCodeUnparsable);
    return false;
  }
  if (!IsBodyStatus(code) && !IsRedirectStatus(code)) {
    RecordFetcherFailureWithDetail(FetchErrorCode::StatusCodeRejected, code);
    return false;
  }
  *status = code;
  return true;
}

// Kept: 300 to 307 are all redirects, 304 included, and 308 is refused; the publishing
// guide's servers and watchlist-check's https-redirect finding rely on it; pinned by
// ResponseTest.StatusCodesAreCheckedAsTheResponseGivesThem.
bool IsRedirectStatus(int32_t status) { return status >= 300 && status <= 307; }

bool ReadChunkSize(const char* header, int32_t* chunkSize) {
  int32_t size = -1;
  if (FindContentLength(header, &size) < 0) {
    RecordFetcherFailure(FetchErrorCode::ContentLengthUnparsable);
    return false;
  }
  // Kept: a length of -1 is taken as none, for receives of FetchDefaultChunkSize; servers
  // that send it get their list; pinned by ResponseTest.ContentLengthSetsTheReceiveSizeOnly.
  *chunkSize = size == -1 ? FetchDefaultChunkSize : size;
  return true;
}
