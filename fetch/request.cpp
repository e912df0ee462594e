// The GET request of one pass: the split of its URL, the exact request lines and the
// growth rule of the working buffer.
#include "fetch/request.h"

#include <cstdio>
#include <cstring>

#include "fetch/error_record.h"
#include "fetch/fetch.h"

namespace {

const char* const HttpVersion = "HTTP/1.0";
const char* const DefaultUserAgent = "HTTP Fetcher";

// Each line is given an allowance before it is appended; when the room left is not
// greater than the allowance the buffer grows by the allowance and one.
const size_t RequestLineAllowance = 16;  // plus the path length
const size_t RootRequestLineAllowance = 15;
const size_t HostLineAllowance = 137;  // plus the host text length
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

// Appends text; MakeRoom has made room for it.
void Append(RequestBuffer* buffer, const char* text) {
  size_t length = std::strlen(text);
  std::memcpy(buffer->text + buffer->length, text, length + 1);
  buffer->length += length;
}

bool WriteRequestLine(RequestBuffer* buffer, const char* path) {
  int written = path != nullptr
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

// Writes every line into buffer; url gets its NUL at the path start once the request
// line holds the path.
bool WriteRequest(RequestBuffer* buffer, char* hostStart, char* pathStart) {
  size_t lineAllowance = pathStart != nullptr ? std::strlen(pathStart) + RequestLineAllowance
                                              : RootRequestLineAllowance;
  if (!MakeRoom(buffer, lineAllowance)) return false;
  if (!WriteRequestLine(buffer, pathStart)) return false;
  if (pathStart != nullptr) *pathStart = '\0';

  if (!MakeRoom(buffer, std::strlen(hostStart) + HostLineAllowance)) return false;
  Append(buffer, "Host: ");
  Append(buffer, hostStart);
  Append(buffer, "\r\n");

  if (!AppendUserAgentLine(buffer)) return false;

  if (!MakeRoom(buffer, ConnectionLineAllowance)) return false;
  Append(buffer, "Connection: Close\r\n\r\n");
  return true;
}

}  // namespace

int32_t ComposeRequest(char* url, size_t* capacity, char** request, char** host) {
  char* hostStart = url;
  char* schemeEnd = std::strstr(url, "://");
  if (schemeEnd != nullptr) hostStart = schemeEnd + 3;
  char* pathStart = std::strchr(hostStart, '/');

  RequestBuffer buffer = {static_cast<char*>(PlatformAllocate(*capacity)), 0, *capacity};
  if (buffer.text == nullptr) {
    RecordSystemFailure();
    return -1;
  }
  buffer.text[0] = '\0';

  int32_t result = -1;
  bool written = WriteRequest(&buffer, hostStart, pathStart);
  // The capacity reached stays for the next pass, whatever this one's end.
  *capacity = buffer.capacity;
  if (written && buffer.length > INT32_MAX) {
    RecordSystemFailureBecause("request longer than 2147483647 bytes");
    written = false;
  }
  char* shrunk = nullptr;
  if (written) {
    shrunk = static_cast<char*>(PlatformReallocate(buffer.text, buffer.length + 1));
    if (shrunk == nullptr) RecordSystemFailure();
  }
  if (shrunk != nullptr) {
    *request = shrunk;
    *host = hostStart;
    result = static_cast<int32_t>(buffer.length);
  } else {
    PlatformRelease(buffer.text);
  }
  return result;
}
