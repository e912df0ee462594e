// What the module will make of a list text: its names as the refresh splits them, and the
// findings about their bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/findings.h"

struct ListSummary {
  uint64_t bytes;     // bytes read, those after a NUL included
  uint64_t names;     // names the module would store
  uint64_t distinct;  // different names among them
};

// Splits text (length bytes followed by a NUL at text[length]) in place with the
// refresh's own split and notes the byte-order mark, the NUL, the empty lines and the
// shape of every name (carriage return, surrounding space, control bytes, UTF-8,
// duplicates, none at all) in findings, which the caller has zeroed.
void CheckListText(char* text, size_t length, ListSummary* summary, Findings* findings);
