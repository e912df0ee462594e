// The trace of a download kept line by line, cut into passes and read with the client's
// own header readings.
#include "tools/pass_check.h"

#include <cctype>
#include <cstring>
#include <new>

#include "fetch/response_header.h"
#include "tools/pass_reread.h"

namespace {

TracedDownload* Collected = nullptr;

// The TLS client follows a redirect to https:// from any pass: no https-redirect there.
#ifdef WATCHLIST_FETCH_TLS
const bool ClientFollowsHttps = true;
#else
const bool ClientFollowsHttps = false;
#endif

// Called from inside the client, which no exception may cross: a line that finds no
// memory is left out of the report. A request line starts a pass, whose body is yet to come.
void KeepTracedLine(FetchTraceEvent event, const char* bytes, int32_t length) {
  if (event == FetchTraceEvent::RequestLine) Collected->lastBodyBytes = 0;
  try {
    Collected->lines.push_back({event, std::string(bytes, static_cast<size_t>(length))});
  } catch (const std::bad_alloc&) {
  }
}

#ifdef WATCHLIST_FETCH_TLS
void KeepTlsPass(const PlatformTlsFacts* facts, bool verified) {
  try {
    Collected->tls.push_back({*facts, verified, Collected->lines.size()});
  } catch (const std::bad_alloc&) {
  }
}
#endif

void KeepBodyProgress(int32_t received, int32_t total) {
  (void)received;
  Collected->lastBodyBytes = static_cast<uint64_t>(total);
}

// One exchange: the header the client read for one request sent.
struct PassHeader {
  std::string request;   // the request as sent
  std::string received;  // every header byte, as it came
  bool cut;              // the reader stopped at its limit
};

std::vector<PassHeader> HeadersOfPasses(const std::vector<TracedLine>& lines) {
  std::vector<PassHeader> headers;
  bool inRequest = false;
  for (const TracedLine& line : lines) {
    if (line.event == FetchTraceEvent::RequestLine) {
      if (!inRequest) headers.push_back({std::string(), std::string(), false});
      // A request sent whole and followed by another is the same pass on the host's next
      // address: the request is the last one sent.
      std::string& request = headers.back().request;
      if (request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0) {
        request.clear();
      }
      request += line.bytes;
      inRequest = true;
      continue;
    }
    inRequest = false;
    if (headers.empty()) continue;
    headers.back().received += line.bytes;
    if (line.event == FetchTraceEvent::HeaderCut) headers.back().cut = true;
  }
  return headers;
}

// The header text the client searches in what came. The readings take its c_str(), so a
// NUL in it ends the text there, as it does in the client's buffer.
std::string ClientHeaderText(const PassHeader& header) {
  return header.received.substr(
      0, static_cast<size_t>(HeaderTextEnd(static_cast<int32_t>(header.received.size()))));
}

bool IsHttpsLocation(const char* value, size_t length) {
  const char* scheme = "https://";
  if (length < std::strlen(scheme)) return false;
  for (size_t index = 0; scheme[index] != '\0'; ++index) {
    if (std::tolower(static_cast<unsigned char>(value[index])) != scheme[index]) return false;
  }
  return true;
}

// The client's redirects, or 308: servers answer it to send plain HTTP to HTTPS, and the
// client rejects it.
bool IsRedirectOrPermanentRedirect(const std::string& text) {
  int32_t status = 0;
  if (FindStatusCode(text.c_str(), &status) != 1) return false;
  return IsRedirectStatus(status) || status == 308;
}

bool IsHttpsRedirect(const std::string& text) {
  if (!IsRedirectOrPermanentRedirect(text)) return false;
  size_t length = 0;
  const char* value = FindRedirectLocation(text.c_str(), &length);
  return value != nullptr && IsHttpsLocation(value, length);
}

// A redirect whose Location the client does not see, since it lies past the bytes the
// client reads (Apache sends a site's long headers before it): the pass is asked again and
// its whole header read, to tell where the redirect goes.
bool IsHttpsRedirectPastTheLimit(const PassHeader& header, const std::string& text,
                                 const std::string& passUrl) {
  size_t length = 0;
  if (!header.cut || passUrl.empty() || !IsRedirectOrPermanentRedirect(text) ||
      FindRedirectLocation(text.c_str(), &length) != nullptr) {
    return false;
  }
  std::string whole;
  return ReadWholeHeaderAgain(passUrl, header.request, &whole) && IsHttpsRedirect(whole);
}

}  // namespace

void StartTracingPasses(TracedDownload* download) {
  Collected = download;
  Collected->lastBodyBytes = 0;
  FetchTraceHook = KeepTracedLine;
  FetchProgressHook = KeepBodyProgress;
#ifdef WATCHLIST_FETCH_TLS
  FetchTlsHook = KeepTlsPass;
#endif
}

void StopTracingPasses(void) {
  FetchTraceHook = nullptr;
  FetchProgressHook = nullptr;
#ifdef WATCHLIST_FETCH_TLS
  FetchTlsHook = nullptr;
#endif
  Collected = nullptr;
}

void NotePassFindings(const TracedDownload& download, const char* url, bool downloaded,
                      const FetchErrorRecord& failure, Findings* findings) {
  std::vector<PassHeader> headers = HeadersOfPasses(download.lines);
  std::string passUrl = url;
  for (size_t index = 0; index < headers.size(); ++index) {
    const std::string text = ClientHeaderText(headers[index]);
    if (!ClientFollowsHttps && IsHttpsRedirect(text)) {
      NoteFinding(findings, FindingKind::HttpsRedirect, 1, 0);
    } else if (!ClientFollowsHttps && IsHttpsRedirectPastTheLimit(headers[index], text, passUrl)) {
      NoteFinding(findings, FindingKind::HttpsRedirect, 1, 0);
      ++findings->hiddenLocations;
    }
    if (headers[index].cut) {
      NoteFinding(findings, FindingKind::LongHeader, 1, 0);
      if (IsRedirectOrPermanentRedirect(text)) ++findings->cutRedirects;
    }
    if (index + 1 < headers.size()) passUrl = NextPassUrl(text, passUrl);
  }
  if (headers.empty()) return;
  int32_t announced = -1;
  if (FindContentLength(ClientHeaderText(headers.back()).c_str(), &announced) != 1 ||
      announced == -1) {
    return;
  }
  const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(announced));
  bool waitedForClose =
      failure.source == FetchErrorSource::Fetcher && failure.code == FetchErrorCode::DataTimeout;
  if (downloaded ? length != download.lastBodyBytes
                 : waitedForClose && announced >= 0 && download.lastBodyBytes >= length) {
    NoteFinding(findings, downloaded ? FindingKind::ContentLength : FindingKind::KeptOpen, 1, 0);
    findings->announcedLength = announced;
  }
}
