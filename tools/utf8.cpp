// Well-formed UTF-8, by the table of valid byte ranges of each lead byte.
#include "tools/utf8.h"

size_t Utf8SequenceLength(const unsigned char* text, size_t left) {
  unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > left) return 0;
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (text[1] < low || text[1] > high) return 0;
  for (size_t index = 2; index < length; ++index) {
    if (text[index] < 0x80 || text[index] > 0xBF) return 0;
  }
  return length;
}

bool IsValidUtf8(const unsigned char* text, size_t length) {
  for (size_t index = 0; index < length;) {
    size_t step = Utf8SequenceLength(text + index, length - index);
    if (step == 0) return false;
    index += step;
  }
  return true;
}
