// Names and severities of the finding kinds, and the counting of occurrences.
#include "tools/findings.h"

namespace {

// Matched to FindingKind by position, so a kind added to the enum needs its name at the same place
// here.
const char* const KindNames[FindingKindCount] = {
    "carriage-return", "byte-order-mark", "nul",       "surrounding-space",
    "control-byte",    "https-redirect",  "kept-open", "content-length",
    "no-names",        "long-header",     "duplicate", "empty-line",
    "invalid-utf8",
};

}  // namespace

const char* FindingKindName(FindingKind kind) { return KindNames[static_cast<int32_t>(kind)]; }

// Lists the notes, so a new kind is a warning unless it is added here.
bool IsWarningKind(FindingKind kind) {
  return kind != FindingKind::Duplicate && kind != FindingKind::EmptyLine &&
         kind != FindingKind::InvalidUtf8;
}

// Adds to what is there, so findings must start zeroed. An amount of 0 keeps a line without
// counting, for callers that set the count themselves.
void NoteFinding(Findings* findings, FindingKind kind, uint64_t amount, uint64_t line) {
  Finding* finding = &findings->of[static_cast<int32_t>(kind)];
  finding->count += amount;
  if (line != 0 && finding->lineCount < FindingLinesKept)
    finding->lines[finding->lineCount++] = line;
}

bool HasWarnings(const Findings* findings) {
  for (int32_t kind = 0; kind < FindingKindCount; ++kind) {
    if (IsWarningKind(static_cast<FindingKind>(kind)) && findings->of[kind].count > 0) return true;
  }
  return false;
}
