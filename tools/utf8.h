// Recognising well-formed UTF-8.
#pragma once

#include <cstddef>

// Length of the well-formed UTF-8 sequence at text (left bytes available): no overlong
// forms, no surrogates, nothing above U+10FFFF. 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char* text, size_t left);
// True when all length bytes are well-formed UTF-8.
bool IsValidUtf8(const unsigned char* text, size_t length);
