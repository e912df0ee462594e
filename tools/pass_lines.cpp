// The pass lines and the record line, as watchlist-fetch and watchlist-check print them.
#include "tools/pass_lines.h"

#include "fetch/error_text.h"

void WriteTracedLine(FILE* out, FetchTraceEvent event, const char* bytes, int32_t length) {
  size_t shown = length > 0 ? static_cast<size_t>(length) : 0;
  // A header cut right after a line end leaves nothing to show; an empty "< " line would
  // read as the header's end.
  if (event == FetchTraceEvent::HeaderCut && shown == 0) return;
  if (shown > 0 && bytes[shown - 1] == '\n') {
    --shown;
    if (shown > 0 && bytes[shown - 1] == '\r') --shown;
  }
  std::fputs(event == FetchTraceEvent::RequestLine ? "> " : "< ", out);
  std::fwrite(bytes, 1, shown, out);
  std::fputc('\n', out);
}

void WriteRecordLine(FILE* out, int32_t result) {
  char message[512];
  DescribeFetchError(message, sizeof message);
  std::fprintf(out, "result=%d source=%s code=%s detail=%d message=%s\n", result,
               FetchErrorSourceName(FetchError.source), FetchErrorCodeName(FetchError.code),
               FetchError.detail, message);
}
