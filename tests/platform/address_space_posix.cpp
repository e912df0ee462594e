// The address-space probes on POSIX systems: mincore says which pages are mapped and resident.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tests/platform/address_space.h"

namespace {

// Probes a range page by page, with each address first rounded down to its page because mincore
// accepts only page-aligned starts. A failing mincore is itself an answer when looking for free
// space, but an error when counting held bytes.
size_t PageBytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

char* PageOf(const void* address) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(address);
  return reinterpret_cast<char*>(value - value % PageBytes());
}

}  // namespace

bool IsAddressSpaceFree(const void* start, size_t size) {
  const size_t page = PageBytes();
  unsigned char resident = 0;
  // mincore fails with ENOMEM for a page that nothing maps.
  for (char* at = PageOf(start); at < static_cast<const char*>(start) + size; at += page) {
    // Success means the page is mapped, and an error other than ENOMEM proves nothing, so both
    // count as not free.
    if (mincore(at, page, &resident) == 0 || errno != ENOMEM) return false;
  }
  return true;
}

size_t HeldBytes(const void* start, size_t size) {
  const size_t page = PageBytes();
  char* first = PageOf(start);
  // Rounded up from the first page's start: with 4096-byte pages, 4096 bytes starting 100 into a
  // page give (4196 + 4095) / 4096 = 2 pages.
  const size_t pages =
      (static_cast<size_t>(static_cast<const char*>(start) + size - first) + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  if (mincore(first, pages * page, resident.data()) != 0) return SIZE_MAX;
  size_t held = 0;
  for (unsigned char flags : resident) held += (flags & 1) != 0 ? page : 0;
  return held;
}

void TouchPages(void* start, size_t size) {
  volatile char* bytes = static_cast<char*>(start);
  for (size_t at = 0; at < size; at += PageBytes()) bytes[at] = 1;
}
