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
  X(Duplicate, "duplicate", Note)                   \
  X(EmptyLine, "empty-line", Note)                  \
  X(InvalidUtf8, "invalid-utf8", Note)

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
