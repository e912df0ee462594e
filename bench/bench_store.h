// The benchmarks' lists: names of 6 to 20 lowercase letters from a fixed seed, as a list of
// player names would hold, stored the way a refresh stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// A host asks a new name as each player joins, so the benchmarks ask pools of different
// names in turn as well as one name again and again: one name's candidates (the names whose
// length and check bytes agree with it) stay in the caches, a new name's must be read.
const size_t BenchPoolNames = 4096;
const size_t BenchTailNames = 256;

// count different names of 6 to 20 letters, drawn as the list's are but from another seed,
// none of them on the list held in the store.
inline std::vector<std::string> BenchMissingNames(size_t count) {
  std::mt19937 random(67890);
  std::uniform_int_distribution<int> length(6, 20);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  while (names.size() < count) {
    std::string name;
    const int size = length(random);
    for (int at = 0; at < size; ++at) name += static_cast<char>(letter(random));
    if (IsNameWatchlisted(name.c_str()) || !taken.insert(name).second) continue;
    names.push_back(name);
  }
  return names;
}

// The last count names of the list text that appear nowhere before, so that a lookup of
// each scans to the end of the list, or as near as that.
inline std::vector<std::string> LastBenchNames(const std::string& text, size_t count) {
  std::vector<std::string> tail;
  size_t end = text.size() - 1;
  while (tail.size() < 2 * count && end > 0) {
    const size_t start = text.rfind('\n', end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    tail.push_back(text.substr(from, end - from));
    end = from == 0 ? 0 : from - 1;
  }
  // Where in the list each tail name first appears.
  std::unordered_map<std::string, size_t> first;
  for (const std::string& name : tail) first.emplace(name, SIZE_MAX);
  size_t index = 0;
  for (size_t start = 0; start < text.size(); ++index) {
    const size_t stop = text.find('\n', start);
    const auto found = first.find(text.substr(start, stop - start));
    if (found != first.end() && found->second == SIZE_MAX) found->second = index;
    start = stop + 1;
  }
  const size_t total = index;
  std::vector<std::string> names;
  for (size_t back = 0; back < tail.size() && names.size() < count; ++back) {
    if (first[tail[back]] == total - 1 - back) names.push_back(tail[back]);
  }
  return names;
}

// Bytes a scan of the store reads: its table of length and check bytes.
inline size_t ScannedBytes(void) {
  const NameTable table = WatchlistNameTable();
  return (table.count + NamesPerGroup - 1) / NamesPerGroup * sizeof(NameGroup);
}

// One pass over count words of memory, 16 bytes at a time into four sums (with SSE2, as
// the scan reads), as fast as a read of it can go: the least any scan of that memory costs.
#if defined(WATCHLIST_HAVE_SSE2)
inline uint64_t PassOverMemory(const uint64_t* words, size_t count) {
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
