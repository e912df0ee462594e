// The tokeniser that cuts the downloaded text into names at line feeds.
#include "watchlist/split_names.h"

char* TakeNextName(char* text, char** context) {
  char* cursor = text != nullptr ? text : *context;
  if (cursor == nullptr) return nullptr;
  while (*cursor == '\n') ++cursor;
  if (*cursor == '\0') {
    *context = cursor;
    return nullptr;
  }
  char* name = cursor;
  while (*cursor != '\0' && *cursor != '\n') ++cursor;
  if (*cursor == '\n') *cursor++ = '\0';
  *context = cursor;
  return name;
}
