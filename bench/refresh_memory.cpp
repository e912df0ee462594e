// Memory over many refreshes of the same list: the process's resident memory after 10
// refreshes and after 1000 (or as many as asked), in-process, from the given location.
// Prints one line of name=value pairs; the module's messages are kept off the console.
//
//   refresh_memory LOCATION [REFRESHES]      (LOCATION as WATCHLIST_URL: host:port/path)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <psapi.h>  // after windows.h, whose types it uses
#endif

#include "platform/platform.h"
#include "tests/common/console_output.h"
#include "watchlist/console.h"
#include "watchlist/watchlist.h"

namespace {

// Resident bytes of this process now.
size_t ResidentBytes(void) {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
#else
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kilobytes = std::strtoul(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kilobytes * 1024;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: refresh_memory LOCATION [REFRESHES]\n");
    return 2;
  }
  SetWatchlistLocation(argv[1]);
  const int refreshes = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::string messages;
  DirectWatchlistConsoleTo(AppendConsoleText, &messages);
  if (PlatformStartNetwork() != 0) {
    std::fprintf(stderr, "refresh_memory: the network did not start\n");
    return 1;
  }
  size_t afterTen = 0;
  for (int refresh = 1; refresh <= refreshes; ++refresh) {
    UpdateWatchlist();
    if (messages.find("updated") == std::string::npos) {
      std::fprintf(stderr, "refresh_memory: refresh %d failed\n", refresh);
      return 1;
    }
    messages.clear();
    if (refresh == 10) afterTen = ResidentBytes();
  }
  std::printf("refreshes=%d names=%u resident_after_10=%zu resident_after_last=%zu\n", refreshes,
              WatchlistNameCount(), afterTen, ResidentBytes());
  ClearWatchlist();
  return 0;
}
