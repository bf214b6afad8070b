// SPDX-License-Identifier: Apache-2.0
// Counting lines and characters 64 bytes at a time.
#include "base/text_position.h"

#include <bit>

#include "base/byte_masks.h"

namespace base {
namespace {

constexpr bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One block of 64 bytes from its masks (bit i for byte i): the lines it ends and the column
// after it. False when its last byte is a CR, which the byte-wise steps take.
__attribute__((always_inline)) inline bool block(uint64_t lf, uint64_t cr, uint64_t continuations,
                                                 uint64_t& lines, uint64_t& column) {
  if ((cr >> 63) != 0) return false;
  const uint64_t breaks = cr | (lf & ~(cr << 1));  // the LF of a CRLF ends no line of its own
  if (breaks == 0) {
    column += static_cast<uint64_t>(64 - std::popcount(continuations));
    return true;
  }
  lines += static_cast<uint64_t>(std::popcount(breaks));
  const int last = 63 - std::countl_zero(breaks);
  const uint64_t after = last == 63 ? 0 : ~uint64_t{0} << (last + 1);
  column = static_cast<uint64_t>(std::popcount(~(continuations | lf | cr) & after));
  return true;
}

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
// As many whole blocks from p on as there are; the bytes they took.
size_t blocksSSE2(const char* p, const char* end, uint64_t& lines, uint64_t& column) {
  using namespace masks;
  const char* const from = p;
  for (; end - p >= 64; p += 64) {
    if (!block(EqualSSE2(p, '\n'), EqualSSE2(p, '\r'), BelowSSE2(p, '\xC0'), lines, column)) break;
  }
  return static_cast<size_t>(p - from);
}

__attribute__((target("avx2"))) size_t blocksAVX2(const char* p, const char* end, uint64_t& lines,
                                                  uint64_t& column) {
  using namespace masks;
  const char* const from = p;
  for (; end - p >= 64; p += 64) {
    if (!block(EqualAVX2(p, '\n'), EqualAVX2(p, '\r'), BelowAVX2(p, '\xC0'), lines, column)) break;
  }
  return static_cast<size_t>(p - from);
}

size_t wholeBlocks(const unsigned char* p, const unsigned char* end, uint64_t& lines,
                   uint64_t& column) {
  const auto* from = reinterpret_cast<const char*>(p);
  const auto* to = reinterpret_cast<const char*>(end);
  return masks::HaveAVX2() ? blocksAVX2(from, to, lines, column)
                           : blocksSSE2(from, to, lines, column);
}
#else
size_t wholeBlocks(const unsigned char*, const unsigned char*, uint64_t&, uint64_t&) { return 0; }
#endif

}  // namespace

void TextPosition::Advance(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  // A CR that ended the last piece already counted the line an LF here would end.
  if (after_cr_ && p < end) {
    if (*p == '\n') ++p;
    after_cr_ = false;
  }
  for (;;) {
    p += wholeBlocks(p, end, lines_, column_);
    // A block that ends with a CR, and the bytes after the last block, byte by byte.
    const unsigned char* const stop = end - p > 64 ? p + 64 : end;
    for (; p < stop; ++p) {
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
    if (p >= end) return;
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

TextPosition::Place TextPosition::Join(Place later, bool later_starts_with_lf) const {
  if (after_cr_ && later_starts_with_lf && later.Line > 1) --later.Line;
  if (later.Line == 1) return {lines_ + 1, column_ + later.Column};
  return {lines_ + later.Line, later.Column};
}

void TextPosition::Append(const TextPosition& later, bool later_starts_with_lf) {
  const bool crlf = after_cr_ && later_starts_with_lf;
  // After a CR the column is 0, so the LF's own line adds nothing to it.
  column_ = later.lines_ == 0 ? column_ + later.column_ : later.column_;
  lines_ += later.lines_ - (crlf ? 1 : 0);
  if (later.lines_ != 0 || later.column_ != 0) after_cr_ = later.after_cr_;
}

}  // namespace base
