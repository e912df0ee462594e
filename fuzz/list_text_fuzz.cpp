// Fuzz target: any downloaded list text split into names and stored, both by copies and
// in place as the refresh stores it; every name of the text must then be found, the two
// stores must agree, and clearing must give back every block.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/platform.h"
#include "platform/platform_seam.h"
#include "watchlist/split_names.h"
#include "watchlist/store_text.h"
#include "watchlist/watchlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char> original = text;
  const int32_t blocksBefore = PlatformLiveHeapBlocks();

  std::vector<const char*> pieces;
  auto collect = [&pieces](char* name, size_t length) {
    if (length == 0 || std::strlen(name) != length || std::memchr(name, '\n', length) != nullptr) {
      FUZZ_FAIL("a piece that is empty, holds a NUL or a line feed");
    }
    pieces.push_back(name);
    return true;
  };
  FUZZ_FAIL_IF(!SplitNames(text.data(), text.size(), collect));
  // Every piece is a run of the original text between line feeds.
  std::vector<std::string> names;
  for (const char* name : pieces) {
    const size_t offset = static_cast<size_t>(name - text.data());
    FUZZ_FAIL_IF(offset > 0 && original[offset - 1] != '\n');
    FUZZ_FAIL_IF(std::memcmp(name, original.data() + offset, std::strlen(name)) != 0);
    names.emplace_back(name);
  }

  // Stored by copies.
  ClearWatchlist();
  for (const std::string& name : names) {
    FUZZ_FAIL_IF(!AddWatchlistName(name.c_str()));
  }
  FUZZ_FAIL_IF(WatchlistNameCount() != names.size());
  for (const std::string& name : names) {
    FUZZ_FAIL_IF(!IsNameWatchlisted(name.c_str()));
  }

  // Stored in place, as the refresh does with a downloaded text.
  ClearWatchlist();
  char* block = static_cast<char*>(PlatformAllocate(original.size()));
  FUZZ_FAIL_IF(block == nullptr);
  std::memcpy(block, original.data(), original.size());
  FUZZ_FAIL_IF(!TakeWatchlistText(block, original.size()));
  FUZZ_FAIL_IF(WatchlistNameCount() != names.size());
  for (const std::string& name : names) {
    FUZZ_FAIL_IF(!IsNameWatchlisted(name.c_str()));
  }
  ClearWatchlist();
  FUZZ_FAIL_IF(PlatformLiveHeapBlocks() != blocksBefore);
  return 0;
}
