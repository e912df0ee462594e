// Whether the split and the lookup use SSE2: WATCHLIST_HAVE_SSE2, and <emmintrin.h>, on
// every x86 build. Every x86 processor of the last twenty years has it, and every x86 build
// compiles all its code for it (cmake/sse2.cmake), so no function needs a mark or an
// attribute to use it; an x86 build without it stops here rather than running the
// portable loops.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#if !defined(__SSE2__)
#error "x86 builds compile for SSE2 (-msse2, as cmake/sse2.cmake sets)"
#endif
#define WATCHLIST_HAVE_SSE2 1
#include <emmintrin.h>
#endif
