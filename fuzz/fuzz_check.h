// A fuzz target's checks. A broken one names itself on standard error before the abort that
// libFuzzer or the replay driver reports, so a failing input tells which rule it broke.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzCheckFailed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_FAIL(what) FuzzCheckFailed(__FILE__, __LINE__, what)
#define FUZZ_FAIL_IF(condition)                                     \
  do {                                                              \
    if (condition) FuzzCheckFailed(__FILE__, __LINE__, #condition); \
  } while (false)
