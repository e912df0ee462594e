// The client's texts: white space, "%d"-style reading that saturates, the port reading that
// keeps the low 16 bits, and heap copies of joined pieces.
#include "fetch/text.h"

#include <cstring>

#include "fetch/record.h"
#include "platform/platform.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and one sign; gives the first character of the digits.
const char* SkipToDigits(const char* text, bool* negative) {
  while (IsWhiteSpace(*text)) ++text;
  *negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  return text;
}

}  // namespace

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool ReadDecimal(const char* text, int32_t* value) {
  bool negative = false;
  const char* digit = SkipToDigits(text, &negative);
  if (!IsDigit(*digit)) return false;
  // The magnitude is capped just past the 32-bit range, so it never overflows itself.
  const int64_t cap = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; IsDigit(*digit); ++digit) {
    magnitude = magnitude * 10 + (*digit - '0');
    if (magnitude > cap) magnitude = cap;
  }
  int64_t number = negative ? -magnitude : magnitude;
  if (number > INT32_MAX) number = INT32_MAX;
  *value = static_cast<int32_t>(number);
  return true;
}

uint16_t ReadPortNumber(const char* text) {
  bool negative = false;
  const char* digit = SkipToDigits(text, &negative);
  // Unsigned arithmetic wraps modulo 2^32, which keeps the low 16 bits exact.
  uint32_t number = 0;
  for (; IsDigit(*digit); ++digit) number = number * 10u + static_cast<uint32_t>(*digit - '0');
  if (negative) number = 0u - number;
  return static_cast<uint16_t>(number & 0xFFFFu);
}

char* JoinTexts(const TextPiece* pieces, size_t count) {
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].length > SIZE_MAX - 1 - length) {
      RecordSystemFailureBecause("text would not fit in memory");
      return nullptr;
    }
    length += pieces[i].length;
  }
  char* text = static_cast<char*>(PlatformAllocate(length + 1));
  if (text == nullptr) {
    RecordSystemFailure();
    return nullptr;
  }
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(text + at, pieces[i].text, pieces[i].length);
    at += pieces[i].length;
  }
  text[at] = '\0';
  return text;
}
