// The redirect step: the Location value, its copy as the next pass's URL, and the limit.
#include "fetch/redirect.h"

#include <cstring>

#include "fetch/error_record.h"
#include "fetch/fetch.h"
#include "fetch/heap_text.h"
#include "fetch/request.h"
#include "platform/platform.h"

namespace {

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const char* FindRedirectLocation(const char* header, size_t* length) {
  const char* field = std::strstr(header, "Location:");
  if (field == nullptr) return nullptr;
  const char* value = field + std::strlen("Location:");
  while (IsWhiteSpace(*value)) ++value;
  if (*value == '\0') return nullptr;
  // Kept: the value ends at its first space (or line end), whatever follows; servers that
  // put words after the location are followed to it; pinned by
  // RedirectTest.LocationValueIsTakenAsFoundInTheHeader.
  *length = std::strcspn(value, " \r\n");
  return value;
}

char* TakeRedirectUrl(const char* header, int32_t status, const char* passUrl, int32_t* redirects) {
  ++*redirects;
  size_t length = 0;
  const char* value = FindRedirectLocation(header, &length);
  if (value == nullptr) {
    RecordFetcherFailureWithDetail(FetchErrorCode::RedirectWithoutLocation, status);
    return nullptr;
  }
  // A bare path names a resource of the server that answered: split as a URL it would
  // have no host and the request would go to the local machine. The scheme put before
  // the host keeps a "://" later in the path from being taken for the host's start.
  const bool barePath = value[0] == '/';
  UrlParts pass;
  ReadUrl(passUrl, &pass);
  const TextPiece pieces[] = {
      {"http://", barePath ? std::strlen("http://") : 0},
      {pass.host, barePath ? pass.hostLength : 0},
      {value, length},
  };
  char* next = JoinTexts(pieces, 3);
  if (next == nullptr) return nullptr;
  if (*redirects > FetchMaxRedirects) {
    PlatformRelease(next);
    RecordFetcherFailureWithDetail(FetchErrorCode::TooManyRedirects, FetchMaxRedirects);
    return nullptr;
  }
  return next;
}
