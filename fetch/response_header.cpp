// The response header: one wait and one receive per byte, so the body stays in the stream,
// the cut that leaves the header as text, and the readings of its fields.
#include "fetch/response_header.h"

#include <cstring>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "fetch/request.h"
#include "fetch/text.h"
#ifdef WATCHLIST_FETCH_TLS
#include "fetch/tls_scheme.h"
#endif

namespace {

// Receives the next header byte into place. -1 with the record written on failure.
int32_t ReceiveHeaderByte(FetchStream* stream, char* place) {
  if (!WaitForResponseData(stream, FetchErrorCode::MetadataTimeout)) return -1;
  return ReceiveHeaderByteNow(stream, place);
}

#ifdef WATCHLIST_FETCH_TLS
// A bare path from a TLS pass stays on TLS, on the same host.
const char* BarePathScheme(const char* passUrl) {
  return UrlIsHttps(passUrl) ? "https://" : "http://";
}
#else
const char* BarePathScheme(const char*) { return "http://"; }
#endif

// The statuses whose body the client reads.
bool IsBodyStatus(int32_t status) { return status >= 200 && status < 300; }

}  // namespace

int32_t ReadResponseHeader(FetchStream* stream, char* header) {
  // Kept: at most 1024 bytes are read and the rest, the empty line included, comes as the
  // body; servers with long headers get it so, and watchlist-check's long-header finding
  // says it; pinned by ResponseTest.HeaderBeyondItsLimitArrivesAsTheStartOfTheBody.
  return ReadResponseHeaderUpTo(stream, header, FetchHeaderLimit);
}

int32_t ReadResponseHeaderUpTo(FetchStream* stream, char* header, int32_t limit) {
  HeaderReading reading = {header, limit, 0, 0, 0};
  while (!HeaderIsWhole(&reading)) {
    if (ReceiveHeaderByte(stream, header + reading.received) != 0) return -1;
    TakeHeaderByte(&reading);
  }
  return EndHeader(&reading);
}

int32_t ReceiveHeaderByteNow(FetchStream* stream, char* place) {
  int32_t count = ReceiveFromStream(stream, place, 1);
  if (count < 0) return -1;
  // A close before the empty line would make a cut-off response look like a whole one.
  if (count == 0) {
    RecordSystemFailureBecause("the server closed the connection before the header ended");
    return -1;
  }
  return 0;
}

bool HeaderIsWhole(const HeaderReading* reading) {
  return reading->received >= reading->limit || reading->lineFeeds >= 2;
}

void TakeHeaderByte(HeaderReading* reading) {
  char byte = reading->header[reading->received++];
  if (byte == '\n') {
    ++reading->lineFeeds;
    if (FetchTraceHook != nullptr) {
      FetchTraceHook(FetchTraceEvent::HeaderLine, reading->header + reading->lineStart,
                     reading->received - reading->lineStart);
      reading->lineStart = reading->received;
    }
  } else if (byte != '\r') {
    reading->lineFeeds = 0;
  }
}

int32_t EndHeader(HeaderReading* reading) {
  if (reading->lineFeeds < 2 && FetchTraceHook != nullptr) {
    FetchTraceHook(FetchTraceEvent::HeaderCut, reading->header + reading->lineStart,
                   reading->received - reading->lineStart);
  }
  reading->header[HeaderTextEnd(reading->received)] = '\0';
  return reading->received;
}

// Kept: the text ends 3 bytes before the header's end, so an LF-ended header loses its
// last byte(s) ("Content-Length: 10\n\n" reads as 1); watchlist-check reads servers' headers
// by the same cut; pinned by
// Headers/HeaderCutTest.StopsAtTheEmptyLineOrTheLimitAndCutsThreeBytes/LfLfAfterAField.
int32_t HeaderTextEnd(int32_t count) { return count >= 3 ? count - 3 : 0; }

