// The fetch driver: passes of compose, connect, send and header read with retries on the
// host's later addresses, the status check, redirects, and the body.
#include <cstring>

#include "fetch/body_reader.h"
#include "fetch/connection.h"
#include "fetch/error_record.h"
#include "fetch/fetch.h"
#include "fetch/header_reader.h"
#include "fetch/heap_text.h"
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
// PlatformInvalidSocket when no address is left or a copy of the host text fails.
PlatformSocket ExchangeRequest(const char* host, const char* request, int32_t length,
                               char* header) {
  PlatformSocket socket = PlatformInvalidSocket;
  for (int32_t index = 0;; ++index) {
    // Each attempt gets its own copy: OpenConnection cuts the port off what it is given.
    char* attemptHost = CopyText(host);
    if (attemptHost == nullptr) break;
    socket = OpenConnection(attemptHost, index);
    PlatformRelease(attemptHost);
    if (socket == PlatformInvalidSocket) break;
    if (SendRequest(socket, request, length) && ReadResponseHeader(socket, header) >= 0) break;
    PlatformCloseSocket(socket);
    socket = PlatformInvalidSocket;
  }
  return socket;
}

// One pass: the request for passUrl, then the exchange. *host is the pass's host text,
// a view into passUrl.
PlatformSocket RunPass(char* passUrl, size_t* capacity, char* header, char** host) {
  char* request = nullptr;
  int32_t length = ComposeRequest(passUrl, capacity, &request, host);
  if (length < 0) return PlatformInvalidSocket;
  PlatformSocket socket = ExchangeRequest(*host, request, length, header);
  PlatformRelease(request);
  return socket;
}

}  // namespace

int32_t FetchUrl(const char* url, char** out) {
  if (url == nullptr) {
    RecordFetcherFailure(FetchErrorCode::NullUrl);
    return -1;
  }
  char* passUrl = CopyText(url);
  if (passUrl == nullptr) return -1;

  size_t capacity = FetchInitialRequestCapacity;
  int32_t redirects = 0;
  char header[FetchHeaderLimit];
  PlatformSocket socket = PlatformInvalidSocket;
  int32_t result = -1;
  for (;;) {
    char* host = nullptr;
    socket = RunPass(passUrl, &capacity, header, &host);
    if (socket == PlatformInvalidSocket) break;
    int32_t status = 0;
    if (!ReadStatusCode(header, &status)) break;
    if (!IsRedirectStatus(status)) {
      int32_t chunkSize = 0;
      if (ReadChunkSize(header, &chunkSize)) result = ReadBody(socket, chunkSize, out);
      break;
    }
    char* next = TakeRedirectUrl(header, status, host, &redirects);
    if (next == nullptr) break;
    PlatformCloseSocket(socket);
    socket = PlatformInvalidSocket;
    PlatformRelease(passUrl);
    passUrl = next;
  }
  PlatformCloseSocket(socket);
  PlatformRelease(passUrl);
  return result;
}
