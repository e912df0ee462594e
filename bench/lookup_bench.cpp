// Lookup speed: a miss over 1,000,000 names against one streaming pass over memory of
// the same size as the store's, the least any scan from first to last can cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "watchlist/watchlist.h"

namespace {

const int NameCount = 1000000;

// Names of 6 to 20 bytes, as a list of player names would have; gives the bytes stored.
size_t FillStore() {
  ClearWatchlist();
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> length(6, 20);
  std::uniform_int_distribution<int> letter('a', 'z');
  size_t bytes = 0;
  std::string name;
  for (int index = 0; index < NameCount; ++index) {
    name.assign(static_cast<size_t>(length(random)), 'x');
    for (char& character : name) character = static_cast<char>(letter(random));
    AddWatchlistName(name.c_str());
    bytes += name.size();
  }
  return bytes;
}

void MissOverAMillionNames(benchmark::State& state) {
  const size_t bytes = FillStore();
  const char* missing = "NotOnTheList";  // 12 bytes: as long as about 1 name in 15
  for (auto _ : state) benchmark::DoNotOptimize(IsNameWatchlisted(missing));
  state.counters["names"] = NameCount;
  state.counters["store_bytes"] = static_cast<double>(bytes + (sizeof(uint32_t) + 1) * NameCount);
  ClearWatchlist();
}
BENCHMARK(MissOverAMillionNames)->Unit(benchmark::kMicrosecond);

void HitOnTheLastName(benchmark::State& state) {
  FillStore();
  AddWatchlistName("TheLastName1");
  for (auto _ : state) benchmark::DoNotOptimize(IsNameWatchlisted("TheLastName1"));
  ClearWatchlist();
}
BENCHMARK(HitOnTheLastName)->Unit(benchmark::kMicrosecond);

// Reads memory of the store's size once, a word at a time: the floor for a full scan.
void StreamingPassOverTheSameMemory(benchmark::State& state) {
  const size_t bytes = FillStore();
  ClearWatchlist();
  std::vector<uint64_t> memory((bytes + (sizeof(uint32_t) + 1) * NameCount) / sizeof(uint64_t), 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::accumulate(memory.begin(), memory.end(), uint64_t{0}));
  }
}
BENCHMARK(StreamingPassOverTheSameMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
