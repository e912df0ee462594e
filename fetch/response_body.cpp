// The body: receives into a buffer that follows what has come, with a bounded room ahead.
#include "fetch/response_body.h"

#include <cstdio>

#include "fetch/fetch.h"
#include "fetch/record.h"
#include "platform/growth.h"

namespace {

// The room kept past the bytes received, for the next receive: the growth rule's room for
// a buffer expected to hold the announced length, and no more than that length. An
// announced length is address space to reserve, not memory to take before the bytes
// arrive, so a host in a fragmented 32-bit address space needs one hole of the list and its
// tail, not of twice the list. A body may reach 2147483647 bytes, and the receive that
// finds the close after them still needs a byte of room, so the buffer ends at most a byte
// past that: a receive that fills the byte shows the body too long.
int32_t RoomAfter(int32_t total, int32_t announcedLength) {
  size_t room = GrowthRoomAfter(static_cast<size_t>(total), static_cast<size_t>(announcedLength));
  if (room > static_cast<size_t>(announcedLength)) room = static_cast<size_t>(announcedLength);
  const size_t left = static_cast<size_t>(INT32_MAX - total) + 1;
  return static_cast<int32_t>(room > left ? left : room);
}

// The most the buffer is expected to reach: the announced length and its tail.
size_t ExpectedBufferSize(int32_t announcedLength) {
  return GrowthAddressSpaceFor(static_cast<size_t>(announcedLength));
}

// Receives the next piece of up to room bytes at place. Gives its count (0 once the
// server has closed) or -1 with the record written.
int32_t ReceivePiece(FetchStream* stream, char* place, int32_t room) {
  if (!WaitForResponseData(stream, FetchErrorCode::DataTimeout)) return -1;
  return ReceiveFromStream(stream, place, room);
}

// Grows *body to total + room bytes, so the next receive has its room.
bool GrowBody(char** body, int32_t total, int32_t room) {
  char* grown = static_cast<char*>(
      PlatformReallocate(*body, static_cast<size_t>(total) + static_cast<size_t>(room)));
  if (grown == nullptr) {
    RecordSystemFailure();
    return false;
  }
  *body = grown;
  return true;
}

// Receives until the server closes into *body, which holds room bytes. Gives the total or
// -1 with the record written; *body stays the caller's to release either way.
// Kept: the body is everything up to the close, whatever the Content-Length says; servers
// that announce a wrong length still give their whole list; pinned by
// Bodies/BodyTest.IsEverythingUntilTheServerCloses/LongerThanAnnounced.
int32_t ReceiveUntilClose(FetchStream* stream, int32_t announcedLength, int32_t room, char** body) {
  int32_t total = 0;
  for (;;) {
    int32_t count = ReceivePiece(stream, *body + total, room);
    if (count < 0) return -1;
    if (count > INT32_MAX - total) {
      RecordSystemFailureBecause("body longer than 2147483647 bytes");
      return -1;
    }
    total += count;
    if (count > 0) {
      room = RoomAfter(total, announcedLength);
      if (!GrowBody(body, total, room)) return -1;
    }
    if (FetchProgressHook != nullptr) FetchProgressHook(count, total);
    if (count == 0) return total;
  }
}

}  // namespace

int32_t ReadBody(FetchStream* stream, int32_t announcedLength, char** out) {
  if (announcedLength < 0) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "Content-Length %d is not a size", announcedLength);
    RecordSystemFailureBecause(reason);
    return -1;
  }
  // Kept: a Content-Length of 0 gives a first receive of 0 bytes, read as the close, so the
  // body is empty whatever follows; a list served so is empty, as the publishing guide
  // says; pinned by Bodies/BodyTest.IsEverythingUntilTheServerCloses/AnnouncedEmptySentAnyway.
  const int32_t room = RoomAfter(0, announcedLength);
  char* body = static_cast<char*>(
      PlatformAllocateGrowing(static_cast<size_t>(room), ExpectedBufferSize(announcedLength)));
  if (body == nullptr) {
    RecordSystemFailure();
    return -1;
  }
  int32_t total = ReceiveUntilClose(stream, announcedLength, room, &body);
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
