// Open handles on Windows: the open entries of this process's own handle table, found by
// asking the system about each handle value in turn.
//
// GetProcessHandleCount would be the plain way, but Wine answers it with 0 always. The
// system's table of every process's handles (NtQuerySystemInformation, class 16) is no
// way either: it grows with every other program of the Wine server, and Wine 8's server
// crashes when it is read while other programs start, ending every program of the prefix
// with status 0 (a suite beside this one, or a release beside a test run, starts dozens).
// The question about one handle stays inside this process's own table.
#include <windows.h>

#include "tests/pressure/open_handles.h"

namespace {

// Handle values are multiples of four from four. The system gives a new handle the lowest
// free entry (Wine) or the one freed last (Windows), so the open ones lie at the bottom
// of the table: past the highest one found, the scan goes as far again and
// FreeEntriesPastHighest entries more before it concludes that none is left.
const ULONG_PTR HandleStep = 4;
const ULONG_PTR FreeEntriesPastHighest = 256;

bool IsOpenHandle(ULONG_PTR entry) {
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(entry * HandleStep), &flags) != 0;
}

}  // namespace

long OpenHandleCount() {
  long count = 0;
  ULONG_PTR highest = 0;
  for (ULONG_PTR entry = 1; entry <= 2 * highest + FreeEntriesPastHighest; ++entry) {
    if (!IsOpenHandle(entry)) continue;
    ++count;
    highest = entry;
  }
  return count;
}
