// Heap copies of texts: a redirect target, a host name too long for the stack.
#include "fetch/heap_text.h"

#include <cstdint>
#include <cstring>

#include "fetch/error_record.h"
#include "platform/platform.h"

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
