// Heap copies of texts: the URL of a pass, the host of an attempt, a redirect target.
#include "fetch/heap_text.h"

#include <cstdint>
#include <cstring>

#include "fetch/error_record.h"
#include "platform/platform.h"

char* JoinTexts(const char* first, size_t firstLength, const char* second, size_t secondLength) {
  if (firstLength > SIZE_MAX - 1 - secondLength) {
    RecordSystemFailureBecause("text would not fit in memory");
    return nullptr;
  }
  char* text = static_cast<char*>(PlatformAllocate(firstLength + secondLength + 1));
  if (text == nullptr) {
    RecordSystemFailure();
    return nullptr;
  }
  std::memcpy(text, first, firstLength);
  std::memcpy(text + firstLength, second, secondLength);
  text[firstLength + secondLength] = '\0';
  return text;
}

char* CopyText(const char* text) { return JoinTexts(text, std::strlen(text), "", 0); }
