// The fetch driver: passes of compose, connect, send and header read with retries on the
// host's later addresses, the status check, redirects, and the body.
#include "fetch/body_reader.h"
#include "fetch/connection.h"
#include "fetch/error_record.h"
#include "fetch/fetch.h"
#include "fetch/header_reader.h"
#include "fetch/redirect.h"
#include "fetch/request.h"
#include "fetch/response_fields.h"
#include "fetch/trace.h"

const char* FetchUserAgent = nullptr;
bool FetchHideUserAgent = false;
FetchProgressFunction FetchProgressHook = nullptr;

namespace {

bool SendRequest(PlatformSocket socket, const char* request, int32_t length) {
  if (PlatformSend(socket, request, length) == -1) {
    RecordSystemFailure();
    return false;
  }
  if (FetchTraceHook != nullptr) TraceRequestLines(request, length);
  return true;
}

// Connects to the host of the pass and exchanges the request for a header, moving on to
// the next address after a failed send or header read. Gives the socket, or
// PlatformInvalidSocket when no address is left.
PlatformSocket ExchangeRequest(const HostParts* host, const char* request, int32_t length,
                               char* header) {
  PlatformSocket socket = PlatformInvalidSocket;
  for (int32_t index = 0;; ++index) {
    socket = ConnectToHost(host, index);
    if (socket == PlatformInvalidSocket) break;
    if (SendRequest(socket, request, length) && ReadResponseHeader(socket, header) >= 0) break;
    PlatformCloseSocket(socket);
    socket = PlatformInvalidSocket;
  }
  return socket;
}

// One pass: passUrl read in place once, its request, then the exchange. The views of the
// pass end with it.
PlatformSocket RunPass(const char* passUrl, size_t* capacity, char* header) {
  UrlParts url;
  ReadUrl(passUrl, &url);
  HostParts host;
  ReadHostText(url.host, url.hostLength, &host);
  char* request = nullptr;
  int32_t length = ComposeRequestFor(&url, capacity, &request);
  if (length < 0) return PlatformInvalidSocket;
  PlatformSocket socket = ExchangeRequest(&host, request, length, header);
  PlatformRelease(request);
  return socket;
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
  PlatformSocket socket = PlatformInvalidSocket;
  int32_t result = -1;
  for (;;) {
    socket = RunPass(passUrl, &capacity, header);
    if (socket == PlatformInvalidSocket) break;
    int32_t status = 0;
    if (!ReadStatusCode(header, &status)) break;
    if (!IsRedirectStatus(status)) {
      int32_t chunkSize = 0;
      if (ReadChunkSize(header, &chunkSize)) result = ReadBody(socket, chunkSize, out);
      break;
    }
    // The target is made from this pass's URL, so that URL's block goes only after it.
    char* next = TakeRedirectUrl(header, status, passUrl, &redirects);
    if (next == nullptr) break;
    PlatformCloseSocket(socket);
    socket = PlatformInvalidSocket;
    PlatformRelease(redirectUrl);
    redirectUrl = next;
    passUrl = redirectUrl;
  }
  PlatformCloseSocket(socket);
  PlatformRelease(redirectUrl);
  return result;
}
