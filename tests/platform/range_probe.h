// What the system says of a range of the process's address space, for the heap's tests.
#pragma once

#include <cstddef>

// True when no page of the range is mapped or reserved.
bool IsAddressSpaceFree(const void* start, size_t size);

// Bytes of the range that the system holds memory for: resident pages on Linux, committed
// ones on Windows.
size_t HeldBytes(const void* start, size_t size);

// Writes a byte into every page of the range, so the system must hold it.
void TouchPages(void* start, size_t size);

// Reserves the size bytes at start, so that nothing else lies there; false when some of it
// is taken already. GiveAddressSpaceBack undoes it.
bool TakeAddressSpace(void* start, size_t size);
// Reserves size bytes wherever the system puts them; null when it cannot.
void* TakeAnyAddressSpace(size_t size);
void GiveAddressSpaceBack(void* start, size_t size);
