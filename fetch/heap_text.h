// Heap copies of texts for the fetcher.
#pragma once

#include <cstddef>

// A new heap block (for PlatformRelease) holding first then second, NUL-terminated.
// Null with the record's source set to System when it cannot be had.
char* JoinTexts(const char* first, size_t firstLength, const char* second, size_t secondLength);
// A heap copy of text, as JoinTexts.
char* CopyText(const char* text);
