// The body: chunked receives into a buffer held one chunk ahead of what has come.
#include "fetch/body_reader.h"

#include <cstdio>

#include "fetch/data_wait.h"
#include "fetch/error_record.h"
#include "fetch/fetch.h"

namespace {

// Receives the next piece at body + total. Gives its count (0 once the server has
// closed) or -1 with the record written.
int32_t ReceivePiece(PlatformSocket socket, char* place, int32_t chunkSize) {
  if (!WaitForResponseData(socket, FetchErrorCode::DataTimeout)) return -1;
  int32_t count = PlatformReceive(socket, place, chunkSize);
  if (count < 0) RecordSystemFailure();
  return count;
}

// Grows *body to total + chunkSize bytes, so the next receive has room for a whole chunk.
bool GrowBody(char** body, int32_t total, int32_t chunkSize) {
  if (chunkSize > INT32_MAX - total) {
    RecordSystemFailureBecause("body longer than 2147483647 bytes");
    return false;
  }
  char* grown = static_cast<char*>(
      PlatformReallocate(*body, static_cast<size_t>(total) + static_cast<size_t>(chunkSize)));
  if (grown == nullptr) {
    RecordSystemFailure();
    return false;
  }
  *body = grown;
  return true;
}

// Receives until the server closes. Gives the total or -1 with the record written; *body
// stays the caller's to release either way.
int32_t ReceiveUntilClose(PlatformSocket socket, int32_t chunkSize, char** body) {
  int32_t total = 0;
  for (;;) {
    int32_t count = ReceivePiece(socket, *body + total, chunkSize);
    if (count < 0) return -1;
    // total + count stays within 32 bits: the buffer holds total + chunkSize bytes, and
    // that sum was checked when it grew.
    total += count;
    if (count > 0 && !GrowBody(body, total, chunkSize)) return -1;
    if (FetchProgressHook != nullptr) FetchProgressHook(count, total);
    if (count == 0) return total;
  }
}

}  // namespace

int32_t ReadBody(PlatformSocket socket, int32_t chunkSize, char** out) {
  if (chunkSize < 0) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "Content-Length %d is not a size", chunkSize);
    RecordSystemFailureBecause(reason);
    return -1;
  }
  char* body = static_cast<char*>(PlatformAllocate(static_cast<size_t>(chunkSize)));
  if (body == nullptr) {
    RecordSystemFailure();
    return -1;
  }
  int32_t total = ReceiveUntilClose(socket, chunkSize, &body);
  char* shrunk = nullptr;
  if (total >= 0) {
    shrunk = static_cast<char*>(PlatformReallocate(body, static_cast<size_t>(total) + 1));
    if (shrunk == nullptr) RecordSystemFailure();
  }
  if (shrunk == nullptr) {
    PlatformRelease(body);
    return -1;
  }
  shrunk[total] = '\0';
  if (out != nullptr) {
    *out = shrunk;
  } else {
    PlatformRelease(shrunk);
  }
  return total;
}
