// Names and severities of the finding kinds, and the counting of occurrences.
#include "tools/findings.h"

namespace {

// Expands the one list of kinds into a name table and a severity table, both indexed by the
// enumeration's value, and counts occurrences into a caller's Findings, which must start zeroed.
const char* const KindNames[FindingKindCount] = {
#define CHECK_FINDING_KIND_NAME(name, text, severity) text,
    CHECK_FINDING_KINDS(CHECK_FINDING_KIND_NAME)
#undef CHECK_FINDING_KIND_NAME
};

// The list's third column expands to these two identifiers, so they must stand before the table.
const bool Warning = true;
const bool Note = false;
const bool KindIsWarning[FindingKindCount] = {
#define CHECK_FINDING_KIND_SEVERITY(name, text, severity) severity,
    CHECK_FINDING_KINDS(CHECK_FINDING_KIND_SEVERITY)
#undef CHECK_FINDING_KIND_SEVERITY
};

}  // namespace

const char* FindingKindName(FindingKind kind) { return KindNames[static_cast<int32_t>(kind)]; }

bool IsWarningKind(FindingKind kind) { return KindIsWarning[static_cast<int32_t>(kind)]; }

void NoteFinding(Findings* findings, FindingKind kind, uint64_t amount, uint64_t line) {
  Finding* finding = &findings->of[static_cast<int32_t>(kind)];
  finding->count += amount;
  // A sixth line still adds to the count but is not stored.
  if (line != 0 && finding->lineCount < FindingLinesKept)
    finding->lines[finding->lineCount++] = line;
}

bool HasWarnings(const Findings* findings) {
  for (int32_t kind = 0; kind < FindingKindCount; ++kind) {
    if (IsWarningKind(static_cast<FindingKind>(kind)) && findings->of[kind].count > 0) return true;
  }
  return false;
}
