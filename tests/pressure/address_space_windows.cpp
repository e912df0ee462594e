// The address space on Windows: MEM_RESERVE regions as reservations, VirtualQuery's walk
// as the view of what is taken.
#include <windows.h>

#include <cstdio>

#include "tests/pressure/address_space.h"

namespace {

SYSTEM_INFO System() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system;
}

// Wine keeps much of a 32-bit process's space (1.5 of its 2 GB) out of the reach of its own
// Unix libraries, and VirtualAlloc hands it out like free space; VirtualQuery shows the part
// not handed out as reserved, with PAGE_NOACCESS where a real reservation shows no access
// at all. Windows itself has no such ranges.
bool IsFree(const MEMORY_BASIC_INFORMATION& region) {
  if (region.State == MEM_FREE) return true;
  return region.State == MEM_RESERVE && region.Protect == PAGE_NOACCESS &&
         region.Type == MEM_PRIVATE && region.AllocationBase == region.BaseAddress;
}

}  // namespace

size_t SpacePageSize() { return System().dwPageSize; }

size_t SpaceAllocationUnit() { return System().dwAllocationGranularity; }

uintptr_t ReserveSpace(size_t size) {
  return reinterpret_cast<uintptr_t>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
}

bool ReserveSpaceAt(uintptr_t address, size_t size) {
  void* base = VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE, PAGE_NOACCESS);
  return reinterpret_cast<uintptr_t>(base) == address;
}

void ReleaseSpace(uintptr_t address, size_t size) {
  static_cast<void>(size);
  VirtualFree(reinterpret_cast<void*>(address), 0, MEM_RELEASE);
}

bool ReadFreeRanges(std::vector<SpaceRange>& ranges) {
  ranges.clear();
  const SYSTEM_INFO system = System();
  const uintptr_t last = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
  uintptr_t address = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
  while (address < last) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) == 0) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(region.BaseAddress);
    if (IsFree(region)) ranges.push_back({start, region.RegionSize});
    address = start + region.RegionSize;
  }
  return true;
}

size_t UsableBytes(const SpaceRange& range) {
  const size_t unit = SpaceAllocationUnit();
  const uintptr_t first = (range.start + unit - 1) / unit * unit;
  return first < range.End() ? range.End() - first : 0;
}

void DescribeRange(uintptr_t address, char* text, size_t capacity) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) == 0) {
    text[0] = '\0';
    return;
  }
  const char* state = region.State == MEM_FREE      ? "free"
                      : IsFree(region)              ? "free (Wine's reserve)"
                      : region.State == MEM_RESERVE ? "reserved"
                                                    : "committed";
  const char* type = region.Type == MEM_IMAGE     ? "image"
                     : region.Type == MEM_MAPPED  ? "mapped"
                     : region.Type == MEM_PRIVATE ? "private"
                                                  : "-";
  std::snprintf(text, capacity, "%08lx-%08lx %s %s protect=0x%lx allocation base %08lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(region.BaseAddress)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(region.BaseAddress) +
                                           region.RegionSize),
                state, type, static_cast<unsigned long>(region.Protect),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(region.AllocationBase)));
}
