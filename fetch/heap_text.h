// Heap copies of texts for the fetcher.
#pragma once

#include <cstddef>

struct TextPiece {
  const char* text;
  size_t length;
};

// A new heap block (for PlatformRelease) holding the pieces one after another,
// NUL-terminated. Null with the record's source set to System when it cannot be had.
char* JoinTexts(const TextPiece* pieces, size_t count);
