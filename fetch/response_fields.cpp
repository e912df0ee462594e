// Reading the status code and the Content-Length out of the header text.
#include "fetch/response_fields.h"

#include <cstring>

#include "fetch/decimal.h"
#include "fetch/error_record.h"
#include "fetch/fetch.h"

bool ReadStatusCode(const char* header, int32_t* status) {
  const char* version = std::strstr(header, "HTTP/");
  if (version == nullptr) {
    RecordFetcherFailure(FetchErrorCode::StatusCodeMissing);
    return false;
  }
  // The search for the space may run on into later lines of the header.
  const char* space = std::strchr(version, ' ');
  int32_t code = 0;
  if (space == nullptr || !ReadDecimal(space + 1, &code)) {
    RecordFetcherFailure(FetchErrorCode::StatusCodeUnparsable);
    return false;
  }
  if (code < 200 || code > 307) {
    RecordFetcherFailureWithDetail(FetchErrorCode::StatusCodeRejected, code);
    return false;
  }
  *status = code;
  return true;
}

bool ReadChunkSize(const char* header, int32_t* chunkSize) {
  const char* field = std::strstr(header, "Content-Length:");
  if (field == nullptr) field = std::strstr(header, "Content-length:");
  int32_t size = -1;
  if (field != nullptr) {
    // The value is read from one character past the colon: "Content-Length:" is 15
    // characters, so the text must go on past position 15.
    const size_t nameLength = 15;
    if (field[nameLength] == '\0' || !ReadDecimal(field + nameLength + 1, &size)) {
      RecordFetcherFailure(FetchErrorCode::ContentLengthUnparsable);
      return false;
    }
  }
  *chunkSize = size == -1 ? FetchDefaultChunkSize : size;
  return true;
}
