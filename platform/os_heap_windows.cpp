// The heap's system calls on Windows: the run-time library's heap for small blocks;
// VirtualAlloc for large ones, reserved in one piece and committed page by page, so a
// block grows where it stands instead of being copied to a new place at every growth.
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
  if (!SeamAllowsCommits()) return false;
  return VirtualAlloc(start, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void OsDecommitPages(void* start, size_t size) { VirtualFree(start, size, MEM_DECOMMIT); }

void OsReleaseAddressSpace(void* base, size_t size) {
  static_cast<void>(size);
  VirtualFree(base, 0, MEM_RELEASE);
}
