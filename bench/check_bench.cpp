// watchlist-check's speed: the check of a 1,000,000-name list (split with the refresh's
// tokeniser, every name's bytes looked at, the distinct names counted), clean and with
// CR LF line ends, where every name is a finding.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/list_check.h"

namespace {

const int NameCount = 1000000;

// Names of 6 to 20 letters, one per line, as a list of player names would have.
std::string MakeList(const char* lineEnd) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> length(6, 20);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string text;
  for (int index = 0; index < NameCount; ++index) {
    int size = length(random);
    for (int at = 0; at < size; ++at) text += static_cast<char>(letter(random));
    text += lineEnd;
  }
  return text;
}

void CheckList(benchmark::State& state, const char* lineEnd) {
  const std::string list = MakeList(lineEnd);
  std::vector<char> text(list.size() + 1);
  ListSummary summary{};
  for (auto _ : state) {
    state.PauseTiming();
    // The check splits in place: each run gets the text afresh.
    std::memcpy(text.data(), list.data(), list.size() + 1);
    Findings findings{};
    state.ResumeTiming();
    CheckListText(text.data(), list.size(), &summary, &findings);
    benchmark::DoNotOptimize(findings);
  }
  if (summary.names != static_cast<uint64_t>(NameCount)) state.SkipWithError("wrong name count");
  state.counters["names"] = static_cast<double>(summary.names);
  state.counters["MB"] = static_cast<double>(list.size()) / 1e6;
}

void BM_CheckMillionNames(benchmark::State& state) { CheckList(state, "\n"); }
void BM_CheckMillionNamesCrLf(benchmark::State& state) { CheckList(state, "\r\n"); }

BENCHMARK(BM_CheckMillionNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckMillionNamesCrLf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
