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
// The split never gives an empty name.
NameShape ShapeOfName(const unsigned char* name, size_t length) {
  NameShape shape = {false, false, false, false};
  size_t core = length;
  if (name[length - 1] == '\r') {
    shape.endsInCarriageReturn = true;
    --core;
  }
  bool plain = true;
  for (size_t index = 0; index < core; ++index) {
    if (IsControl(name[index]) || name[index] >= 0x80) {
      plain = false;
      break;
    }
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

// An open-addressing set of the names, which stay in the split text. At a million names
// the table is far larger than the caches, so names are inserted in batches whose slots
// have been prefetched: the misses then overlap instead of coming one after another.
struct NameSlot {
  const char* name;  // null: free
  uint32_t length;   // low 32 bits of the length; the bytes decide
  uint32_t tag;      // high bits of the hash
};

struct NameSet {
  std::vector<NameSlot> slots;
  size_t mask;
};

struct PendingName {
  std::string_view name;
  uint64_t line;
  size_t hash;
};

const size_t NameBatch = 16;

void PrepareNameSet(NameSet* set, size_t most) {
  size_t size = 16;
  while (size < most + most / 2) size *= 2;
  set->slots.assign(size, NameSlot{nullptr, 0, 0});
  set->mask = size - 1;
}

PendingName PendName(NameSet* set, std::string_view name, uint64_t line) {
  size_t hash = std::hash<std::string_view>()(name);
  __builtin_prefetch(&set->slots[hash & set->mask]);
  return {name, line, hash};
}

// True when the name was not in the set yet.
bool InsertName(NameSet* set, const PendingName& pending) {
  const uint32_t tag = static_cast<uint32_t>(static_cast<uint64_t>(pending.hash) >> 32);
  const uint32_t length = static_cast<uint32_t>(pending.name.size());
  for (size_t slot = pending.hash & set->mask;; slot = (slot + 1) & set->mask) {
    NameSlot* entry = &set->slots[slot];
    if (entry->name == nullptr) {
      *entry = {pending.name.data(), length, tag};
      return true;
    }
    if (entry->tag == tag && entry->length == length &&
        std::string_view(entry->name, pending.name.size()) == pending.name &&
        entry->name[pending.name.size()] == '\0') {
      return false;
    }
  }
}

// Inserts the pending names in order, counting the distinct ones and noting the copies.
void InsertPendingNames(NameSet* set, const PendingName* pending, size_t count,
                        ListSummary* summary, Findings* findings) {
  for (size_t index = 0; index < count; ++index) {
    if (InsertName(set, pending[index])) {
      ++summary->distinct;
    } else {
      NoteFinding(findings, FindingKind::Duplicate, 1, pending[index].line);
    }
  }
}

// Line numbers beside the split: the split leaves only line feeds (one of them overwritten)
// between two names, so the gap tells how many lines ended and how many were empty.
struct LineCursor {
  size_t offset;     // just past the last name, or 0
  uint64_t line;     // line of the byte at offset
  bool atLineStart;  // offset starts a line (no name ends there)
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
  PendingName pending[NameBatch];
  size_t waiting = 0;
  SplitNames(text, length + 1, [&](char* name, size_t nameLength) {
    PassLineFeeds(&cursor, static_cast<size_t>(name - text), findings);
    ++summary->names;
    NoteShape(ShapeOfName(reinterpret_cast<const unsigned char*>(name), nameLength), cursor.line,
              findings);
    pending[waiting++] = PendName(&set, std::string_view(name, nameLength), cursor.line);
    if (waiting == NameBatch) {
      InsertPendingNames(&set, pending, waiting, summary, findings);
      waiting = 0;
    }
    cursor.offset += nameLength;
    cursor.atLineStart = false;
    return true;
  });
  InsertPendingNames(&set, pending, waiting, summary, findings);
  PassLineFeeds(&cursor, read, findings);
  if (nul != nullptr) {
    NoteNul(text, read, length, cursor.line, findings);
  }
  if (summary->names == 0) NoteFinding(findings, FindingKind::NoNames, 1, 0);
}
