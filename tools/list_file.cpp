// The file source of watchlist-check: every byte of the file, read in binary.
#include "tools/list_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

bool ReadListFile(const char* path, std::vector<char>* bytes, size_t* length,
                  std::string* failure) {
  const size_t piece = 1 << 20;
  // Growing bytes may run out of memory: the file is closed on that way out too.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (file == nullptr) {
    *failure = std::strerror(errno);
    return false;
  }
  size_t filled = 0;
  bool good = true;
  for (;;) {
    bytes->resize(filled + piece + 1);
    size_t count = std::fread(bytes->data() + filled, 1, piece, file.get());
    filled += count;
    if (count < piece) {
      // A directory opens on some systems and fails at the first read.
      if (std::ferror(file.get())) {
        *failure = errno != 0 ? std::strerror(errno) : "read failed";
        good = false;
      }
      break;
    }
  }
  file.reset();
  bytes->resize(filled + 1);
  (*bytes)[filled] = '\0';
  *length = filled;
  return good;
}
