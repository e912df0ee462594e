// Writing texts of any bytes as JSON strings.
#pragma once

#include <cstddef>
#include <cstdio>

// Writes bytes as a quoted JSON string: quote, backslash and control bytes escaped, valid
// UTF-8 sequences as they are, and every other byte as the code point of its value
// (\u0080 to \u00ff), so the output is valid UTF-8 and valid JSON whatever the input.
void WriteJsonString(FILE* out, const char* bytes, size_t length);
