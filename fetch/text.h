// The client's texts: white space, decimal numbers read out of header and host texts
// without overflow, and heap copies joined from pieces.
#pragma once

#include <cstddef>
#include <cstdint>

// Space, tab, line feed, vertical tab, form feed, carriage return: what "%d" and the
// Location value skip.
bool IsWhiteSpace(char c);

// Reads a decimal integer the way "%d" does: leading white space, one optional sign, then
// digits. A number beyond the 32-bit range saturates at its end. Gives true and stores the
// number when at least one digit was read; false otherwise, value untouched.
bool ReadDecimal(const char* text, int32_t* value);

// Reads a port number: the same form, but no digits give 0, and only the low 16 bits of
// the number as written count (so 65616 is 80 and -1 is 65535).
uint16_t ReadPortNumber(const char* text);

struct TextPiece {
  const char* text;
  size_t length;
};

// A new heap block (for PlatformRelease) holding the pieces one after another,
// NUL-terminated. Null with the record's source set to System when it cannot be had.
char* JoinTexts(const TextPiece* pieces, size_t count);
