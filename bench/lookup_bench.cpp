// Lookup speed against the number of names: a miss, a hit on the last name beside a miss,
// one pass over the memory the scan reads (the least any scan from first to last can cost),
// and a std::unordered_set as the peer a user would reach for; and a pulse at which nothing
// is due.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_store.h"
#include "module/module.h"
#include "watchlist/watchlist.h"

namespace {

void ScanMiss(benchmark::State& state) {
  if (!FillBenchStore(BenchListText(static_cast<size_t>(state.range(0))))) {
    state.SkipWithError("out of memory");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(IsNameWatchlisted(BenchMissingName));
  state.counters["scanned_bytes"] = static_cast<double>(ScannedBytes());
  ClearWatchlist();
}

// A hit on the last name and a miss on one store, in turns (each first in every other
// iteration), so that their ratio does not depend on where two stores built apart happen
// to lie in memory.
void HitOnTheLastNameAndMiss(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string text = BenchListText(static_cast<size_t>(state.range(0)));
  const std::string last = LastBenchName(text);
  if (!FillBenchStore(text)) {
    state.SkipWithError("out of memory");
    return;
  }
  Clock::duration hits{};
  Clock::duration misses{};
  bool hitFirst = false;
  for (auto _ : state) {
    const char* first = hitFirst ? last.c_str() : BenchMissingName;
    const char* second = hitFirst ? BenchMissingName : last.c_str();
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(IsNameWatchlisted(first));
    const Clock::time_point middle = Clock::now();
    benchmark::DoNotOptimize(IsNameWatchlisted(second));
    const Clock::time_point end = Clock::now();
    hits += hitFirst ? middle - start : end - middle;
    misses += hitFirst ? end - middle : middle - start;
    hitFirst = !hitFirst;
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["hit_us"] = std::chrono::duration<double, std::micro>(hits).count() / calls;
  state.counters["miss_us"] = std::chrono::duration<double, std::micro>(misses).count() / calls;
  ClearWatchlist();
}

void PassOverTheScannedMemory(benchmark::State& state) {
  if (!FillBenchStore(BenchListText(static_cast<size_t>(state.range(0))))) {
    state.SkipWithError("out of memory");
    return;
  }
  const size_t bytes = ScannedBytes();
  ClearWatchlist();
  std::vector<uint64_t> memory(bytes / sizeof(uint64_t) + 1, 1);
  for (auto _ : state) benchmark::DoNotOptimize(PassOverMemory(memory.data(), memory.size()));
  state.counters["scanned_bytes"] = static_cast<double>(bytes);
}

void UnorderedSetMiss(benchmark::State& state) {
  const std::string text = BenchListText(static_cast<size_t>(state.range(0)));
  std::unordered_set<std::string> names;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    names.emplace(text, start, end - start);
    start = end + 1;
  }
  const std::string missing = BenchMissingName;
  for (auto _ : state) benchmark::DoNotOptimize(names.find(missing) != names.end());
}

// Nothing due: the last refresh has just been taken.
void PulseWithNothingDue(benchmark::State& state) {
  LastUpdateTick = PlatformTick();
  for (auto _ : state) benchmark::DoNotOptimize(SQPulse());
}

void NameCounts(benchmark::internal::Benchmark* benchmark) {
  for (int64_t count : {10000, 30000, 100000, 300000, 1000000, 3000000, 10000000}) {
    benchmark->Arg(count);
  }
}

BENCHMARK(ScanMiss)->Apply(NameCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(HitOnTheLastNameAndMiss)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PassOverTheScannedMemory)->Apply(NameCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(UnorderedSetMiss)->Apply(NameCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(PulseWithNothingDue);

}  // namespace

BENCHMARK_MAIN();
