// The address space on Linux: PROT_NONE mappings as reservations, /proc/self/maps as the
// view of what is taken.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/pressure/address_space.h"

namespace {

// The map of a process whose space is taken lists a few hundred ranges at most.
char MapText[512 * 1024];

// Reads /proc/self/maps whole into MapText with plain system calls: stdio would want
// memory of its own. Gives the length, or -1.
long ReadMapText() {
  int file = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  size_t length = 0;
  for (;;) {
    ssize_t count = read(file, MapText + length, sizeof MapText - 1 - length);
    if (count <= 0) {
      close(file);
      if (count < 0 || length == sizeof MapText - 1) return -1;
      MapText[length] = '\0';
      return static_cast<long>(length);
    }
    length += static_cast<size_t>(count);
  }
}

// The next line of the map: its range and the line itself. False at the end.
bool NextMapLine(const char*& cursor, uint64_t& start, uint64_t& end, const char*& line,
                 size_t& lineLength) {
  if (*cursor == '\0') return false;
  line = cursor;
  const char* lineEnd = std::strchr(cursor, '\n');
  lineLength = lineEnd != nullptr ? static_cast<size_t>(lineEnd - cursor) : std::strlen(cursor);
  cursor = lineEnd != nullptr ? lineEnd + 1 : cursor + lineLength;
  unsigned long long first = 0, last = 0;
  if (std::sscanf(line, "%llx-%llx", &first, &last) != 2) return false;
  start = first;
  end = last;
  return true;
}

// The end of the address space of this process: 4 GB for a 32-bit one on a 64-bit kernel.
const uint64_t SpaceEnd = uint64_t{UINTPTR_MAX} + 1;

}  // namespace

size_t SpacePageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t SpaceAllocationUnit() { return SpacePageSize(); }

uintptr_t ReserveSpace(size_t size) {
  void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return base == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(base);
}

bool ReserveSpaceAt(uintptr_t address, size_t size) {
  void* base = mmap(reinterpret_cast<void*>(address), size, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (base == MAP_FAILED) return false;
  // A kernel that does not know the flag takes it as a hint and may place the range
  // elsewhere.
  if (reinterpret_cast<uintptr_t>(base) == address) return true;
  munmap(base, size);
  return false;
}

void ReleaseSpace(uintptr_t address, size_t size) {
  munmap(reinterpret_cast<void*>(address), size);
}

bool ReadFreeRanges(std::vector<SpaceRange>& ranges) {
  ranges.clear();
  if (ReadMapText() < 0) return false;
  const char* cursor = MapText;
  uint64_t start = 0, end = 0, previousEnd = 0;
  const char* line = nullptr;
  size_t lineLength = 0;
  while (NextMapLine(cursor, start, end, line, lineLength)) {
    if (start > previousEnd) {
      ranges.push_back(
          {static_cast<uintptr_t>(previousEnd), static_cast<size_t>(start - previousEnd)});
    }
    previousEnd = end;
  }
  if (previousEnd < SpaceEnd) {
    ranges.push_back(
        {static_cast<uintptr_t>(previousEnd), static_cast<size_t>(SpaceEnd - previousEnd)});
  }
  return true;
}

size_t UsableBytes(const SpaceRange& range) { return range.size; }

void DescribeRange(uintptr_t address, char* text, size_t capacity) {
  text[0] = '\0';
  if (ReadMapText() < 0) return;
  const char* cursor = MapText;
  uint64_t start = 0, end = 0;
  const char* line = nullptr;
  size_t lineLength = 0;
  while (NextMapLine(cursor, start, end, line, lineLength)) {
    if (address >= start && address < end) {
      std::snprintf(text, capacity, "%.*s", static_cast<int>(lineLength), line);
      return;
    }
  }
}
