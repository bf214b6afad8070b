// SPDX-License-Identifier: Apache-2.0
#include "plugin/commands/decoder.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "base/unicode.h"

namespace tfd::commands {
namespace {

// ---------------------------------------------------------------------------------------------
// The indexes.

struct SingleByteIndex {
  std::string_view encoding;
  std::span<const char16_t, 129> high;  // the bytes 0x80 to 0xFF, then the literal's end
};

struct GB18030Range {
  uint32_t pointer;
  char32_t code_point;
};

#include "plugin/commands/encoding_index/big5.inc"
#include "plugin/commands/encoding_index/euc_kr.inc"
#include "plugin/commands/encoding_index/gb18030.inc"
#include "plugin/commands/encoding_index/jis0208.inc"
#include "plugin/commands/encoding_index/jis0212.inc"
#include "plugin/commands/encoding_index/single_byte.inc"

// The code point of `pointer` in an index; 0 when it has none.
template <size_t N>
char32_t lookUp(const char16_t (&index)[N], size_t pointer) {
  return pointer < N - 1 ? index[pointer] : 0;  // the last unit ends the literal
}

char32_t big5CodePoint(size_t pointer) {
  const char32_t c = lookUp(kIndexBig5, pointer);
  if (std::binary_search(std::begin(kIndexBig5Plane2), std::end(kIndexBig5Plane2), pointer)) {
    return 0x20000 + c;
  }
  return c;
}

// The four-byte codes of gb18030, numbered from 0; 0 for a number that stands for nothing.
char32_t gb18030RangesCodePoint(uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  const auto* after =
      std::upper_bound(std::begin(kIndexGB18030Ranges), std::end(kIndexGB18030Ranges), pointer,
                       [](uint32_t p, const GB18030Range& r) { return p < r.pointer; });
  const GB18030Range& range = *(after - 1);  // the first range starts at pointer 0
  return range.code_point + (pointer - range.pointer);
}

constexpr bool within(unsigned b, unsigned first, unsigned last) { return b >= first && b <= last; }

void append(std::string& out, char32_t c) { base::unicode::AppendUTF8(out, c); }

// Appends what an index gave; false (an error) when it gave nothing.
bool appendFound(std::string& out, char32_t c) {
  if (c == 0) return false;
  append(out, c);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The decoders.

// What every decoder here shares: the bytes go one at a time through `Self::Byte`, which returns
// false for an error; while `Self::Idle()` an ASCII byte stands for itself, so a run of them is
// copied whole. At the end of the input `Self::Finish()` says whether no sequence was left open.
template <typename Self>
class ByteDecoder : public Decoder {
 public:
  bool Decode(std::string_view in, bool last, std::string& out) final {
    if (failed_) return false;
    Self& self = static_cast<Self&>(*this);
    size_t i = 0;
    while (i < in.size()) {
      const auto b = static_cast<unsigned char>(in[i]);
      if (b < 0x80 && self.Idle()) {
        size_t end = i + 1;
        while (end < in.size() && static_cast<unsigned char>(in[end]) < 0x80) ++end;
        out.append(in.substr(i, end - i));
        i = end;
        continue;
      }
      if (!self.Byte(b, out)) return fail();
      ++i;
    }
    if (last && !self.Finish()) return fail();
    return true;
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  bool failed_ = false;
};

class PassThrough final : public Decoder {
 public:
  bool Decode(std::string_view in, bool, std::string& out) override {
    out.append(in);
    return true;
  }
};

class UserDefinedDecoder final : public ByteDecoder<UserDefinedDecoder> {
 public:
  static bool Idle() { return true; }
  static bool Byte(unsigned b, std::string& out) {
    append(out, b < 0x80 ? b : 0xF780 + b - 0x80);
    return true;
  }
  static bool Finish() { return true; }
};

class SingleByteDecoder final : public ByteDecoder<SingleByteDecoder> {
 public:
  explicit SingleByteDecoder(std::span<const char16_t, 129> high) : high_(high) {}

  static bool Idle() { return true; }
  bool Byte(unsigned b, std::string& out) const {
    const char16_t c = b < 0x80 ? char16_t(b) : high_[b - 0x80];
    if (c == 0) return false;
    append(out, c);
    return true;
  }
  static bool Finish() { return true; }

 private:
  std::span<const char16_t, 129> high_;
};

class UTF16Decoder final : public ByteDecoder<UTF16Decoder> {
 public:
  explicit UTF16Decoder(bool big_endian) : big_endian_(big_endian) {}

  static bool Idle() { return false; }
  bool Byte(unsigned b, std::string& out) {
    if (!have_byte_) {
      byte_ = b;
      have_byte_ = true;
      return true;
    }
    have_byte_ = false;
    const char32_t unit = big_endian_ ? (byte_ << 8 | b) : (b << 8 | byte_);
    if (high_ != 0) {
      const char32_t high = high_;
      high_ = 0;
      if (!within(unit, 0xDC00, 0xDFFF)) return false;  // a high surrogate without its pair
      append(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      return true;
    }
    if (within(unit, 0xD800, 0xDBFF)) {
      high_ = unit;
      return true;
    }
    if (within(unit, 0xDC00, 0xDFFF)) return false;
    append(out, unit);
    return true;
  }
  bool Finish() const { return !have_byte_ && high_ == 0; }

 private:
  bool big_endian_;
  bool have_byte_ = false;
  unsigned byte_ = 0;
  char32_t high_ = 0;
};

// The decoders of a lead byte and the byte after it.
template <typename Self>
class LeadDecoder : public ByteDecoder<Self> {
 public:
  bool Idle() const { return lead_ == 0; }
  bool Finish() const { return lead_ == 0; }

 protected:
  // A byte with no lead byte before it, in an encoding whose lead bytes are [first, last]: ASCII
  // stands for itself.
  bool start(unsigned b, unsigned first, unsigned last, std::string& out) {
    if (b < 0x80) {
      append(out, b);
      return true;
    }
    if (!within(b, first, last)) return false;
    lead_ = b;
    return true;
  }

  // The lead byte, for the byte after it to end its code.
  unsigned takeLead() {
    const unsigned lead = lead_;
    lead_ = 0;
    return lead;
  }

  unsigned lead_ = 0;
};

class Big5Decoder final : public LeadDecoder<Big5Decoder> {
 public:
  bool Byte(unsigned b, std::string& out) {
    if (lead_ == 0) return start(b, 0x81, 0xFE, out);
    const unsigned lead = takeLead();
    if (!within(b, 0x40, 0x7E) && !within(b, 0xA1, 0xFE)) return false;
    const size_t pointer = (lead - 0x81) * 157 + (b - (b < 0x7F ? 0x40 : 0x62));
    // Four codes stand for a letter and a combining mark.
    switch (pointer) {
      case 1133:
        return appendPair(0xCA, 0x304, out);
      case 1135:
        return appendPair(0xCA, 0x30C, out);
      case 1164:
        return appendPair(0xEA, 0x304, out);
      case 1166:
        return appendPair(0xEA, 0x30C, out);
      default:
        break;
    }
    return appendFound(out, big5CodePoint(pointer));
  }

 private:
  static bool appendPair(char32_t first, char32_t second, std::string& out) {
    append(out, first);
    append(out, second);
    return true;
  }
};

class EUCJPDecoder final : public LeadDecoder<EUCJPDecoder> {
 public:
  bool Byte(unsigned b, std::string& out) {
    if (lead_ == 0x8E && within(b, 0xA1, 0xDF)) {  // half-width katakana
      lead_ = 0;
      append(out, 0xFF61 - 0xA1 + b);
      return true;
    }
    if (lead_ == 0x8F && within(b, 0xA1, 0xFE)) {  // JIS X 0212 in three bytes
      jis0212_ = true;
      lead_ = b;
      return true;
    }
    if (lead_ != 0) {
      const unsigned lead = takeLead();
      const bool jis0212 = jis0212_;
      jis0212_ = false;
      if (!within(lead, 0xA1, 0xFE) || !within(b, 0xA1, 0xFE)) return false;
      const size_t pointer = (lead - 0xA1) * 94 + b - 0xA1;
      return appendFound(out,
                         jis0212 ? lookUp(kIndexJIS0212, pointer) : lookUp(kIndexJIS0208, pointer));
    }
    return start(b, 0x8E, 0x8F, out) || start(b, 0xA1, 0xFE, out);
  }

 private:
  bool jis0212_ = false;
};

class ShiftJISDecoder final : public LeadDecoder<ShiftJISDecoder> {
 public:
  bool Byte(unsigned b, std::string& out) {
    if (lead_ == 0) {
      if (b <= 0x80) {
        append(out, b);
      } else if (within(b, 0xA1, 0xDF)) {
        append(out, 0xFF61 - 0xA1 + b);
      } else if (within(b, 0x81, 0x9F) || within(b, 0xE0, 0xFC)) {
        lead_ = b;
      } else {
        return false;
      }
      return true;
    }
    const unsigned lead = takeLead();
    if (!within(b, 0x40, 0x7E) && !within(b, 0x80, 0xFC)) return false;
    const unsigned pointer =
        (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + b - (b < 0x7F ? 0x40 : 0x41);
    if (within(pointer, 8836, 10715)) {  // the user-defined area
      append(out, 0xE000 - 8836 + pointer);
      return true;
    }
    return appendFound(out, lookUp(kIndexJIS0208, pointer));
  }
};

class EUCKRDecoder final : public LeadDecoder<EUCKRDecoder> {
 public:
  bool Byte(unsigned b, std::string& out) {
    if (lead_ == 0) return start(b, 0x81, 0xFE, out);
    const unsigned lead = takeLead();
    if (!within(b, 0x41, 0xFE)) return false;
    return appendFound(out, lookUp(kIndexEUCKR, (lead - 0x81) * 190 + (b - 0x41)));
  }
};

// gb18030, and GBK, which decodes the same: two-byte codes, and four-byte ones whose second and
// fourth bytes are digits.
class GB18030Decoder final : public ByteDecoder<GB18030Decoder> {
 public:
  bool Idle() const { return first_ == 0; }
  bool Finish() const { return first_ == 0 && second_ == 0 && third_ == 0; }

  bool Byte(unsigned b, std::string& out) {
    if (third_ != 0) {
      if (!within(b, 0x30, 0x39)) return false;
      const uint32_t pointer =
          (first_ - 0x81) * 12600 + (second_ - 0x30) * 1260 + (third_ - 0x81) * 10 + (b - 0x30);
      first_ = second_ = third_ = 0;
      return appendFound(out, gb18030RangesCodePoint(pointer));
    }
    if (second_ != 0) {
      if (!within(b, 0x81, 0xFE)) return false;
      third_ = b;
      return true;
    }
    if (first_ != 0) {
      if (within(b, 0x30, 0x39)) {
        second_ = b;
        return true;
      }
      const unsigned lead = first_;
      first_ = 0;
      if (!within(b, 0x40, 0x7E) && !within(b, 0x80, 0xFE)) return false;
      return appendFound(out,
                         lookUp(kIndexGB18030, (lead - 0x81) * 190 + b - (b < 0x7F ? 0x40 : 0x41)));
    }
    if (b < 0x80) {
      append(out, b);
    } else if (b == 0x80) {
      append(out, 0x20AC);  // EURO SIGN
    } else if (b != 0xFF) {
      first_ = b;
    } else {
      return false;
    }
    return true;
  }

 private:
  unsigned first_ = 0;
  unsigned second_ = 0;
  unsigned third_ = 0;
};

// ISO-2022-JP: escape sequences switch between ASCII, JIS X 0201 Roman, half-width katakana and
// JIS X 0208. Two escape sequences with nothing between them are an error, as is a sequence that
// is not one of these.
class ISO2022JPDecoder final : public ByteDecoder<ISO2022JPDecoder> {
 public:
  static bool Idle() { return false; }
  bool Finish() const {
    return state_ != State::kTrailByte && state_ != State::kEscapeStart && state_ != State::kEscape;
  }

  bool Byte(unsigned b, std::string& out) {
    if (b == 0x1B && state_ != State::kEscapeStart && state_ != State::kEscape) {
      if (state_ == State::kTrailByte) return false;
      state_ = State::kEscapeStart;
      return true;
    }
    switch (state_) {
      case State::kASCII:
      case State::kRoman:
        output_flag_ = false;
        if (b > 0x7F || b == 0x0E || b == 0x0F) return false;
        if (state_ == State::kRoman && b == 0x5C) {
          append(out, 0xA5);  // YEN SIGN
        } else if (state_ == State::kRoman && b == 0x7E) {
          append(out, 0x203E);  // OVERLINE
        } else {
          append(out, b);
        }
        return true;
      case State::kKatakana:
        output_flag_ = false;
        if (!within(b, 0x21, 0x5F)) return false;
        append(out, 0xFF61 - 0x21 + b);
        return true;
      case State::kLeadByte:
        output_flag_ = false;
        if (!within(b, 0x21, 0x7E)) return false;
        lead_ = b;
        state_ = State::kTrailByte;
        return true;
      case State::kTrailByte: {
        state_ = State::kLeadByte;
        if (!within(b, 0x21, 0x7E)) return false;
        return appendFound(out, lookUp(kIndexJIS0208, (lead_ - 0x21) * 94 + b - 0x21));
      }
      case State::kEscapeStart:
        if (b != 0x24 && b != 0x28) return false;
        lead_ = b;
        state_ = State::kEscape;
        return true;
      case State::kEscape:
        return escape(b);
    }
    return false;
  }

 private:
  enum class State : uint8_t {
    kASCII,
    kRoman,
    kKatakana,
    kLeadByte,
    kTrailByte,
    kEscapeStart,
    kEscape
  };

  bool escape(unsigned b) {
    State next;
    if (lead_ == 0x28 && b == 0x42) {
      next = State::kASCII;
    } else if (lead_ == 0x28 && b == 0x4A) {
      next = State::kRoman;
    } else if (lead_ == 0x28 && b == 0x49) {
      next = State::kKatakana;
    } else if (lead_ == 0x24 && (b == 0x40 || b == 0x42)) {
      next = State::kLeadByte;
    } else {
      return false;
    }
    state_ = next;
    const bool followed_output = !output_flag_;
    output_flag_ = true;
    return followed_output;
  }

  State state_ = State::kASCII;
  unsigned lead_ = 0;
  bool output_flag_ = false;  // set by an escape sequence, cleared by what follows it
};

}  // namespace

std::unique_ptr<Decoder> MakeDecoder(std::string_view encoding) {
  if (encoding == "utf-8") return std::make_unique<PassThrough>();
  if (encoding == "utf-16le") return std::make_unique<UTF16Decoder>(/*big_endian=*/false);
  if (encoding == "utf-16be") return std::make_unique<UTF16Decoder>(/*big_endian=*/true);
  if (encoding == "x-user-defined") return std::make_unique<UserDefinedDecoder>();
  // ISO-8859-8-I differs from ISO-8859-8 in the direction of its text alone.
  const std::string_view single = encoding == "iso-8859-8-i" ? "iso-8859-8" : encoding;
  for (const SingleByteIndex& index : kSingleByteIndexes) {
    if (index.encoding == single) return std::make_unique<SingleByteDecoder>(index.high);
  }
  if (encoding == "gbk" || encoding == "gb18030") return std::make_unique<GB18030Decoder>();
  if (encoding == "big5") return std::make_unique<Big5Decoder>();
  if (encoding == "euc-jp") return std::make_unique<EUCJPDecoder>();
  if (encoding == "iso-2022-jp") return std::make_unique<ISO2022JPDecoder>();
  if (encoding == "shift_jis") return std::make_unique<ShiftJISDecoder>();
  if (encoding == "euc-kr") return std::make_unique<EUCKRDecoder>();
  return nullptr;  // "replacement": its decoder yields an error alone, never a document
}

}  // namespace tfd::commands
