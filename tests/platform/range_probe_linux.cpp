// The address-space probes on Linux: mincore says which pages are mapped and resident;
// a mapping at a chosen place takes that space.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tests/platform/range_probe.h"

namespace {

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
    if (mincore(at, page, &resident) == 0 || errno != ENOMEM) return false;
  }
  return true;
}

size_t HeldBytes(const void* start, size_t size) {
  const size_t page = PageBytes();
  size_t held = 0;
  unsigned char resident = 0;
  // A page that nothing maps (ENOMEM) holds nothing: a block may give back the address
  // space past its pages as well as the pages.
  for (char* at = PageOf(start); at < static_cast<const char*>(start) + size; at += page) {
    if (mincore(at, page, &resident) == 0) {
      held += (resident & 1) != 0 ? page : 0;
    } else if (errno != ENOMEM) {
      return SIZE_MAX;
    }
  }
  return held;
}

void TouchPages(void* start, size_t size) {
  volatile char* bytes = static_cast<char*>(start);
  for (size_t at = 0; at < size; at += PageBytes()) bytes[at] = 1;
}

bool TakeAddressSpace(void* start, size_t size) {
#if defined(MAP_FIXED_NOREPLACE)
  const int exact = MAP_FIXED_NOREPLACE;
#else
  const int exact = 0;
#endif
  void* got =
      mmap(start, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | exact, -1, 0);
  if (got == MAP_FAILED) return false;
  if (got == start) return true;
  munmap(got, size);
  return false;
}

void* TakeAnyAddressSpace(size_t size) {
  void* got = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return got == MAP_FAILED ? nullptr : got;
}

void GiveAddressSpaceBack(void* start, size_t size) { munmap(start, size); }
