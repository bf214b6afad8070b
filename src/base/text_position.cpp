// Counting lines and characters 16 bytes at a time.
#include "base/text_position.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {
namespace {

constexpr bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

void TextPosition::Advance(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  // A CR that ended the last piece already counted the line an LF here would end.
  if (after_cr_ && p < end && *p == '\n') ++p;
  after_cr_ = false;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  // Continuation bytes 0x80..0xBF are, read as signed, the ones below -64.
  const __m128i continuation_limit = _mm_set1_epi8(static_cast<char>(0xC0));
  while (end - p >= 17) {  // one byte more, to see an LF after a CR at the block's end
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)));
    const auto starts = 0xFFFFU ^ static_cast<unsigned>(_mm_movemask_epi8(
                                      _mm_cmplt_epi8(block, continuation_limit)));
    // An LF right after a CR ends no line of its own.
    const unsigned next_is_lf = (lfs >> 1) | (p[16] == '\n' ? 0x8000U : 0U);
    const unsigned breaks = crs | (lfs & ~(crs << 1));
    if (breaks == 0) {
      column_ += static_cast<unsigned>(std::popcount(starts));
    } else {
      lines_ += static_cast<unsigned>(std::popcount(breaks));
      const int last = 31 - std::countl_zero(breaks);
      column_ = static_cast<unsigned>(std::popcount((starts & ~(lfs | crs)) >> (last + 1)));
      if ((crs & next_is_lf & 0x8000U) != 0) {
        p += 17;  // the LF of a CRLF that closes the block
        continue;
      }
    }
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r') {
      ++lines_;
      column_ = 0;
      if (p + 1 == end) {
        after_cr_ = true;
      } else if (p[1] == '\n') {
        ++p;
      }
    } else if (*p == '\n') {
      ++lines_;
      column_ = 0;
    } else if (!isContinuation(*p)) {
      ++column_;
    }
  }
}

TextPosition::Place TextPosition::At(std::string_view bytes, size_t offset) const {
  TextPosition before = *this;
  before.Advance(bytes.substr(0, offset));
  Place place = before.End();
  // The place of a continuation byte is that of its character.
  if (offset < bytes.size() && place.Column > 1 &&
      isContinuation(static_cast<unsigned char>(bytes[offset]))) {
    --place.Column;
  }
  return place;
}

TextPosition::Place TextPosition::Join(Place later) const {
  if (later.Line == 1) return {lines_ + 1, column_ + later.Column};
  return {lines_ + later.Line, later.Column};
}

}  // namespace base
