// Lookup and pulse timing for builds without Google Benchmark (the DLL's code under Wine):
// a miss and a hit on the last name over a list of the given size, one pass over the memory
// the scan reads, taken in alternating rounds, and a pulse at which nothing is due.
// Prints the medians of the rounds on one line of name=value pairs.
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

}  // namespace

int main(int argc, char** argv) {
  const size_t names = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string text = BenchListText(names);
  const std::string last = LastBenchName(text);
  if (!FillBenchStore(text)) {
    std::fprintf(stderr, "lookup_timing: out of memory\n");
    return 1;
  }
  std::vector<uint64_t> memory(ScannedBytes() / sizeof(uint64_t) + 1, 1);
  const int calls = static_cast<int>(std::max<size_t>(20, 20000000 / (names + 1)));

  std::vector<double> misses, hits, passes;
  for (int round = 0; round < rounds; ++round) {
    misses.push_back(MicrosecondsPerCall([] { return uint64_t{IsNameWatchlisted(BenchMissingName)}; }, calls));
    hits.push_back(MicrosecondsPerCall([&last] { return uint64_t{IsNameWatchlisted(last.c_str())}; }, calls));
    // Through a volatile pointer, so the compiler cannot take the pass out of the loop.
    const uint64_t* volatile words = memory.data();
    passes.push_back(MicrosecondsPerCall([&words, &memory] { return PassOverMemory(words, memory.size()); }, calls));
  }
  LastUpdateTick = PlatformTick();
  std::vector<double> pulses;
  for (int round = 0; round < rounds; ++round) {
    pulses.push_back(1000.0 * MicrosecondsPerCall([] { return uint64_t(SQPulse() + 1); }, 2000000));
  }
  std::printf("names=%zu scanned_bytes=%zu miss_us=%.3f hit_last_us=%.3f pass_us=%.3f pulse_ns=%.2f\n",
              names, ScannedBytes(), Median(misses), Median(hits), Median(passes), Median(pulses));
  ClearWatchlist();
  return 0;
}
