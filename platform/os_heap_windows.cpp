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

size_t OsAllocationUnit(void) {
  static const size_t Unit = [] {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return static_cast<size_t>(system.dwAllocationGranularity);
  }();
  return Unit;
}

size_t OsPageSize(void) {
  static const size_t PageSize = [] {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return static_cast<size_t>(system.dwPageSize);
  }();
  return PageSize;
}

void* OsReserveAddressSpace(size_t size, size_t firstSize) {
  static_cast<void>(firstSize);
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

bool OsCommitPages(void* start, size_t size) {
  return VirtualAlloc(start, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void OsDecommitPages(void* start, size_t size) { VirtualFree(start, size, MEM_DECOMMIT); }

void OsReleaseAddressSpace(void* base, size_t size) {
  static_cast<void>(size);
  VirtualFree(base, 0, MEM_RELEASE);
}
