// The heap's system calls on Windows: the run-time library's heap for small blocks;
// VirtualAlloc for large ones, reserved in one piece (and further pieces right after it)
// and committed page by page, so a block grows where it stands instead of being copied to a
// new place at every growth.
#include <malloc.h>
#include <windows.h>

#include <cstdlib>

#include "platform/os.h"

void* OsHeapAllocate(size_t size) { return std::malloc(size); }
void* OsHeapReallocate(void* block, size_t size) { return std::realloc(block, size); }
void OsHeapRelease(void* block) { std::free(block); }
size_t OsHeapBlockSize(void* block) { return _msize(block); }

namespace {

// Read once, on the host's one thread. Plain variables rather than function-local statics:
// the guard of such a static brings the C++ run time's exception machinery into the DLL.
size_t AllocationUnit = 0;
size_t PageSize = 0;

void ReadSystemSizes(void) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  AllocationUnit = static_cast<size_t>(system.dwAllocationGranularity);
  PageSize = static_cast<size_t>(system.dwPageSize);
}

// A commit, a decommit or a release acts within one reservation, and a block that grew
// where it stood spans several: the bytes from address up to end that lie in one region
// of the same state, within one reservation.
size_t PieceWithin(char* address, char* end) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof region) == 0) return static_cast<size_t>(end - address);
  char* const regionEnd = static_cast<char*>(region.BaseAddress) + region.RegionSize;
  return static_cast<size_t>((regionEnd < end ? regionEnd : end) - address);
}

char* ReservationOf(char* address) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof region) == 0) return nullptr;
  return static_cast<char*>(region.AllocationBase);
}

}  // namespace

size_t OsAllocationUnit(void) {
  if (AllocationUnit == 0) ReadSystemSizes();
  return AllocationUnit;
}

size_t OsPageSize(void) {
  if (PageSize == 0) ReadSystemSizes();
  return PageSize;
}

void* OsReserveAddressSpace(size_t size, size_t filled) {
  static_cast<void>(filled);
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

bool OsCommitPages(void* start, size_t size) {
  for (char* piece = static_cast<char*>(start); piece < static_cast<char*>(start) + size;) {
    const size_t length = PieceWithin(piece, static_cast<char*>(start) + size);
    if (VirtualAlloc(piece, length, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
    piece += length;
  }
  return true;
}

void OsDecommitPages(void* start, size_t size) {
  for (char* piece = static_cast<char*>(start); piece < static_cast<char*>(start) + size;) {
    const size_t length = PieceWithin(piece, static_cast<char*>(start) + size);
    VirtualFree(piece, length, MEM_DECOMMIT);
    piece += length;
  }
}

void OsReleaseAddressSpace(void* base, size_t size) {
  // Each reservation of the block is released whole, from its own base.
  char* const end = static_cast<char*>(base) + size;
  for (char* piece = static_cast<char*>(base); piece < end;) {
    char* const reservation = piece;
    do {
      piece += PieceWithin(piece, end);
    } while (piece < end && ReservationOf(piece) == reservation);
    VirtualFree(reservation, 0, MEM_RELEASE);
  }
}

bool OsExtendAddressSpace(void* end, size_t size) {
  return VirtualAlloc(end, size, MEM_RESERVE, PAGE_NOACCESS) == end;
}

bool OsReleaseAddressSpaceTail(void* base, size_t size, size_t kept) {
  static_cast<void>(base);
  static_cast<void>(size);
  static_cast<void>(kept);
  return false;
}
