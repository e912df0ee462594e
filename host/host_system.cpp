// System services of the command line, for POSIX and for Windows.
#include "host/host_system.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <cstdio>
#else
#include <time.h>
#include <unistd.h>

#include <cerrno>
#endif

#if defined(_WIN32)

// Answers three questions of the command line with system calls, one set of functions for Windows
// and one for POSIX under the same signatures. Both ways of finding the executable's directory cut
// the full path after its last separator, so a file name can be appended directly, and give an
// empty string on failure.
std::string ExecutableDirectory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  std::string full(path, length);
  size_t separator = full.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : full.substr(0, separator + 1);
}

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

#else

std::string ExecutableDirectory() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink writes no terminator and cuts silently, so a completely filled buffer counts as
  // failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return std::string();
  std::string full(path, static_cast<size_t>(length));
  size_t separator = full.rfind('/');
  return separator == std::string::npos ? std::string() : full.substr(0, separator + 1);
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

// A signal does not cut the sleep short.
void SleepMilliseconds(uint32_t milliseconds) {
  timespec remaining;
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // 1500 ms becomes 1 s and 500000000 ns.
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // On an interruption nanosleep stores the unslept time back, so the loop resumes with just the
  // rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

#endif
