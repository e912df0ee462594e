// Open descriptors on Linux: the entries of /proc/self/fd.
#include <dirent.h>

#include "tests/pressure/open_handles.h"

long OpenHandleCount() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  // The directory's own descriptor was one of them.
  return count - 1;
}
