// The heap's system calls on Linux and glibc: malloc for small blocks; for large ones an
// anonymous mapping whose pages the system supplies on first touch, so committing costs
// nothing, madvise to give pages back, and munmap of any part of it to give address space
// back.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/os.h"

void* OsHeapAllocate(size_t size) { return std::malloc(size); }
void* OsHeapReallocate(void* block, size_t size) { return std::realloc(block, size); }
void OsHeapRelease(void* block) { std::free(block); }
size_t OsHeapBlockSize(void* block) { return malloc_usable_size(block); }

size_t OsAllocationUnit(void) { return OsPageSize(); }

namespace {

// Read once, on the host's one thread. A plain variable rather than a function-local
// static: the guard of such a static brings the C++ run time's exception machinery in.
size_t PageSize = 0;

}  // namespace

size_t OsPageSize(void) {
  if (PageSize == 0) PageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return PageSize;
}

void* OsReserveAddressSpace(size_t size, size_t filled) {
  // Reserved, not accounted: the pages count only once they are touched.
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
  // What the block is expected to hold (a download's announced length) is written as the
  // data comes: in huge pages it costs a few faults instead of one per 4 KB, and a page is
  // still taken only when written, so the block holds at most one huge page past its
  // bytes. Beyond that the pages stay small.
  const size_t hugePage = size_t{2} << 20;
  if (filled >= hugePage) madvise(base, filled - filled % hugePage, MADV_HUGEPAGE);
#else
  static_cast<void>(filled);
#endif
  return base;
}

bool OsCommitPages(void* start, size_t size) {
  static_cast<void>(start);
  static_cast<void>(size);
  return true;
}

void OsDecommitPages(void* start, size_t size) { madvise(start, size, MADV_DONTNEED); }

void OsReleaseAddressSpace(void* base, size_t size) { munmap(base, size); }

bool OsExtendAddressSpace(void* end, size_t size) {
  // Where the flag is unknown the address is a hint only: a mapping placed elsewhere is not
  // an extension and goes back at once.
#if defined(MAP_FIXED_NOREPLACE)
  const int exact = MAP_FIXED_NOREPLACE;
#else
  const int exact = 0;
#endif
  void* got = mmap(end, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | exact, -1, 0);
  if (got == MAP_FAILED) return false;
  if (got == end) return true;
  munmap(got, size);
  return false;
}

bool OsReleaseAddressSpaceTail(void* base, size_t size, size_t kept) {
  if (kept < size) munmap(static_cast<char*>(base) + kept, size - kept);
  return true;
}
