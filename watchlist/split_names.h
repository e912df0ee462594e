// Splitting of the watchlist text into names: the one split that the refresh uses, and
// that a tool runs on a text to learn the names the refresh would store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "watchlist/sse2.h"

// Splits the NUL-terminated text at line feeds, in place, and hands every name in order
// to take(char* name, size_t length), which gives false to stop the split: the line feed
// after a name becomes its NUL. Runs of line feeds give no name, and the first NUL ends
// the text. Gives false when take stopped the split.
//
// A template, so that the work done per name is compiled into the loop: with SSE2 the
// loop finds the line feeds of 64 bytes in four compares and goes from one to the next by
// their bits, and the split costs little more than a read of the text.
template <typename Take>
bool SplitNames(char* text, Take take);

namespace split_names_detail {

// Ends the piece that runs from *start to end, where a line feed or the text's NUL
// stands, and hands it over unless it is empty. The next piece starts after end.
template <typename Take>
inline bool EndPiece(char** start, char* end, Take& take) {
  char* name = *start;
  *start = end + 1;
  if (end == name) return true;
  *end = '\0';
  return take(name, static_cast<size_t>(end - name));
}

#if defined(WATCHLIST_HAVE_SSE2)
// One bit per byte of the 64 at bytes: set where a line feed stands.
WATCHLIST_SSE2 inline uint64_t LineFeedBits(const char* bytes) {
  const __m128i lineFeeds = _mm_set1_epi8('\n');
  uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lineFeeds)));
    bits |= static_cast<uint64_t>(mask) << (16 * part);
  }
  return bits;
}
#endif

}  // namespace split_names_detail

template <typename Take>
bool SplitNames(char* text, Take take) {
  using split_names_detail::EndPiece;
  // Found once, so that every read below stays inside the text.
  char* const end = text + std::strlen(text);
  char* start = text;
  char* cursor = text;
#if defined(WATCHLIST_HAVE_SSE2)
  for (; end - cursor >= 64; cursor += 64) {
    for (uint64_t bits = split_names_detail::LineFeedBits(cursor); bits != 0; bits &= bits - 1) {
      if (!EndPiece(&start, cursor + __builtin_ctzll(bits), take)) return false;
    }
  }
#endif
  for (;;) {
    char* lineFeed = static_cast<char*>(std::memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    if (lineFeed == nullptr) break;
    if (!EndPiece(&start, lineFeed, take)) return false;
    cursor = lineFeed + 1;
  }
  // The last name needs no line feed: the text's NUL ends it.
  return start >= end || take(start, static_cast<size_t>(end - start));
}
