// Fuzz target: watchlist-check over any list text. The name count must be the split's,
// the distinct names no more than the names, and every finding's lines rising and within
// the text; the JSON report must be written without fault.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/check_report.h"
#include "tools/list_check.h"
#include "watchlist/split_names.h"

namespace {

uint64_t CountNames(std::vector<char> text) {
  uint64_t count = 0;
  SplitNames(text.data(), text.size(), [&count](char*, size_t) {
    ++count;
    return true;
  });
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const uint64_t names = CountNames(text);
  uint64_t lines = 1;
  for (size_t index = 0; index < size; ++index) lines += data[index] == '\n';

  CheckReport report{};
  report.list = "fuzz";
  report.read = true;
  CheckListText(text.data(), size, &report.summary, &report.findings);
  FUZZ_FAIL_IF(report.summary.names != names || report.summary.distinct > names);
  FUZZ_FAIL_IF(report.summary.bytes != size);
  for (const Finding& finding : report.findings.of) {
    for (int32_t index = 0; index < finding.lineCount; ++index) {
      FUZZ_FAIL_IF(finding.lines[index] == 0 || finding.lines[index] > lines);
      FUZZ_FAIL_IF(index > 0 && finding.lines[index] <= finding.lines[index - 1]);
    }
  }
  FILE* out = std::fopen("/dev/null", "w");
  if (out != nullptr) {
    WriteJsonReport(out, report);
    WriteHumanReport(out, report);
    std::fclose(out);
  }
  return 0;
}
