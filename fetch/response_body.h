// Receiving the body of a response until the server closes the connection, and the buffer
// it is received into, by its rules, for a reader that receives each piece itself.
#pragma once

#include <cstdint>

#include "fetch/connection.h"

// Receives everything that stream still brings, in receives of up to announcedLength bytes
// (fewer where the buffer's room ahead is smaller, by the rule of platform/growth.h), with
// a wait of FetchTimeoutSeconds before each, calling FetchProgressHook after each.
// Gives the byte count and stores the body, NUL-terminated in a heap block of count + 1
// bytes, through out (released when out is null); -1 with the record written on a
// timeout (DataTimeout), a failed wait, receive or allocation, or a size that does not
// fit in 32 bits (System). Leaves the stream open.
int32_t ReadBody(FetchStream* stream, int32_t announcedLength, char** out);

// The body's buffer: block holds total bytes received and room bytes ahead for the next
// receive, by the rule of ReadBody (the room ahead, the address space reserved by the
// announced length, the 2 GB bound).
struct BodyBuffer {
  char* block;
  int32_t total;
  int32_t room;
  int32_t announcedLength;
};
// Starts the buffer for a body of announcedLength. False with the record written (System)
// when the length is not a size or the block cannot be had; block is then null.
bool BeginBodyBuffer(int32_t announcedLength, BodyBuffer* buffer);
// Counts count bytes just received at block + total (at most room; 0: the server closed),
// grows the block for the next receive and calls FetchProgressHook. Gives count, or -1 with
// the record written (a body beyond 2 GB, a failed growth); block stays the buffer's, the
// caller's to release, either way.
int32_t TakeBodyPiece(BodyBuffer* buffer, int32_t count);
// Ends the buffer once the server has closed: the body, NUL-terminated in a block of
// total + 1 bytes, for PlatformRelease; null with the record written (System) when the
// shrink failed, the block then released. The buffer holds no block after either.
char* EndBodyBuffer(BodyBuffer* buffer);
