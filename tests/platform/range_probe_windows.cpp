// The address-space probes on Windows: VirtualQuery tells each region's state.
#include <windows.h>

#include <cstdint>

#include "tests/platform/range_probe.h"

namespace {

// Calls visit(state, start, size) for each region that overlaps the range, clipped to it.
template <typename Visit>
bool VisitRegions(const void* start, size_t size, Visit visit) {
  const char* at = static_cast<const char*>(start);
  const char* end = at + size;
  while (at < end) {
    MEMORY_BASIC_INFORMATION region;
    // VirtualQuery answers the number of bytes it filled in, 0 on failure. Regions visited before
    // a failure stay visited, so callers must discard what they gathered on false.
    if (VirtualQuery(at, &region, sizeof region) != sizeof region) return false;
    const char* regionEnd = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    const char* clippedEnd = regionEnd < end ? regionEnd : end;
    // Counted from at, not from the region's base, which may lie before the range.
    visit(region.State, static_cast<size_t>(clippedEnd - at));
    at = clippedEnd;
  }
  return true;
}

}  // namespace

// Reserved space counts as taken, and so does a range that cannot be queried.
bool IsAddressSpaceFree(const void* start, size_t size) {
  bool free = true;
  if (!VisitRegions(start, size,
                    [&free](DWORD state, size_t) { free = free && state == MEM_FREE; })) {
    return false;
  }
  return free;
}

// A failed query gives SIZE_MAX, so that it cannot pass for a small count.
size_t HeldBytes(const void* start, size_t size) {
  size_t held = 0;
  if (!VisitRegions(start, size, [&held](DWORD state, size_t bytes) {
        if (state == MEM_COMMIT) held += bytes;
      })) {
    return SIZE_MAX;
  }
  return held;
}

void TouchPages(void* start, size_t size) {
  volatile char* bytes = static_cast<char*>(start);
  for (size_t at = 0; at < size; at += 4096) bytes[at] = 1;
}

// A refused reservation gives null, which differs from start.
bool TakeAddressSpace(void* start, size_t size) {
  return VirtualAlloc(start, size, MEM_RESERVE, PAGE_NOACCESS) == start;
}

void* TakeAnyAddressSpace(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

// MEM_RELEASE demands a size of 0 and the reservation's own base address, and frees it whole.
void GiveAddressSpaceBack(void* start, size_t size) {
  static_cast<void>(size);
  VirtualFree(start, 0, MEM_RELEASE);
}
