// The HTTP/1.0 client: one blocking GET with per-wait time limits, up to three redirects
// and a module-wide record of the last failure (fetch/record.h). The client's one face:
// the module and the tools include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fetch/record.h"
#include "platform/platform.h"

const int32_t FetchTimeoutSeconds = 30;
const int32_t FetchMaxRedirects = 3;
// The receive size of a body whose length is not announced (or announced as -1).
const int32_t FetchDefaultReceiveSize = 204800;
// The header buffer holds at most this many received bytes.
const int32_t FetchHeaderLimit = 1024;

// Settings, read on every fetch; nothing in the module changes them.
extern const char* FetchUserAgent;  // null: the default User-Agent value
extern bool FetchHideUserAgent;     // true: no User-Agent line at all
typedef void (*FetchProgressFunction)(int32_t received, int32_t total);
extern FetchProgressFunction FetchProgressHook;  // null: not called

// What a trace call reports: a line of the request as sent, a line of the response
// header as received, or the bytes since the header's last line end when the header
// reader stopped at its limit before the empty line (the rest of the header then comes
// as the start of the body).
enum class FetchTraceEvent : int32_t { RequestLine = 0, HeaderLine = 1, HeaderCut = 2 };
// Called per pass, and again for each address tried: every request line once it has been
// sent, every header line as its line feed arrives. bytes holds the line as it went over
// the wire, its line end included; it is not terminated and lives for the call only.
typedef void (*FetchTraceFunction)(FetchTraceEvent event, const char* bytes, int32_t length);
extern FetchTraceFunction FetchTraceHook;  // null: not called; the module sets none

#ifdef WATCHLIST_FETCH_TLS
// Called per TLS pass once the server's certificate has been checked, passed or not, with
// what the session tells of it (platform/tls.h); the facts live for the call only.
struct PlatformTlsFacts;
typedef void (*FetchTlsFunction)(const PlatformTlsFacts* facts, bool verified);
extern FetchTlsFunction FetchTlsHook;  // null: not called; the module sets none
#endif

// Downloads url. Gives the body length and stores the NUL-terminated body, a heap block
// for PlatformRelease, through out (released when out is null); -1 on failure, with
// FetchError telling why and out untouched.
int32_t FetchUrl(const char* url, char** out);
