// The fetch driver: passes of compose, connect, send and header read with retries on the
// host's later addresses, the status check, redirects, and the body.
#include "fetch/connection.h"
#include "fetch/fetch.h"
#include "fetch/pass_scheme.h"
#include "fetch/record.h"
#include "fetch/request.h"
#include "fetch/response_body.h"
#include "fetch/response_header.h"

const char* FetchUserAgent = nullptr;
bool FetchHideUserAgent = false;
FetchProgressFunction FetchProgressHook = nullptr;
FetchTraceFunction FetchTraceHook = nullptr;

namespace {

// Connects to the host of the pass and exchanges the request for a header, moving on to
// the next address after a failed send or header read (over TLS, a failed handshake or
// check too). Gives the stream, or the stream of no connection when no address is left.
FetchStream ExchangeRequest(const HostParts* host, bool tls, const char* request, int32_t length,
                            char* header) {
  FetchStream stream = PlainStream(PlatformInvalidSocket);
  for (int32_t index = 0;; ++index) {
    PlatformSocket socket = ConnectToHost(host, index);
    if (socket == PlatformInvalidSocket) break;
    stream = OpenStream(socket, host, tls);
    if (StreamIsOpen(&stream) && SendRequest(&stream, request, length) &&
        ReadResponseHeader(&stream, header) >= 0) {
      break;
    }
    CloseStream(&stream);
  }
  return stream;
}

// One pass: passUrl split in place, its request, then the exchange. The views of the pass
// end with it; a redirect's target splits the pass's URL again.
FetchStream RunPass(const char* passUrl, size_t* capacity, char* header) {
  UrlParts url;
  ReadUrl(passUrl, &url);
  const bool tls = PassIsTls(passUrl);
  HostParts host;
  ReadHostText(url.host, url.hostLength, &host);
  UsePortOfScheme(&url, tls, &host);
  char* request = nullptr;
  int32_t length = ComposeRequestFor(&url, capacity, &request);
  if (length < 0) return PlainStream(PlatformInvalidSocket);
  FetchStream stream = ExchangeRequest(&host, tls, request, length, header);
  PlatformRelease(request);
  return stream;
}

}  // namespace

int32_t FetchUrl(const char* url, char** out) {
  if (url == nullptr) {
    RecordFetcherFailure(FetchErrorCode::NullUrl);
    return -1;
  }
  // The first pass reads the caller's url; each redirect's target is one block, held from
  // the redirect that made it to the next one or the end of the fetch.
  const char* passUrl = url;
  char* redirectUrl = nullptr;
  size_t capacity = FetchInitialRequestCapacity;
  int32_t redirects = 0;
  char header[FetchHeaderLimit];
  FetchStream stream = PlainStream(PlatformInvalidSocket);
  int32_t result = -1;
  for (;;) {
    stream = RunPass(passUrl, &capacity, header);
    if (!StreamIsOpen(&stream)) break;
    int32_t status = 0;
    if (!ReadStatusCode(header, &status)) break;
    if (!IsRedirectStatus(status)) {
      int32_t announcedLength = 0;
      if (ReadAnnouncedLength(header, &announcedLength)) {
        BeginBody(&stream, header);
        result = ReadBody(&stream, announcedLength, out);
      }
      break;
    }
    // The target is made from this pass's URL, so that URL's block goes only after it.
    char* next = TakeRedirectUrl(header, status, passUrl, &redirects);
    if (next == nullptr) break;
    if (!MayFollow(passUrl, next)) {
      PlatformRelease(next);
      break;
    }
    CloseStream(&stream);
    PlatformRelease(redirectUrl);
    redirectUrl = next;
    passUrl = redirectUrl;
  }
  CloseStream(&stream);
  PlatformRelease(redirectUrl);
  return result;
}