// Kept: a field is found anywhere in the cut text, inside another line too
// ("X-Content-Length:", "X: HTTP/1.0 203"), and only by its exact name, in no other case;
// published servers are read so and watchlist-check reads them by this same search; pinned
// by Lengths/ReceiveSizeTest.ContentLengthSetsTheReceiveSizeOnly/FoundInsideAnotherField,
// Lengths/ReceiveSizeTest.ContentLengthSetsTheReceiveSizeOnly/OtherCaseIsNoField.
const char* FindHeaderField(const char* header, const char* name) {
  const char* field = std::strstr(header, name);
  return field != nullptr ? field + std::strlen(name) : nullptr;
}

int32_t FindStatusCode(const char* header, int32_t* status) {
  const char* version = FindHeaderField(header, "HTTP/");
  if (version == nullptr) return 0;
  // The search for the space may run on into later lines of the header.
  const char* space = std::strchr(version, ' ');
  if (space == nullptr || !ReadDecimal(space + 1, status)) return -1;
  return 1;
}

int32_t FindContentLength(const char* header, int32_t* length) {
  const char* value = FindHeaderField(header, "Content-Length:");
  if (value == nullptr) value = FindHeaderField(header, "Content-length:");
  if (value == nullptr) return 0;
  // Kept: the value is read from one character past the colon ("Content-Length:123" gives
  // 23); it only sizes the receives, and watchlist-check reports the same reading; pinned by
  // Lengths/ReceiveSizeTest.ContentLengthSetsTheReceiveSizeOnly/ReadFromOnePastTheColon. The
  // character skipped must be there.
  if (*value == '\0' || !ReadDecimal(value + 1, length)) return -1;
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
// Statuses/StatusCodeTest.IsCheckedAsTheResponseGivesIt/NotModifiedIsARedirect,
// Statuses/StatusCodeTest.IsCheckedAsTheResponseGivesIt/PermanentRedirectIsRefused.
bool IsRedirectStatus(int32_t status) { return status >= 300 && status <= 307; }

bool ReadAnnouncedLength(const char* header, int32_t* announcedLength) {
  int32_t length = -1;
  if (FindContentLength(header, &length) < 0) {
    RecordFetcherFailure(FetchErrorCode::ContentLengthUnparsable);
    return false;
  }
  // Kept: a length of -1 is taken as none, for receives of FetchDefaultReceiveSize; servers
  // that send it get their list; pinned by
  // Lengths/ReceiveSizeTest.ContentLengthSetsTheReceiveSizeOnly/MinusOneIsNone.
  *announcedLength = length == -1 ? FetchDefaultReceiveSize : length;
  return true;
}

const char* FindRedirectLocation(const char* header, size_t* length) {
  const char* value = FindHeaderField(header, "Location:");
  if (value == nullptr) return nullptr;
  while (IsWhiteSpace(*value)) ++value;
  if (*value == '\0') return nullptr;
  // Kept: the value ends at its first space (or line end), whatever follows; servers that
  // put words after the location are followed to it; pinned by
  // Locations/LocationTest.ValueIsTakenAsFoundInTheHeader/EndsAtASpace.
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
  // the host keeps a "://" later in the path from being taken for the host's start. The
  // pass's URL is split again here: its views from the pass ended with it.
  const bool barePath = value[0] == '/';
  const char* scheme = BarePathScheme(passUrl);
  UrlParts pass;
  ReadUrl(passUrl, &pass);
  const TextPiece pieces[] = {
      {scheme, barePath ? std::strlen(scheme) : 0},
      {pass.host, barePath ? pass.hostLength : 0},
      {value, length},
  };
  // The target is allocated before the limit is looked at: the heap calls of a fetch that
  // goes one redirect too far are pinned call by call (the fault tests fail each in turn),
  // so that fetch still makes this one and releases it.
  char* next = JoinTexts(pieces, 3);
  if (next == nullptr) return nullptr;
  if (*redirects > FetchMaxRedirects) {
    PlatformRelease(next);
    RecordFetcherFailureWithDetail(FetchErrorCode::TooManyRedirects, FetchMaxRedirects);
    return nullptr;
  }
  return next;
}
