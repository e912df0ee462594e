// The file source of watchlist-check: every byte of the file, read in binary.
#include "tools/list_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadListFile(const char* path, std::vector<char>* bytes, size_t* length, std::string* failure) {
  const size_t piece = 1 << 20;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *failure = std::strerror(errno);
    return false;
  }
  size_t filled = 0;
  bool good = true;
  for (;;) {
    bytes->resize(filled + piece + 1);
    size_t count = std::fread(bytes->data() + filled, 1, piece, file);
    filled += count;
    if (count < piece) {
      // A directory opens on some systems and fails at the first read.
      if (std::ferror(file)) {
        *failure = errno != 0 ? std::strerror(errno) : "read failed";
        good = false;
      }
      break;
    }
  }
  std::fclose(file);
  bytes->resize(filled + 1);
  (*bytes)[filled] = '\0';
  *length = filled;
  return good;
}
