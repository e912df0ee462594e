// Whether the split and the lookup may use SSE2, and the mark of the functions that do.
// Every x86 processor of the last twenty years has it, so the 32-bit builds use it too,
// through a function attribute rather than a build option: each file then compiles the
// same code whatever its flags, and nothing else of the build changes.
#pragma once

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define WATCHLIST_HAVE_SSE2 1
#define WATCHLIST_SSE2 __attribute__((target("sse2")))
#include <emmintrin.h>
#endif
