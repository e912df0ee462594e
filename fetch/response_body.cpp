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

// Receives until the server closes into the buffer. False with the record written.
// Kept: the body is everything up to the close, whatever the Content-Length says; servers
// that announce a wrong length still give their whole list; pinned by
// Bodies/BodyTest.IsEverythingUntilTheServerCloses/LongerThanAnnounced.
bool ReceiveUntilClose(FetchStream* stream, BodyBuffer* buffer) {
  for (;;) {
    int32_t count = ReceivePiece(stream, buffer->block + buffer->total, buffer->room);
    if (count < 0) return false;
    if (TakeBodyPiece(buffer, count) < 0) return false;
    if (count == 0) return true;
  }
}

}  // namespace

bool BeginBodyBuffer(int32_t announcedLength, BodyBuffer* buffer) {
  *buffer = {nullptr, 0, 0, announcedLength};
  if (announcedLength < 0) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "Content-Length %d is not a size", announcedLength);
    RecordSystemFailureBecause(reason);
    return false;
  }
  // Kept: a Content-Length of 0 gives a first receive of 0 bytes, read as the close, so the
  // body is empty whatever follows; a list served so is empty, as the publishing guide
  // says; pinned by Bodies/BodyTest.IsEverythingUntilTheServerCloses/AnnouncedEmptySentAnyway.
  buffer->room = RoomAfter(0, announcedLength);
  buffer->block = static_cast<char*>(PlatformAllocateGrowing(static_cast<size_t>(buffer->room),
                                                             ExpectedBufferSize(announcedLength)));
  if (buffer->block == nullptr) {
    RecordSystemFailure();
    return false;
  }
  return true;
}

int32_t TakeBodyPiece(BodyBuffer* buffer, int32_t count) {
  if (count > INT32_MAX - buffer->total) {
    RecordSystemFailureBecause("body longer than 2147483647 bytes");
    return -1;
  }
  buffer->total += count;
  if (count > 0) {
    buffer->room = RoomAfter(buffer->total, buffer->announcedLength);
    if (!GrowBody(&buffer->block, buffer->total, buffer->room)) return -1;
  }
  if (FetchProgressHook != nullptr) FetchProgressHook(count, buffer->total);
  return count;
}

char* EndBodyBuffer(BodyBuffer* buffer) {
  char* shrunk =
      static_cast<char*>(PlatformReallocate(buffer->block, static_cast<size_t>(buffer->total) + 1));
  if (shrunk == nullptr) {
    RecordSystemFailure();
    PlatformRelease(buffer->block);
  } else {
    shrunk[buffer->total] = '\0';
  }
  buffer->block = nullptr;
  return shrunk;
}

int32_t ReadBody(FetchStream* stream, int32_t announcedLength, char** out) {
  BodyBuffer buffer;
  if (!BeginBodyBuffer(announcedLength, &buffer)) return -1;
  if (!ReceiveUntilClose(stream, &buffer)) {
    PlatformRelease(buffer.block);
    return -1;
  }
  const int32_t total = buffer.total;
  char* body = EndBodyBuffer(&buffer);
  if (body == nullptr) return -1;
  if (out != nullptr) {
    *out = body;
  } else {
    PlatformRelease(body);
  }
  return total;
}
