// The watchlist store: the names of the last refresh, back to back in one block, with
// their lengths and first bytes in two small ones, so a lookup streams through those and
// reads a name's bytes only where both match.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "watchlist/watchlist.h"

namespace {

char* NameBytes = nullptr;  // every name, in order, without terminators
size_t NameBytesUsed = 0;
size_t NameBytesCapacity = 0;
uint32_t* NameLengths = nullptr;  // one entry per name, in order
char* NameFirstBytes = nullptr;   // one entry per name: its first byte, NUL when empty
uint32_t NameCount = 0;
uint32_t NameLengthsCapacity = 0;
uint32_t NameFirstBytesCapacity = 0;

// Grows a block to hold at least needed elements, doubling as it goes.
// Gives false, leaving the block as it was, when memory or the size runs out.
template <typename Element, typename Count>
bool Reserve(Element** block, Count* capacity, size_t needed) {
  if (needed <= *capacity) return true;
  size_t grown = *capacity < 16 ? 16 : static_cast<size_t>(*capacity);
  while (grown < needed) {
    if (grown > static_cast<Count>(-1) / 2) return false;
    grown *= 2;
  }
  if (grown > static_cast<Count>(-1) || grown > SIZE_MAX / sizeof(Element)) return false;
  void* moved = PlatformReallocate(*block, grown * sizeof(Element));
  if (moved == nullptr) return false;
  *block = static_cast<Element*>(moved);
  *capacity = static_cast<Count>(grown);
  return true;
}

// The store lives as long as the module: whatever a host leaves in it is released when
// the module leaves the process.
[[maybe_unused]] const int TeardownRegistered = std::atexit(ClearWatchlist);

}  // namespace

bool AddWatchlistName(const char* name) {
  const size_t length = std::strlen(name);
  if (length > UINT32_MAX || NameCount == UINT32_MAX) return false;
  if (!Reserve(&NameBytes, &NameBytesCapacity, NameBytesUsed + length)) return false;
  if (!Reserve(&NameLengths, &NameLengthsCapacity, size_t{NameCount} + 1)) return false;
  if (!Reserve(&NameFirstBytes, &NameFirstBytesCapacity, size_t{NameCount} + 1)) return false;
  if (length > 0) std::memcpy(NameBytes + NameBytesUsed, name, length);
  NameBytesUsed += length;
  NameLengths[NameCount] = static_cast<uint32_t>(length);
  NameFirstBytes[NameCount] = name[0];
  ++NameCount;
  return true;
}

void ClearWatchlist(void) {
  char* bytes = NameBytes;
  uint32_t* lengths = NameLengths;
  char* firstBytes = NameFirstBytes;
  NameBytes = nullptr;
  NameBytesUsed = 0;
  NameBytesCapacity = 0;
  NameLengths = nullptr;
  NameCount = 0;
  NameLengthsCapacity = 0;
  NameFirstBytes = nullptr;
  NameFirstBytesCapacity = 0;
  PlatformRelease(bytes);
  PlatformRelease(lengths);
  PlatformRelease(firstBytes);
}

bool IsNameWatchlisted(const char* name) {
  const size_t length = std::strlen(name);
  if (length > UINT32_MAX) return false;
  const uint32_t wanted = static_cast<uint32_t>(length);
  const char first = name[0];
  const char* stored = NameBytes;
  for (uint32_t index = 0; index < NameCount; ++index) {
    const uint32_t storedLength = NameLengths[index];
    // One well-predicted branch per name: the length and the first byte, both from the
    // small arrays, must agree before the name's own bytes are read.
    if ((storedLength == wanted) & (NameFirstBytes[index] == first)) {
      if (length == 0 || std::memcmp(stored, name, length) == 0) return true;
    }
    stored += storedLength;
  }
  return false;
}

uint32_t WatchlistNameCount(void) { return NameCount; }
