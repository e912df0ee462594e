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

// One pass over bytes of memory, 16 at a time into four sums, as fast as a read of it
// can go: the least that any scan of that memory costs.
inline uint64_t PassOverMemory(const uint64_t* words, size_t count) {
  uint64_t sums[4] = {0, 0, 0, 0};
  size_t index = 0;
  for (; index + 4 <= count; index += 4) {
    sums[0] += words[index];
    sums[1] += words[index + 1];
    sums[2] += words[index + 2];
    sums[3] += words[index + 3];
  }
  for (; index < count; ++index) sums[0] += words[index];
  return sums[0] + sums[1] + sums[2] + sums[3];
}
