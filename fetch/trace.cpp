// The trace setting and the report of a sent request, line by line.
#include "fetch/trace.h"

#include <cstring>

#include "fetch/fetch.h"

FetchTraceFunction FetchTraceHook = nullptr;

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
