// The process's address space as the pressure host handles it: reservations it takes and
// gives back, and the ranges the system has left free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SpaceRange {
  uintptr_t start;
  size_t size;
  uintptr_t End() const { return start + size; }
};

// The least reservation: a page.
size_t SpacePageSize();
// Where a reservation may start: a page on POSIX, 64 KB on Windows.
size_t SpaceAllocationUnit();

// Address space of size bytes, inaccessible and with no memory behind it, wherever the
// system places it; 0 when no free range holds it.
uintptr_t ReserveSpace(size_t size);
// The same at exactly [address, address + size); false when any of it is taken.
bool ReserveSpaceAt(uintptr_t address, size_t size);
// Gives back a whole reservation made by the two above.
void ReleaseSpace(uintptr_t address, size_t size);

// Fills `ranges` with the free ranges of the address space, in address order, as the
// system reports them (unaligned ones too). Allocates nothing while `ranges` has room:
// it runs in a process whose space is taken. False when the system's view cannot be read.
bool ReadFreeRanges(std::vector<SpaceRange>& ranges);
// Bytes of the free range a reservation can have: from its first allocation unit on.
size_t UsableBytes(const SpaceRange& range);

// What a free range is taken by now, one line for a report ("" when nothing is known).
void DescribeRange(uintptr_t address, char* text, size_t capacity);
