// The benchmarks' lists: names of 6 to 20 lowercase letters from a fixed seed, as a list of
// player names would hold, stored the way a refresh stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/platform.h"
#include "watchlist/name_table.h"
#include "watchlist/sse2.h"
#include "watchlist/store_text.h"
#include "watchlist/watchlist.h"

// A name of the benchmarks' lists is never this one: 12 letters, a common length.
const char BenchMissingName[] = "notonthelist";

// The list text of count names, one per line.
inline std::string BenchListText(size_t count) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> length(6, 20);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string text;
  text.reserve(count * 14);
  for (size_t index = 0; index < count; ++index) {
    const int size = length(random);
    for (int at = 0; at < size; ++at) text += static_cast<char>(letter(random));
    text += '\n';
  }
  return text;
}

// Fills the store from the list text as the refresh does. False when memory ran out.
inline bool FillBenchStore(const std::string& text) {
  char* block = static_cast<char*>(PlatformAllocate(text.size() + 1));
  if (block == nullptr) return false;
  std::memcpy(block, text.c_str(), text.size() + 1);
  return TakeWatchlistText(block, text.size() + 1);
}

// The last name of the list text.
inline std::string LastBenchName(const std::string& text) {
  const size_t end = text.size() - 1;
  const size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// Bytes a scan of the store reads: its table of length and check bytes.
inline size_t ScannedBytes(void) {
  const NameTable table = WatchlistNameTable();
  return (table.count + NamesPerGroup - 1) / NamesPerGroup * sizeof(NameGroup);
}

// One pass over count words of memory, 16 bytes at a time into four sums (with SSE2, as
// the scan reads), as fast as a read of it can go: the least any scan of that memory costs.
#if defined(WATCHLIST_HAVE_SSE2)
WATCHLIST_SSE2 inline uint64_t PassOverMemory(const uint64_t* words, size_t count) {
  __m128i first = _mm_setzero_si128();
  __m128i second = _mm_setzero_si128();
  __m128i third = _mm_setzero_si128();
  __m128i fourth = _mm_setzero_si128();
  const __m128i* blocks = reinterpret_cast<const __m128i*>(words);
  const size_t blockCount = count / 2;
  size_t index = 0;
  for (; index + 4 <= blockCount; index += 4) {
    first = _mm_add_epi64(first, _mm_loadu_si128(blocks + index));
    second = _mm_add_epi64(second, _mm_loadu_si128(blocks + index + 1));
    third = _mm_add_epi64(third, _mm_loadu_si128(blocks + index + 2));
    fourth = _mm_add_epi64(fourth, _mm_loadu_si128(blocks + index + 3));
  }
  for (; index < blockCount; ++index) first = _mm_add_epi64(first, _mm_loadu_si128(blocks + index));
  const __m128i all = _mm_add_epi64(_mm_add_epi64(first, second), _mm_add_epi64(third, fourth));
  uint64_t lanes[2];
  std::memcpy(lanes, &all, sizeof lanes);
  return lanes[0] + lanes[1] + (count % 2 == 1 ? words[count - 1] : 0);
}
#else
inline uint64_t PassOverMemory(const uint64_t* words, size_t count) {
  uint64_t sums[4] = {0, 0, 0, 0};
  size_t index = 0;
  for (; index + 4 <= count; index += 4) {
    for (size_t part = 0; part < 4; ++part) sums[part] += words[index + part];
  }
  for (; index < count; ++index) sums[0] += words[index];
  return sums[0] + sums[1] + sums[2] + sums[3];
}
#endif
