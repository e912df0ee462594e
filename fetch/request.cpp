// The GET request of one pass: the split of its URL, the exact request lines, the growth
// rule of the working buffer, and the send with its trace.
#include "fetch/request.h"

#include <cstdio>
#include <cstring>

#include "fetch/fetch.h"
#include "fetch/record.h"

namespace {

const char* const HttpVersion = "HTTP/1.0";
// Kept: the default User-Agent is "HTTP Fetcher/HTTP/1.0"; servers set up by the publishing
// guide see it and may log or match it; pinned by RequestTest.UserAgentSettingsChooseTheLine.
const char* const DefaultUserAgent = "HTTP Fetcher";

// Each line is given an allowance before it is appended; when the room left is not
// greater than the allowance the buffer grows by the allowance and one.
// Kept: the allowances, most larger than their lines (the Host line's by 129); the bytes sent
// do not hang on them, only the heap calls of a fetch; pinned by
// RequestTest.BufferGrowsWhenTheRoomIsNotAboveTheAllowance.
const size_t RequestLineAllowance = 16;  // plus the path length
const size_t RootRequestLineAllowance = 15;
const size_t HostLineAllowance = 137;      // plus the host text length
const size_t UserAgentLineAllowance = 15;  // plus the length of FetchUserAgent
const size_t DefaultUserAgentLineAllowance = 36;
const size_t ConnectionLineAllowance = 21;

struct RequestBuffer {
  char* text;
  size_t length;
  size_t capacity;
};

// Room for at least allowance + 1 more bytes, the terminator included. False when the
// buffer cannot grow; it is then left as it was.
bool MakeRoom(RequestBuffer* buffer, size_t allowance) {
  size_t room = buffer->capacity - buffer->length - 1;
  if (room > allowance) return true;
  if (allowance > SIZE_MAX - buffer->capacity - 1) {
    RecordSystemFailureBecause("request would not fit in memory");
    return false;
  }
  size_t grown = buffer->capacity + allowance + 1;
  char* moved = static_cast<char*>(PlatformReallocate(buffer->text, grown));
  if (moved == nullptr) {
    RecordSystemFailure();
    return false;
  }
  buffer->text = moved;
  buffer->capacity = grown;
  return true;
}

// Appends length bytes of text and a terminator; MakeRoom has made room for them.
void AppendBytes(RequestBuffer* buffer, const char* text, size_t length) {
  std::memcpy(buffer->text + buffer->length, text, length);
  buffer->length += length;
  buffer->text[buffer->length] = '\0';
}

void Append(RequestBuffer* buffer, const char* text) {
  AppendBytes(buffer, text, std::strlen(text));
}

// The path runs to the end of its URL, so "%s" reads the path alone.
bool WriteRequestLine(RequestBuffer* buffer, const char* path) {
  int written =
      path != nullptr
          ? std::snprintf(buffer->text, buffer->capacity, "GET %s %s\r\n", path, HttpVersion)
          : std::snprintf(buffer->text, buffer->capacity, "GET / %s\r\n", HttpVersion);
  if (written < 0 || static_cast<size_t>(written) >= buffer->capacity) {
    RecordSystemFailureBecause("request line could not be written");
    return false;
  }
  buffer->length = static_cast<size_t>(written);
  return true;
}

bool AppendUserAgentLine(RequestBuffer* buffer) {
  if (FetchHideUserAgent) return true;
  const char* agent = FetchUserAgent;
  size_t allowance = agent != nullptr ? std::strlen(agent) + UserAgentLineAllowance
                                      : DefaultUserAgentLineAllowance;
  if (!MakeRoom(buffer, allowance)) return false;
  Append(buffer, "User-Agent: ");
  if (agent != nullptr) {
    Append(buffer, agent);
  } else {
    Append(buffer, DefaultUserAgent);
    Append(buffer, "/");
    Append(buffer, HttpVersion);
  }
  Append(buffer, "\r\n");
  return true;
}

bool WriteRequest(RequestBuffer* buffer, const UrlParts* url) {
  size_t lineAllowance =
      url->path != nullptr ? url->pathLength + RequestLineAllowance : RootRequestLineAllowance;
  if (!MakeRoom(buffer, lineAllowance)) return false;
  if (!WriteRequestLine(buffer, url->path)) return false;

  if (!MakeRoom(buffer, url->hostLength + HostLineAllowance)) return false;
  Append(buffer, "Host: ");
  AppendBytes(buffer, url->host, url->hostLength);
  Append(buffer, "\r\n");

  if (!AppendUserAgentLine(buffer)) return false;

  if (!MakeRoom(buffer, ConnectionLineAllowance)) return false;
  Append(buffer, "Connection: Close\r\n\r\n");
  return true;
}

// Composes the request into a block of its length, its terminator and behind more bytes,
// which the caller fills with what it keeps with the request.
int32_t Compose(const UrlParts* url, size_t* capacity, size_t behind, char** request) {
  RequestBuffer buffer = {static_cast<char*>(PlatformAllocate(*capacity)), 0, *capacity};
  if (buffer.text == nullptr) {
    RecordSystemFailure();
    return -1;
  }
  buffer.text[0] = '\0';

  int32_t result = -1;
  bool written = WriteRequest(&buffer, url);
  // The capacity reached stays for the next pass, whatever this one's end.
  *capacity = buffer.capacity;
  if (written && buffer.length > INT32_MAX) {
    RecordSystemFailureBecause("request longer than 2147483647 bytes");
    written = false;
  }
  // What is kept behind comes from the request's own lines, so the sum stays in range.
  char* block = nullptr;
  if (written) {
    block = static_cast<char*>(PlatformReallocate(buffer.text, buffer.length + 1 + behind));
    if (block == nullptr) RecordSystemFailure();
  }
  if (block != nullptr) {
    *request = block;
    result = static_cast<int32_t>(buffer.length);
  } else {
    PlatformRelease(buffer.text);
  }
  return result;
}

// Reports each line of the request text (each ends in its CR LF) as RequestLine.
void TraceRequestLines(const char* request, int32_t length) {
  int32_t start = 0;
  while (start < length) {
    const void* found = std::memchr(request + start, '\n', static_cast<size_t>(length - start));
    int32_t end = found != nullptr
                      ? static_cast<int32_t>(static_cast<const char*>(found) - request) + 1
                      : length;
    FetchTraceHook(FetchTraceEvent::RequestLine, request + start, end - start);
    start = end;
  }
}

}  // namespace

