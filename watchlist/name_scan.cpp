// The scan over the store's table: the comparison of one candidate, and the scan itself,
// portable and with SSE2 (16 names per compare).
#include <bit>
#include <cstring>

#include "watchlist/name_table.h"

namespace {

// Where the name in slot of group stands: the group's offset plus the names before it,
// each with its NUL.
const char* SlotAddress(const NameTable* table, const NameGroup* group, uint32_t slot) {
  const char* stored = table->text + group->offset;
  for (uint32_t before = 0; before < slot; ++before) {
    const uint8_t storedLength = group->lengths[before];
    stored += (storedLength < LongNameMark ? storedLength : std::strlen(stored)) + 1;
  }
  return stored;
}

// True when the stored name, whose length byte agreed with length, equals the length
// bytes at name; a long one's length is counted first.
bool StoredNameEquals(const char* stored, bool longName, const char* name, size_t length) {
  if (longName && std::strlen(stored) != length) return false;
  return std::memcmp(stored, name, length) == 0;
}

// Tries the candidates of a group's mask, lowest slot first.
bool AnySlotEquals(const NameTable* table, const NameGroup* group, uint32_t mask, const char* name,
                   size_t length) {
  for (; mask != 0; mask &= mask - 1) {
    const uint32_t slot = static_cast<uint32_t>(std::countr_zero(mask));
    if (StoredNameEquals(SlotAddress(table, group, slot), group->lengths[slot] == LongNameMark,
                         name, length)) {
      return true;
    }
  }
  return false;
}

// Slots of the group that hold names: all 16 but in the last, partly filled group.
uint32_t FilledSlots(const NameTable* table, uint32_t groupIndex) {
  const uint32_t left = table->count - groupIndex * NamesPerGroup;
  return left >= NamesPerGroup ? 0xffffu : (1u << left) - 1;
}

}  // namespace

bool FindNamePortable(const NameTable* table, const char* name, size_t length) {
  const uint8_t wantedLength = NameLengthByte(length);
  const uint8_t wantedCheck = NameCheckByte(name, length);
  const uint32_t groupCount = (table->count + NamesPerGroup - 1) / NamesPerGroup;
  for (uint32_t index = 0; index < groupCount; ++index) {
    const NameGroup* group = &table->groups[index];
    uint32_t mask = 0;
    for (uint32_t slot = 0; slot < NamesPerGroup; ++slot) {
      const bool agrees =
          group->lengths[slot] == wantedLength && group->checks[slot] == wantedCheck;
      mask |= static_cast<uint32_t>(agrees) << slot;
    }
    mask &= FilledSlots(table, index);
    if (mask != 0 && AnySlotEquals(table, group, mask, name, length)) return true;
  }
  return false;
}

#if defined(WATCHLIST_HAVE_SSE2)

namespace {

// Slots of the group whose length and check bytes both agree, one bit per slot.
inline uint32_t AgreeingSlots(const NameGroup* group, __m128i wantedLengths, __m128i wantedChecks) {
  const __m128i lengths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group->lengths));
  const __m128i checks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group->checks));
  const __m128i agree =
      _mm_and_si128(_mm_cmpeq_epi8(lengths, wantedLengths), _mm_cmpeq_epi8(checks, wantedChecks));
  return static_cast<uint32_t>(_mm_movemask_epi8(agree));
}

// Where the name in slot of group stands: the lengths of the names before it summed at
// once, unless one of them is long and its bytes must be counted.
inline const char* SlotAddressSse2(const NameTable* table, const NameGroup* group, uint32_t slot) {
  const __m128i lengths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group->lengths));
  const __m128i slots = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i before =
      _mm_and_si128(lengths, _mm_cmplt_epi8(slots, _mm_set1_epi8(static_cast<char>(slot))));
  const __m128i longNames = _mm_cmpeq_epi8(before, _mm_set1_epi8(static_cast<char>(LongNameMark)));
  if (_mm_movemask_epi8(longNames) != 0) return SlotAddress(table, group, slot);
  // Two sums of eight length bytes each.
  const __m128i sums = _mm_sad_epu8(before, _mm_setzero_si128());
  const uint32_t sum =
      static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  return table->text + group->offset + sum + slot;
}

// Tries the candidates of a group's mask, lowest slot first.
bool AnySlotEqualsSse2(const NameTable* table, const NameGroup* group, uint32_t mask,
                       const char* name, size_t length) {
  for (; mask != 0; mask &= mask - 1) {
    const uint32_t slot = static_cast<uint32_t>(std::countr_zero(mask));
    if (StoredNameEquals(SlotAddressSse2(table, group, slot), group->lengths[slot] == LongNameMark,
                         name, length)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool FindNameSse2(const NameTable* table, const char* name, size_t length) {
  const __m128i wantedLengths = _mm_set1_epi8(static_cast<char>(NameLengthByte(length)));
  const __m128i wantedChecks = _mm_set1_epi8(static_cast<char>(NameCheckByte(name, length)));
  const uint32_t groupCount = (table->count + NamesPerGroup - 1) / NamesPerGroup;
  const NameGroup* groups = table->groups;
  uint32_t index = 0;
  // Four groups per round: one test for 64 names, as nearly every group has no candidate.
  for (; index + 4 <= groupCount; index += 4) {
    const uint32_t first = AgreeingSlots(&groups[index], wantedLengths, wantedChecks);
    const uint32_t second = AgreeingSlots(&groups[index + 1], wantedLengths, wantedChecks);
    const uint32_t third = AgreeingSlots(&groups[index + 2], wantedLengths, wantedChecks);
    const uint32_t fourth = AgreeingSlots(&groups[index + 3], wantedLengths, wantedChecks);
    if ((first | second | third | fourth) == 0) continue;
    const uint32_t masks[4] = {first, second, third, fourth};
    for (uint32_t part = 0; part < 4; ++part) {
      const uint32_t mask = masks[part] & FilledSlots(table, index + part);
      if (mask != 0 && AnySlotEqualsSse2(table, &groups[index + part], mask, name, length)) {
        return true;
      }
    }
  }
  for (; index < groupCount; ++index) {
    const uint32_t mask =
        AgreeingSlots(&groups[index], wantedLengths, wantedChecks) & FilledSlots(table, index);
    if (mask != 0 && AnySlotEqualsSse2(table, &groups[index], mask, name, length)) return true;
  }
  return false;
}

#endif

bool FindName(const NameTable* table, const char* name, size_t length) {
#if defined(WATCHLIST_HAVE_SSE2)
  return FindNameSse2(table, name, length);
#else
  return FindNamePortable(table, name, length);
#endif
}
