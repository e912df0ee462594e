// Fuzz target: any downloaded list text split into names and stored; every name of the
// text must then be found, and clearing must give back every block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform_seam.h"
#include "watchlist/split_names.h"
#include "watchlist/watchlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char> original = text;
  const int32_t blocksBefore = PlatformLiveHeapBlocks();

  ClearWatchlist();
  std::vector<const char*> names;
  char* context = nullptr;
  for (char* name = TakeNextName(text.data(), &context); name != nullptr;
       name = TakeNextName(nullptr, &context)) {
    if (name[0] == '\0' || std::strchr(name, '\n') != nullptr) std::abort();
    if (!AddWatchlistName(name)) std::abort();
    names.push_back(name);
  }
  if (WatchlistNameCount() != names.size()) std::abort();
  for (const char* name : names) {
    if (!IsNameWatchlisted(name)) std::abort();
  }
  // Every piece is a run of the original text between line feeds.
  for (const char* name : names) {
    const size_t offset = static_cast<size_t>(name - text.data());
    if (offset > 0 && original[offset - 1] != '\n') std::abort();
    if (std::memcmp(name, original.data() + offset, std::strlen(name)) != 0) std::abort();
  }
  ClearWatchlist();
  if (PlatformLiveHeapBlocks() != blocksBefore) std::abort();
  return 0;
}
