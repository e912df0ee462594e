// The list text check: one split with the refresh's tokeniser, line numbers kept beside
// it, and a look at each name's bytes.
#include "tools/list_check.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "tools/utf8.h"
#include "watchlist/split_names.h"

namespace {

bool IsSpaceOrTab(unsigned char c) { return c == ' ' || c == '\t'; }
bool IsControl(unsigned char c) { return c < 32 || c == 127; }

struct NameShape {
  bool endsInCarriageReturn;
  bool surroundingSpace;
  bool controlByte;
  bool invalidUtf8;
};

// A final carriage return is a line end the author did not see; spaces and tabs are
// judged on the name without it, and only the tabs inside the name count as control bytes.
NameShape ShapeOfName(const unsigned char* name, size_t length) {
  NameShape shape = {false, false, false, false};
  bool plain = true;
  for (size_t index = 0; index < length; ++index) {
    if (IsControl(name[index]) || name[index] >= 0x80) {
      plain = false;
      break;
    }
  }
  size_t core = length;
  if (!plain && name[length - 1] == '\r') {
    shape.endsInCarriageReturn = true;
    --core;
  }
  if (core > 0) shape.surroundingSpace = IsSpaceOrTab(name[0]) || IsSpaceOrTab(name[core - 1]);
  if (plain) return shape;
  size_t first = 0;
  while (first < core && IsSpaceOrTab(name[first])) ++first;
  size_t end = core;
  while (end > first && IsSpaceOrTab(name[end - 1])) --end;
  for (size_t index = first; index < end && !shape.controlByte; ++index) {
    shape.controlByte = IsControl(name[index]);
  }
  shape.invalidUtf8 = !IsValidUtf8(name, length);
  return shape;
}

// An open-addressing set of the names, which stay in the split text.
struct NameSet {
  std::vector<std::string_view> slots;
  size_t mask;
};

void PrepareNameSet(NameSet* set, size_t most) {
  size_t size = 16;
  while (size < most * 2) size *= 2;
  set->slots.assign(size, std::string_view());
  set->mask = size - 1;
}

// True when the name was not in the set yet. Names are never empty, so an empty slot is free.
bool InsertName(NameSet* set, std::string_view name) {
  size_t slot = std::hash<std::string_view>()(name) & set->mask;
  while (!set->slots[slot].empty()) {
    if (set->slots[slot] == name) return false;
    slot = (slot + 1) & set->mask;
  }
  set->slots[slot] = name;
  return true;
}

// Line numbers beside the split: the split leaves only line feeds (one of them overwritten)
// between two names, so the gap tells how many lines ended and how many were empty.
struct LineCursor {
  size_t offset;      // just past the last name, or 0
  uint64_t line;      // line of the byte at offset
  bool atLineStart;   // offset starts a line (no name ends there)
};

// Moves the cursor over the line feeds up to offset, noting the empty lines among them.
void PassLineFeeds(LineCursor* cursor, size_t offset, Findings* findings) {
  size_t feeds = offset - cursor->offset;
  if (feeds > 0 && !cursor->atLineStart) {
    ++cursor->line;  // the line feed that ended the last name
    --feeds;
  }
  if (feeds > 0) {
    for (size_t index = 0; index < feeds && index < FindingLinesKept; ++index) {
      NoteFinding(findings, FindingKind::EmptyLine, 0, cursor->line + index);
    }
    findings->of[static_cast<int32_t>(FindingKind::EmptyLine)].count += feeds;
    cursor->line += feeds;
  }
  cursor->offset = offset;
  cursor->atLineStart = true;
}

void NoteShape(const NameShape& shape, uint64_t line, Findings* findings) {
  if (shape.endsInCarriageReturn) NoteFinding(findings, FindingKind::CarriageReturn, 1, line);
  if (shape.surroundingSpace) NoteFinding(findings, FindingKind::SurroundingSpace, 1, line);
  if (shape.controlByte) NoteFinding(findings, FindingKind::ControlByte, 1, line);
  if (shape.invalidUtf8) NoteFinding(findings, FindingKind::InvalidUtf8, 1, line);
}

// The NUL that ends the text: how many bytes the module ignores from it on, and the
// lines that hold a NUL (line is the first NUL's).
void NoteNul(const char* text, size_t nul, size_t length, uint64_t line, Findings* findings) {
  Finding* finding = &findings->of[static_cast<int32_t>(FindingKind::Nul)];
  finding->count = length - nul;
  uint64_t lastLine = 0;
  for (size_t index = nul; index < length && finding->lineCount < FindingLinesKept; ++index) {
    if (text[index] == '\n') {
      ++line;
    } else if (text[index] == '\0' && line != lastLine) {
      NoteFinding(findings, FindingKind::Nul, 0, line);
      lastLine = line;
    }
  }
}

size_t CountLineFeeds(const char* text, size_t length) {
  size_t count = 0;
  const char* end = text + length;
  for (const char* at = text; at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (at == nullptr) break;
    ++count;
  }
  return count;
}

}  // namespace

void CheckListText(char* text, size_t length, ListSummary* summary, Findings* findings) {
  summary->bytes = length;
  summary->names = 0;
  summary->distinct = 0;
  const char* nul = static_cast<const char*>(std::memchr(text, '\0', length));
  const size_t read = nul != nullptr ? static_cast<size_t>(nul - text) : length;
  if (read >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    NoteFinding(findings, FindingKind::ByteOrderMark, 1, 1);
  }

  NameSet set;
  PrepareNameSet(&set, CountLineFeeds(text, read) + 1);
  LineCursor cursor = {0, 1, true};
  char* context = nullptr;
  for (char* name = TakeNextName(text, &context); name != nullptr;
       name = TakeNextName(nullptr, &context)) {
    size_t nameLength = std::strlen(name);
    PassLineFeeds(&cursor, static_cast<size_t>(name - text), findings);
    ++summary->names;
    NoteShape(ShapeOfName(reinterpret_cast<const unsigned char*>(name), nameLength), cursor.line,
              findings);
    if (InsertName(&set, std::string_view(name, nameLength))) {
      ++summary->distinct;
    } else {
      NoteFinding(findings, FindingKind::Duplicate, 1, cursor.line);
    }
    cursor.offset += nameLength;
    cursor.atLineStart = false;
  }
  PassLineFeeds(&cursor, read, findings);
  if (nul != nullptr) {
    NoteNul(text, read, length, cursor.line, findings);
  }
  if (summary->names == 0) NoteFinding(findings, FindingKind::NoNames, 1, 0);
}