void ReadUrl(const char* url, UrlParts* parts) {
  const char* host = url;
  // Kept: any scheme, https:// too, is fetched as plain HTTP, to port 80 unless a port is
  // written (by a plain build; a TLS build's driver takes https:// over TLS); the
  // publishing guide tells servers so and watchlist-check reports an https redirect;
  // pinned by
  // Urls/UrlFormTest.GivesItsRequestLineAndHost/HttpsSchemeIsPlainHttp,
  // ConnectionTest.NoPortMeansEightyAndATextKeepsItsPortForTheNextCall.
  const char* schemeEnd = std::strstr(url, "://");
  if (schemeEnd != nullptr) host = schemeEnd + 3;
  const char* path = std::strchr(host, '/');
  parts->host = host;
  parts->hostLength = path != nullptr ? static_cast<size_t>(path - host) : std::strlen(host);
  parts->path = path;
  parts->pathLength = path != nullptr ? std::strlen(path) : 0;
}

int32_t ComposeRequestFor(const UrlParts* url, size_t* capacity, char** request) {
  return Compose(url, capacity, 0, request);
}

int32_t ComposeRequest(const char* url, size_t* capacity, char** request, char** host) {
  UrlParts parts;
  ReadUrl(url, &parts);
  int32_t length = Compose(&parts, capacity, parts.hostLength + 1, request);
  if (length < 0) return -1;
  char* kept = *request + length + 1;
  std::memcpy(kept, parts.host, parts.hostLength);
  kept[parts.hostLength] = '\0';
  *host = kept;
  return length;
}

bool SendRequest(FetchStream* stream, const char* request, int32_t length) {
  if (!SendOverStream(stream, request, length)) return false;
  // Only a hook that listens costs the fetch more than this check.
  if (FetchTraceHook != nullptr) TraceRequestLines(request, length);
  return true;
}
