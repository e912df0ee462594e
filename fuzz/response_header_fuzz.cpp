// Fuzz target: any response header text through the status, Content-Length and Location
// readers, and the next pass's request composed from the redirect target. Nothing may
// crash, read out of bounds or keep a heap block.
#include <cstdint>
#include <cstring>

#include "fetch/fetch.h"
#include "fetch/request.h"
#include "fetch/response_header.h"
#include "fuzz/fuzz_check.h"
#include "platform/platform_seam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The header reader leaves at most 1021 bytes of text in its 1024-byte buffer.
  char header[1024];
  const size_t length = size < 1021 ? size : 1021;
  std::memcpy(header, data, length);
  header[length] = '\0';
  const int32_t blocksBefore = PlatformLiveHeapBlocks();

  int32_t status = 0;
  ReadStatusCode(header, &status);
  int32_t announcedLength = 0;
  // -1, sent or absent, always becomes the default receive size.
  FUZZ_FAIL_IF(ReadAnnouncedLength(header, &announcedLength) && announcedLength == -1);

  int32_t redirects = 0;
  char* next = TakeRedirectUrl(header, 302, "origin.test:81", &redirects);
  if (next != nullptr) {
    size_t capacity = FetchInitialRequestCapacity;
    char* request = nullptr;
    char* host = nullptr;
    if (ComposeRequest(next, &capacity, &request, &host) >= 0) {
      FUZZ_FAIL_IF(std::strncmp(request, "GET ", 4) != 0);
      const size_t requestLength = std::strlen(request);
      FUZZ_FAIL_IF(requestLength < 4 || std::strcmp(request + requestLength - 4, "\r\n\r\n") != 0);
      PlatformRelease(request);
    }
    PlatformRelease(next);
  }
  FUZZ_FAIL_IF(PlatformLiveHeapBlocks() != blocksBefore);
  return 0;
}
