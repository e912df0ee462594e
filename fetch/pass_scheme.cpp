// The scheme rules of a pass, in the TLS build over the TLS stream, in the plain build the
// plain stream alone.
#include "fetch/pass_scheme.h"

#include "fetch/response_header.h"
#ifdef WATCHLIST_FETCH_TLS
#include "fetch/tls_scheme.h"
#include "fetch/tls_stream.h"
#endif

#ifdef WATCHLIST_FETCH_TLS
// An https:// pass goes over TLS, to 443 unless a port is written; any other is plain HTTP.
bool PassIsTls(const char* passUrl) { return UrlIsHttps(passUrl); }

void UsePortOfScheme(const UrlParts* url, bool tls, HostParts* host) {
  if (tls) UseTlsPortUnlessWritten(url->host, url->hostLength, host);
}

// Over TLS the request goes only once the handshake and the certificate's check are done.
FetchStream OpenStream(PlatformSocket socket, const HostParts* host, bool tls) {
  return tls ? OpenTlsStream(socket, host) : PlainStream(socket);
}

// A TLS pass follows a redirect to https:// alone: a downgrade is refused before any
// connection to its host.
bool MayFollow(const char* passUrl, const char* target) {
  return !PassIsTls(passUrl) || RedirectStaysOnTls(target);
}

// The TLS stream judges a connection that ends without its TLS close by the length the
// header announced, as the client reads it.
void BeginBody(FetchStream* stream, const char* header) {
  int32_t announcedLength = -1;
  if (FindContentLength(header, &announcedLength) != 1) announcedLength = -1;
  ExpectTlsBody(stream, announcedLength);
}
#else
// A plain build fetches every pass as plain HTTP, an https:// one too (ReadUrl says who
// relies on that).
bool PassIsTls(const char*) { return false; }
void UsePortOfScheme(const UrlParts*, bool, HostParts*) {}
FetchStream OpenStream(PlatformSocket socket, const HostParts*, bool) {
  return PlainStream(socket);
}
bool MayFollow(const char*, const char*) { return true; }
void BeginBody(FetchStream*, const char*) {}
#endif
