// The findings of watchlist-check: their kinds, severities and what one finding holds.
#pragma once

#include <cstddef>
#include <cstdint>

// In the order they are reported: warnings first, then notes.
enum class FindingKind : int32_t {
  CarriageReturn,
  ByteOrderMark,
  Nul,
  SurroundingSpace,
  ControlByte,
  HttpsRedirect,
  KeptOpen,
  ContentLength,
  NoNames,
  LongHeader,
  Duplicate,
  EmptyLine,
  InvalidUtf8,
};
const int32_t FindingKindCount = 13;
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
// True for the kinds that make names miss or the list fail; false for notes.
bool IsWarningKind(FindingKind kind);

// Counts one occurrence (adding amount to the count) and keeps its line while fewer than
// FindingLinesKept are kept; line 0 keeps none.
void NoteFinding(Findings* findings, FindingKind kind, uint64_t amount, uint64_t line);
// True when any warning kind has a count.
bool HasWarnings(const Findings* findings);
