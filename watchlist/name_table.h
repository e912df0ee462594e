// The store's layout and the scan over it. The names stand back to back in one text,
// each followed by a NUL; a table of groups of 16 names holds, per name, a length byte
// and a check byte, and per group the offset of its first name. A lookup reads those two
// bytes of every name, 16 at a time, and a name's own bytes only where both agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "watchlist/sse2.h"

enum { NamesPerGroup = 16 };
// Not a length but a mark: the length byte of every name of 255 bytes or more, whose true
// length is found by counting its bytes, up to its NUL.
const uint8_t LongNameMark = 255;

struct NameGroup {
  uint8_t lengths[NamesPerGroup];  // each name's length, LongNameMark from 255 bytes on
  uint8_t checks[NamesPerGroup];   // each name's NameCheckByte
  uint32_t offset;                 // where the group's first name starts in the text
};

// A view of the store: count names in text, described by ceil(count / 16) groups.
struct NameTable {
  const char* text;
  const NameGroup* groups;
  uint32_t count;
};

inline uint8_t NameLengthByte(size_t length) {
  return length < LongNameMark ? static_cast<uint8_t>(length) : LongNameMark;
}

// A byte drawn from a name's last four bytes (its last one when shorter), its first and
// its middle one, mixed so that each of them moves it: names of one length seldom agree in it. It
// only spares reading names; equality is always decided on their bytes. Cheap, as the refresh takes
// it of every name.
inline uint8_t NameCheckByte(const char* name, size_t length) {
  if (length == 0) return 0;
  const auto byte = [name](size_t at) { return uint32_t{static_cast<uint8_t>(name[at])}; };
  const uint32_t ends = byte(0) | byte(length / 2) << 8;
  uint32_t last = byte(length - 1);
  if (length >= 4) std::memcpy(&last, name + length - 4, sizeof last);
  // Multiplications of the machine's width: a 32-bit build has no cheap 64-bit one.
  if (sizeof(uintptr_t) == 8) {
    const uint64_t bytes = last | uint64_t{ends} << 32;
    return static_cast<uint8_t>((bytes * 0x9e3779b97f4a7c15ULL) >> 56);
  }
  // Two products side by side, and the top byte of their sum, which every input byte reaches.
  return static_cast<uint8_t>((last * 0x9e3779b1u + ends * 0x85ebca77u) >> 24);
}

// True when a name of the table equals the length bytes at name. Scans from the first
// name to the last and stops at the first equal one. FindName is the one the store uses:
// FindNameSse2 where the compiler has SSE2, FindNamePortable elsewhere.
bool FindNamePortable(const NameTable* table, const char* name, size_t length);
#if defined(WATCHLIST_HAVE_SSE2)
bool FindNameSse2(const NameTable* table, const char* name, size_t length);
#endif
bool FindName(const NameTable* table, const char* name, size_t length);

// The store's table as it stands, for tests that compare the scans.
NameTable WatchlistNameTable(void);
