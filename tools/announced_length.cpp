// Keeping the pass's header bytes and reading its Content-Length with the client's reading.
#include "tools/announced_length.h"

#include <algorithm>
#include <cstring>

#include "fetch/response_header.h"

namespace {

struct KeptHeader {
  char bytes[FetchHeaderLimit];  // the pass's header bytes as they came
  int32_t count;
  bool read;       // found and length are the reading of bytes
  bool found;      // the header has a Content-Length that reads as a number
  int32_t length;  // its value, when found
};

KeptHeader Header = {{}, 0, false, false, 0};

}  // namespace

void ForgetAnnouncedLength(void) { Header = {{}, 0, false, false, 0}; }

void NoteAnnouncedHeader(FetchTraceEvent event, const char* bytes, int32_t length) {
  if (event == FetchTraceEvent::RequestLine) {
    ForgetAnnouncedLength();
    return;
  }
  // The client's header never holds more than this, so nothing it searches is left out.
  const int32_t kept = std::min(length, FetchHeaderLimit - Header.count);
  if (kept <= 0) return;
  std::memcpy(Header.bytes + Header.count, bytes, static_cast<size_t>(kept));
  Header.count += kept;
  Header.read = false;
}

bool FindAnnouncedLength(int32_t* length) {
  if (!Header.read) {
    // The same text the client searches: it ends where the client's reader ends it.
    char text[FetchHeaderLimit];
    const int32_t end = HeaderTextEnd(Header.count);
    std::memcpy(text, Header.bytes, static_cast<size_t>(end));
    text[end] = '\0';
    int32_t value = 0;
    Header.found = FindContentLength(text, &value) == 1;
    Header.length = Header.found ? value : 0;
    Header.read = true;
  }
  *length = Header.length;
  return Header.found;
}
