// Splitting of the watchlist text into names: the one split that the refresh uses, and
// that a tool runs on a text to learn the names the refresh would store.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "watchlist/sse2.h"

// Splits the text at line feeds, in place, and hands every name in order to
// take(char* name, size_t length), which gives false to stop the split: the line feed
// after a name becomes its NUL. Runs of line feeds give no name, and the first NUL ends
// the text. size counts the bytes at text that may be read, the last of them a NUL (a
// downloaded body's count + 1) or a line feed (a range of whole lines, as the background
// build's filling splits a body as it arrives). Gives false when take stopped the split.
//
// A template, so that the work done per name is compiled into the caller's loop: with SSE2 the
// loop finds the line feeds and NULs of a word's worth of bytes (64, or 32 in a 32-bit
// build) in two compares per 16 and goes from one line feed to the next by their bits, so
// the split costs little more than one read of the text.
// Kept: only a line feed separates and nothing is trimmed, so a CR, spaces and a byte-order
// mark stay part of a name; published lists are read so, and watchlist-check warns of
// each; pinned by Bodies/ListFormat.GivesTheNamesOfTheText.
template <typename Take>
bool SplitNames(char* text, size_t size, Take take);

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
// A mask of one bit per byte of a step of the split: as wide as the machine's word, so that
// 32-bit builds go word by word too.
typedef uintptr_t StepBits;
const size_t StepBytes = 8 * sizeof(StepBits);

// The bits of the StepBytes at bytes where a line feed stands; *nuls gets those of NULs.
inline StepBits LineFeedBits(const char* bytes, StepBits* nuls) {
  const __m128i lineFeeds = _mm_set1_epi8('\n');
  const __m128i zeros = _mm_setzero_si128();
  StepBits bits = 0;
  StepBits zeroBits = 0;
  for (size_t part = 0; part < StepBytes / 16; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const uint32_t feeds =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lineFeeds)));
    const uint32_t ends = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zeros)));
    bits |= static_cast<StepBits>(feeds) << (16 * part);
    zeroBits |= static_cast<StepBits>(ends) << (16 * part);
  }
  *nuls = zeroBits;
  return bits;
}

inline size_t LowestBit(StepBits bits) { return static_cast<size_t>(std::countr_zero(bits)); }
#endif

}  // namespace split_names_detail

template <typename Take>
bool SplitNames(char* text, size_t size, Take take) {
  using split_names_detail::EndPiece;
  char* const limit = text + size;
  char* start = text;
  char* cursor = text;
#if defined(WATCHLIST_HAVE_SSE2)
  using split_names_detail::StepBits;
  using split_names_detail::StepBytes;
  for (; static_cast<size_t>(limit - cursor) >= StepBytes; cursor += StepBytes) {
    StepBits nuls = 0;
    StepBits bits = split_names_detail::LineFeedBits(cursor, &nuls);
    if (nuls != 0) {
      // The text ends in this step: only the line feeds before its NUL count.
      const size_t end = split_names_detail::LowestBit(nuls);
      bits &= (StepBits{1} << end) - 1;
      for (; bits != 0; bits &= bits - 1) {
        if (!EndPiece(&start, cursor + split_names_detail::LowestBit(bits), take)) return false;
      }
      cursor += end;
      return start >= cursor || take(start, static_cast<size_t>(cursor - start));
    }
    for (; bits != 0; bits &= bits - 1) {
      if (!EndPiece(&start, cursor + split_names_detail::LowestBit(bits), take)) return false;
    }
  }
#endif
  for (; cursor < limit && *cursor != '\0'; ++cursor) {
    if (*cursor == '\n' && !EndPiece(&start, cursor, take)) return false;
  }
  // The last name needs no line feed: the text's NUL ends it.
  return start >= cursor || take(start, static_cast<size_t>(cursor - start));
}
