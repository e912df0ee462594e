// The pass lines and the record line, as watchlist-fetch and watchlist-check print them.
#include "tools/pass_lines.h"

#include "fetch/record.h"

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

bool RecordHasFetcherCode(void) { return FetchError.source == FetchErrorSource::Fetcher; }

void WriteRecordLine(FILE* out, int32_t result) {
  char message[512];
  DescribeFetchError(message, sizeof message);
  std::fprintf(out, "result=%d source=%s ", result, FetchErrorSourceName(FetchError.source));
  if (RecordHasFetcherCode()) {
    std::fprintf(out, "code=%s detail=%d ", FetchErrorCodeName(FetchError.code), FetchError.detail);
  }
  std::fprintf(out, "message=%s\n", message);
}
