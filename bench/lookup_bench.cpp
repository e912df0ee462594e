// Lookup speed against the number of names: a miss, on one name asked again and again and
// on a new name each call; a hit on the last name beside a miss, the same way; one pass over
// the memory the scan reads (the least any scan from first to last can cost); a
// std::unordered_set as the peer a user would reach for; and a pulse at which nothing is due.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_store.h"
#include "module/module.h"
#include "watchlist/schedule_seam.h"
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

// The pool of names not on the list of count names, made once per count: each repetition of
// a case fills its store anew, and the pool's check asks the store.
const std::vector<std::string>& MissingNamesFor(size_t count) {
  static std::map<size_t, std::vector<std::string>> pools;
  std::vector<std::string>& pool = pools[count];
  if (pool.empty()) pool = BenchMissingNames(BenchPoolNames);
  return pool;
}

// Where each pool's next name is taken: the turn goes on from one repetition to the next,
// so no repetition starts again on names the one before it has just read.
size_t NextMissing = 0;
size_t NextTail = 0;

void ScanMissNewNames(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  if (!FillBenchStore(BenchListText(count))) {
    state.SkipWithError("out of memory");
    return;
  }
  const std::vector<std::string>& pool = MissingNamesFor(count);
  for (auto _ : state) {
    benchmark::DoNotOptimize(IsNameWatchlisted(pool[NextMissing].c_str()));
    NextMissing = (NextMissing + 1) % pool.size();
  }
  ClearWatchlist();
}

// A hit and a miss on one store, in turns (each first in every other iteration), so that
// their ratio does not depend on where two stores built apart happen to lie in memory.
// Each call asks the name hit() or miss() gives for it.
template <typename Hit, typename Miss>
void TimeHitAndMiss(benchmark::State& state, Hit hit, Miss miss) {
  using Clock = std::chrono::steady_clock;
  Clock::duration hits{};
  Clock::duration misses{};
  bool hitFirst = false;
  for (auto _ : state) {
    const char* hitName = hit();
    const char* missName = miss();
    const char* first = hitFirst ? hitName : missName;
    const char* second = hitFirst ? missName : hitName;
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
}

// A hit on the last name and a miss, each on one name asked again and again.
void HitOnTheLastNameAndMiss(benchmark::State& state) {
  const std::string text = BenchListText(static_cast<size_t>(state.range(0)));
  const std::string last = LastBenchName(text);
  if (!FillBenchStore(text)) {
    state.SkipWithError("out of memory");
    return;
  }
  TimeHitAndMiss(
      state, [&last] { return last.c_str(); }, [] { return BenchMissingName; });
  ClearWatchlist();
}

// A hit on one of the last names of the list and a miss, each on a new name each call.
void HitOnTheLastNamesAndMissNewNames(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const std::string text = BenchListText(count);
  const std::vector<std::string> tail = LastBenchNames(text, BenchTailNames);
  if (!FillBenchStore(text)) {
    state.SkipWithError("out of memory");
    return;
  }
  const std::vector<std::string>& pool = MissingNamesFor(count);
  TimeHitAndMiss(
      state,
      [&tail] {
        const char* name = tail[NextTail].c_str();
        NextTail = (NextTail + 1) % tail.size();
        return name;
      },
      [&pool] {
        const char* name = pool[NextMissing].c_str();
        NextMissing = (NextMissing + 1) % pool.size();
        return name;
      });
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
  ScheduleSetLastUpdateTick(PlatformTick());
  for (auto _ : state) benchmark::DoNotOptimize(SQPulse());
}

void NameCounts(benchmark::internal::Benchmark* benchmark) {
  for (int64_t count : {10000, 30000, 100000, 300000, 1000000, 3000000, 10000000}) {
    benchmark->Arg(count);
  }
}

BENCHMARK(ScanMiss)->Apply(NameCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScanMissNewNames)->Apply(NameCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(HitOnTheLastNameAndMiss)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(HitOnTheLastNamesAndMissNewNames)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PassOverTheScannedMemory)->Apply(NameCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(UnorderedSetMiss)->Apply(NameCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(PulseWithNothingDue);

}  // namespace

BENCHMARK_MAIN();
