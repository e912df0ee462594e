// The response header reader: one wait and one receive per byte, so the body stays in
// the socket, and the cut that leaves the header as text.
#include "fetch/header_reader.h"

#include "fetch/data_wait.h"
#include "fetch/error_record.h"
#include "fetch/fetch.h"

namespace {

// Receives the next header byte into place. -1 with the record written on failure.
int32_t ReceiveHeaderByte(PlatformSocket socket, char* place) {
  if (!WaitForResponseData(socket, FetchErrorCode::MetadataTimeout)) return -1;
  int32_t count = PlatformReceive(socket, place, 1);
  if (count < 0) {
    RecordSystemFailure();
    return -1;
  }
  // A close before the empty line would make a cut-off response look like a whole one.
  if (count == 0) {
    RecordSystemFailureBecause("the server closed the connection before the header ended");
    return -1;
  }
  return 0;
}

}  // namespace

int32_t ReadResponseHeader(PlatformSocket socket, char* header) {
  // Kept: at most 1024 bytes are read and the rest, the empty line included, comes as the
  // body; servers with long headers get it so, and watchlist-check's long-header finding
  // says it; pinned by ResponseTest.HeaderBeyondItsLimitArrivesAsTheStartOfTheBody.
  return ReadResponseHeaderUpTo(socket, header, FetchHeaderLimit);
}

int32_t ReadResponseHeaderUpTo(PlatformSocket socket, char* header, int32_t limit) {
  int32_t received = 0;
  int32_t lineFeeds = 0;
  // Start of the line being received; kept only while a trace hook listens.
  int32_t lineStart = 0;
  while (received < limit && lineFeeds < 2) {
    if (ReceiveHeaderByte(socket, header + received) != 0) return -1;
    char byte = header[received++];
    if (byte == '\n') {
      ++lineFeeds;
      if (FetchTraceHook != nullptr) {
        FetchTraceHook(FetchTraceEvent::HeaderLine, header + lineStart, received - lineStart);
        lineStart = received;
      }
    } else if (byte != '\r') {
      lineFeeds = 0;
    }
  }
  if (lineFeeds < 2 && FetchTraceHook != nullptr) {
    FetchTraceHook(FetchTraceEvent::HeaderCut, header + lineStart, received - lineStart);
  }
  header[HeaderTextEnd(received)] = '\0';
  return received;
}

// Kept: the text ends 3 bytes before the header's end, so an LF-ended header loses its
// last byte(s) ("Content-Length: 10\n\n" reads as 1); watchlist-check reads servers' headers
// by the same cut; pinned by HeaderReaderTest.StopsAtTheEmptyLineOrTheLimitAndCutsThreeBytes.
int32_t HeaderTextEnd(int32_t count) { return count >= 3 ? count - 3 : 0; }
