// The fetcher's failure sources and codes, each in one table of name, number and (for the
// codes) message. The enumerations, the names the tools print and the messages all come
// from these lists, so a new code is one line here.
#pragma once

// X(Name, number): where a recorded failure came from.
#define FETCH_ERROR_SOURCES(X) \
  X(Fetcher, 0)                \
  X(System, 1)                 \
  X(Resolver, 2)

// X(Name, number, message): which check of the fetcher failed. Numbers run from 0 without
// a gap, as they index the messages; "%d" in a message stands for the record's detail.
// The TLS flavour's codes follow the plain client's twelve (FETCH_TLS_ERROR_CODES).
// Kept: the messages byte for byte, "What the hell?!" included; operators search the tools'
// output for them; pinned by RecordTest.RenderingPutsTheDetailInPlaceOfPercentD.
#define FETCH_ERROR_CODES(X)                                                  \
  X(Success, 0, "Success")                                                    \
  X(InternalError, 1, "Internal Error. What the hell?!")                      \
  X(NullUrl, 2, "Got NULL url")                                               \
  X(MetadataTimeout, 3, "Timed out, no metadata for %d seconds")              \
  X(DataTimeout, 4, "Timed out, no data for %d seconds")                      \
  X(StatusCodeMissing, 5, "Couldn't find return code in HTTP response")       \
  X(StatusCodeUnparsable, 6, "Couldn't convert return code in HTTP response") \
  X(StatusCodeRejected, 7, "Request returned a status code of %d")            \
  X(ContentLengthUnparsable, 8, "Couldn't convert Content-Length to integer") \
  X(NetworkError, 9, "Network error (description unavailable)")               \
  X(RedirectWithoutLocation, 10, "Status code of %d but no Location: field")  \
  X(TooManyRedirects, 11, "Followed the maximum number of redirects (%d)")    \
  FETCH_TLS_ERROR_CODES(X)

// The codes of the client's TLS flavour (WATCHLIST_FETCH_TLS, the client of a build for an
// https:// location): a plain client has none of them, so its record, its names and what
// the tools print of it stay as they were. Each keeps the system's words as the record's
// reason, as a System failure does.
#ifdef WATCHLIST_FETCH_TLS
#define FETCH_TLS_ERROR_CODES(X)                                             \
  X(TlsHandshakeFailed, 12, "TLS handshake failed")                          \
  X(CertificateUntrusted, 13, "Certificate is not trusted")                  \
  X(CertificateNameMismatch, 14, "Certificate does not match the host name") \
  X(CertificateExpired, 15, "Certificate has expired or is not yet valid")   \
  X(CertificateRefused, 16, "Certificate was refused")                       \
  X(TlsRecordFailed, 17, "TLS record could not be read or written")          \
  X(PlainHttpRedirectRefused, 18, "Refused a redirect to plain HTTP")        \
  X(TlsCloseMissing, 19, "Connection ended before the TLS close")
#else
#define FETCH_TLS_ERROR_CODES(X)
#endif
