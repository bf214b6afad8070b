// Counting lines and characters 64 bytes at a time.
#include "base/text_position.h"

#include <bit>

#include "base/byte_masks.h"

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
  // 64 bytes at a time while one more follows, to see an LF after a CR at the block's end.
  while (end - p > 64) {
    const ByteMasks m = MaskBytes(reinterpret_cast<const char*>(p));
    const uint64_t breaks = m.CarriageReturns | (m.LineFeeds & ~(m.CarriageReturns << 1));
    if (breaks == 0) {
      column_ += static_cast<uint64_t>(64 - std::popcount(m.Continuations));
      p += 64;
      continue;
    }
    lines_ += static_cast<uint64_t>(std::popcount(breaks));
    const int last = 63 - std::countl_zero(breaks);
    const uint64_t after = last == 63 ? 0 : ~uint64_t{0} << (last + 1);
    const uint64_t characters = ~(m.Continuations | m.LineFeeds | m.CarriageReturns) & after;
    column_ = static_cast<uint64_t>(std::popcount(characters));
    p += 64;
    // The LF of a CRLF that closes the block ends no line of its own.
    if ((m.CarriageReturns >> 63) != 0 && *p == '\n') ++p;
  }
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
