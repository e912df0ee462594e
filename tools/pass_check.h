// The passes of a download as the client's trace hook reports them, and what they tell
// about the server: redirects to https://, a long header, a wrong Content-Length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "tools/findings.h"
#ifdef WATCHLIST_FETCH_TLS
#include "platform/tls.h"

// What a TLS pass showed of its server, once its certificate was checked.
struct TlsPass {
  PlatformTlsFacts facts;
  bool verified;     // the certificate passed the check
  size_t lineIndex;  // the traced lines before it: the pass's own lines follow
};
#endif

struct TracedLine {
  FetchTraceEvent event;
  std::string bytes;  // as on the wire, line end included
};

// A download as the client's hooks report it.
struct TracedDownload {
  std::vector<TracedLine> lines;  // every request and header line of every pass
  uint64_t lastBodyBytes;         // body bytes received on the last pass, so far
#ifdef WATCHLIST_FETCH_TLS
  std::vector<TlsPass> tls;  // every TLS pass, in order
#endif
};

// Keeps what the client reports into download until StopTracingPasses; the client's hooks
// have no room for a context, so one trace runs at a time.
void StartTracingPasses(TracedDownload* download);
void StopTracingPasses(void);

// Notes the findings the passes show: over the plain client, every redirect response (the
// client's redirects, or 308) whose Location is an https:// one, the pass asked again for its whole
// header when the Location lies past the client's limit; each pass whose header was cut at that
// limit; when the download succeeded, a final response whose Content-Length (as the client reads
// it, -1 meaning none) is not the body's size; and when it failed waiting for the close
// after at least the announced length had come, a server that kept the connection open.
// url is the download's; the failure is the client's record after it.
void NotePassFindings(const TracedDownload& download, const char* url, bool downloaded,
                      const FetchErrorRecord& failure, Findings* findings);
