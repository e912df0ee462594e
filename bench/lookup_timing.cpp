// Lookup and pulse timing for builds without Google Benchmark (the DLL's code under Wine):
// over a list of the given size, a miss and a hit on the last name, each on one name asked
// again and again; a miss on a new name each call and a hit on one of the last names, the
// same way; one pass over the memory the scan reads; all taken in alternating rounds; and
// a pulse at which nothing is due. Prints the medians of the rounds on one line of
// name=value pairs.
//
//   lookup_timing [NAMES] [ROUNDS]      (default 1000000 names, 15 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_store.h"
#include "module/module.h"
#include "watchlist/schedule_seam.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile uint64_t Sink = 0;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds per call of work, over enough calls to last some milliseconds.
template <typename Work>
double MicrosecondsPerCall(Work work, int calls) {
  uint64_t results = 0;
  const Clock::time_point start = Clock::now();
  for (int call = 0; call < calls; ++call) results += work();
  const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
  Sink = Sink + results;
  return spent.count() / calls;
}

// Microseconds per hit and per miss, the two asked in turns (each first in every other
// call), the names given by hitName() and missName().
struct HitAndMiss {
  double hitMicroseconds;
  double missMicroseconds;
};

template <typename HitName, typename MissName>
HitAndMiss TimeHitsAndMisses(HitName hitName, MissName missName, int calls) {
  Clock::duration hits{};
  Clock::duration misses{};
  uint64_t results = 0;
  for (int call = 0; call < calls; ++call) {
    const bool hitFirst = call % 2 == 1;
    const char* hit = hitName();
    const char* miss = missName();
    const Clock::time_point start = Clock::now();
    results += IsNameWatchlisted(hitFirst ? hit : miss);
    const Clock::time_point middle = Clock::now();
    results += IsNameWatchlisted(hitFirst ? miss : hit);
    const Clock::time_point end = Clock::now();
    hits += hitFirst ? middle - start : end - middle;
    misses += hitFirst ? end - middle : middle - start;
  }
  Sink = Sink + results;
  using Microseconds = std::chrono::duration<double, std::micro>;
  return {Microseconds(hits).count() / calls, Microseconds(misses).count() / calls};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t names = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string text = BenchListText(names);
  const std::string last = LastBenchName(text);
  const std::vector<std::string> tail = LastBenchNames(text, BenchTailNames);
  if (!FillBenchStore(text)) {
    std::fprintf(stderr, "lookup_timing: out of memory\n");
    return 1;
  }
  const std::vector<std::string> missing = BenchMissingNames(BenchPoolNames);
  // Each pool's next name: a new one each call, round after round.
  size_t nextMissing = 0;
  size_t nextTail = 0;
  auto newMiss = [&missing, &nextMissing] {
    const char* name = missing[nextMissing].c_str();
    nextMissing = (nextMissing + 1) % missing.size();
    return name;
  };
  auto newHit = [&tail, &nextTail] {
    const char* name = tail[nextTail].c_str();
    nextTail = (nextTail + 1) % tail.size();
    return name;
  };
  std::vector<uint64_t> memory(ScannedBytes() / sizeof(uint64_t) + 1, 1);
  const int calls = static_cast<int>(std::max<size_t>(20, 20000000 / (names + 1)));

  std::vector<double> misses, hits, newMisses, newHits, passes;
  for (int round = 0; round < rounds; ++round) {
    misses.push_back(
        MicrosecondsPerCall([] { return uint64_t{IsNameWatchlisted(BenchMissingName)}; }, calls));
    hits.push_back(
        MicrosecondsPerCall([&last] { return uint64_t{IsNameWatchlisted(last.c_str())}; }, calls));
    // A pass over the tail's names each round, and as many new misses.
    const HitAndMiss fresh = TimeHitsAndMisses(newHit, newMiss, static_cast<int>(tail.size()));
    newHits.push_back(fresh.hitMicroseconds);
    newMisses.push_back(fresh.missMicroseconds);
    // Through a volatile pointer, so the compiler cannot take the pass out of the loop.
    const uint64_t* volatile words = memory.data();
    passes.push_back(MicrosecondsPerCall(
        [&words, &memory] { return PassOverMemory(words, memory.size()); }, calls));
  }
  ScheduleSetLastUpdateTick(PlatformTick());
  std::vector<double> pulses;
  for (int round = 0; round < rounds; ++round) {
    pulses.push_back(1000.0 * MicrosecondsPerCall([] { return uint64_t(SQPulse() + 1); }, 2000000));
  }
  std::printf(
      "names=%zu scanned_bytes=%zu miss_us=%.3f hit_last_us=%.3f miss_new_us=%.3f "
      "hit_last_new_us=%.3f pass_us=%.3f pulse_ns=%.2f\n",
      names, ScannedBytes(), Median(misses), Median(hits), Median(newMisses), Median(newHits),
      Median(passes), Median(pulses));
  ClearWatchlist();
  return 0;
}
