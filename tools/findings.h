// The findings of watchlist-check: their kinds, severities and what one finding holds.
#pragma once

#include <cstddef>
#include <cstdint>

// X(Name, "name", severity): each kind of finding, in the order they are reported, warnings
// first, then notes. The enumeration, the count, the names the report prints and the
// severities all come from this list, so a new kind is one line here.
#define CHECK_FINDING_KINDS(X)                      \
  X(CarriageReturn, "carriage-return", Warning)     \
  X(ByteOrderMark, "byte-order-mark", Warning)      \
  X(Nul, "nul", Warning)                            \
  X(SurroundingSpace, "surrounding-space", Warning) \
  X(ControlByte, "control-byte", Warning)           \
  X(HttpsRedirect, "https-redirect", Warning)       \
  X(KeptOpen, "kept-open", Warning)                 \
  X(ContentLength, "content-length", Warning)       \
  X(NoNames, "no-names", Warning)                   \
  X(LongHeader, "long-header", Warning)             \
  CHECK_TLS_FINDING_KINDS(X)                        \
  X(Duplicate, "duplicate", Note)                   \
  X(EmptyLine, "empty-line", Note)                  \
  X(InvalidUtf8, "invalid-utf8", Note)

// The kinds of a TLS build's check (WATCHLIST_FETCH_TLS), each a pass; a plain build has
// none, so its report stays as it was. All but the first come from the client's record of
// a refused download; the first from the certificate of a pass that was taken.
#ifdef WATCHLIST_FETCH_TLS
#define CHECK_TLS_FINDING_KINDS(X)                                 \
  X(CertificateExpiring, "certificate-expiring", Warning)          \
  X(CertificateExpired, "certificate-expired", Warning)            \
  X(CertificateNameMismatch, "certificate-name-mismatch", Warning) \
  X(CertificateUntrusted, "certificate-untrusted", Warning)        \
  X(PlainHttpRedirect, "plain-http-redirect", Warning)             \
  X(TlsCloseMissing, "tls-close-missing", Warning)
#else
#define CHECK_TLS_FINDING_KINDS(X)
#endif

enum class FindingKind : int32_t {
#define CHECK_FINDING_KIND_ENUMERATOR(name, text, severity) name,
  CHECK_FINDING_KINDS(CHECK_FINDING_KIND_ENUMERATOR)
#undef CHECK_FINDING_KIND_ENUMERATOR
};
#define CHECK_FINDING_KIND_ONE(name, text, severity) +1
const int32_t FindingKindCount = 0 CHECK_FINDING_KINDS(CHECK_FINDING_KIND_ONE);
#undef CHECK_FINDING_KIND_ONE
const int32_t FindingLinesKept = 5;

struct Finding {
  uint64_t count;                    // what the kind counts: names, bytes, lines, redirects
  uint64_t lines[FindingLinesKept];  // the first 1-based line numbers where it occurs
  int32_t lineCount;                 // entries of lines in use
};

struct Findings {
  Finding of[FindingKindCount];
  int32_t announcedLength;   // the final response's Content-Length, with a content-length or
                             // kept-open finding
  uint64_t hiddenLocations;  // https-redirects whose Location lies past the client's limit
  uint64_t cutRedirects;     // long-header passes that were redirects, whose rest goes unread
#ifdef WATCHLIST_FETCH_TLS
  size_t expiringPass;  // with certificate-expiring, the first such pass of the download's
#endif
};

// "carriage-return" ... "invalid-utf8".
const char* FindingKindName(FindingKind kind);
// True for the warnings, the kinds that make names miss or the list fail; false for notes.
bool IsWarningKind(FindingKind kind);

// Counts one occurrence (adding amount to the count) and keeps its line while fewer than
// FindingLinesKept are kept; line 0 keeps none.
void NoteFinding(Findings* findings, FindingKind kind, uint64_t amount, uint64_t line);
// True when any warning kind has a count.
bool HasWarnings(const Findings* findings);
