// Reading decimal numbers out of header and host texts, never overflowing.
#pragma once

#include <cstdint>

// Reads a decimal integer the way "%d" does: leading white space (space, tab, line feed,
// vertical tab, form feed, carriage return), one optional sign, then digits. A number
// beyond the 32-bit range saturates at its end. Gives true and stores the number when at
// least one digit was read; false otherwise, value untouched.
bool ReadDecimal(const char* text, int32_t* value);

// Reads a port number: the same form, but no digits give 0, and only the low 16 bits of
// the number as written count (so 65616 is 80 and -1 is 65535).
uint16_t ReadPortNumber(const char* text);
