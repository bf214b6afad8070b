#include "plugin/commands/decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/unicode.h"

namespace tfd::commands {
namespace {

// ---------------------------------------------------------------------------------------------
// The tables.

// A character that a converter holds back, a mark that may follow it, and the one character the
// two make together.
struct Composition {
  char16_t held;
  char16_t mark;
  char16_t together;
};

// The second bytes [first, last] that follow one first byte, their characters from `start` on in
// the pool. first > last: no code starts with that byte.
struct Row {
  uint8_t first;
  uint8_t last;
  uint16_t start;
};

// A code whose character lies outside the BMP, or that stands for two characters.
struct Wide {
  uint16_t code;  // first byte << 8 | second byte
  char32_t first;
  char32_t second;  // 0: none
};

struct DoubleByte {
  uint8_t lead_first;
  uint8_t lead_last;
  const Row* rows;  // one per first byte from lead_first to lead_last
  const char16_t* pool;
  std::span<const Wide> wide;  // marked 0xFFFF in the pool
};

// Four-byte codes of GB18030 numbered in order, [first, last] standing for the characters from
// `start` on.
struct FourByteRange {
  uint32_t first;
  uint32_t last;
  char32_t start;
};

#include "plugin/commands/decoder_tables.inc"

// ---------------------------------------------------------------------------------------------
// Helpers.

constexpr char32_t kReplacementChar = 0xFFFD;

unsigned byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Appends the run of ASCII bytes at `i` (at least one) and returns its length.
size_t appendASCII(std::string_view in, size_t i, std::string& out) {
  size_t end = i + 1;
  while (end < in.size() && byteAt(in, end) < 0x80) ++end;
  out.append(in.substr(i, end - i));
  return end - i;
}

// Appends the characters of the code (lead, trail) in `table`; false when it has none.
bool appendCode(const DoubleByte& table, unsigned lead, unsigned trail, std::string& out) {
  if (lead < table.lead_first || lead > table.lead_last) return false;
  const Row& row = table.rows[lead - table.lead_first];
  if (trail < row.first || trail > row.last) return false;
  const char16_t c = table.pool[row.start + trail - row.first];
  if (c == 0) return false;
  if (c != 0xFFFF) {
    base::unicode::AppendUTF8(out, c);
    return true;
  }
  const auto code = static_cast<uint16_t>(lead << 8 | trail);
  const auto wide = std::lower_bound(table.wide.begin(), table.wide.end(), code,
                                     [](const Wide& w, uint16_t v) { return w.code < v; });
  if (wide == table.wide.end() || wide->code != code) return false;
  base::unicode::AppendUTF8(out, wide->first);
  if (wide->second != 0) base::unicode::AppendUTF8(out, wide->second);
  return true;
}

// A decoder that reads sequences of several bytes: `Step` reads the sequence at `i` and returns
// the bytes it took, or 0 when the end of the piece cuts it. The bytes of a cut sequence wait
// for the next piece; at the end of the input the first of them stands for U+FFFD.
template <typename Self>
class SequenceDecoder : public Decoder {
 public:
  void Decode(std::string_view in, bool last, std::string& out) final {
    std::string joined;
    std::string_view data = in;
    if (!pending_.empty()) {
      joined = pending_;
      joined.append(in);
      data = joined;
    }
    size_t i = 0;
    while (i < data.size()) {
      const size_t used = static_cast<Self*>(this)->Step(data, i, last, out);
      if (used == 0) break;
      i += used;
    }
    pending_.assign(data.substr(i));
  }

 protected:
  // What a sequence of `need` bytes at `i` comes to when fewer bytes are left: wait for more, or
  // at the end a U+FFFD for its first byte.
  static size_t cut(bool last, std::string& out) {
    if (!last) return 0;
    base::unicode::AppendUTF8(out, kReplacementChar);
    return 1;
  }

  static size_t replace(std::string& out) {
    base::unicode::AppendUTF8(out, kReplacementChar);
    return 1;
  }

 private:
  std::string pending_;
};

// ---------------------------------------------------------------------------------------------
// The decoders.

class PassThrough final : public Decoder {
 public:
  void Decode(std::string_view in, bool, std::string& out) override { out.append(in); }
};

class UserDefinedDecoder final : public Decoder {
 public:
  void Decode(std::string_view in, bool, std::string& out) override {
    for (char c : in) {
      const auto b = static_cast<unsigned char>(c);
      base::unicode::AppendUTF8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80);
    }
  }
};

class UTF16Decoder final : public Decoder {
 public:
  explicit UTF16Decoder(bool big_endian) : big_endian_(big_endian) {}

  void Decode(std::string_view in, bool last, std::string& out) override {
    for (char c : in) {
      if (!have_byte_) {
        byte_ = static_cast<unsigned char>(c);
        have_byte_ = true;
        continue;
      }
      have_byte_ = false;
      const auto second = static_cast<unsigned char>(c);
      unit(big_endian_ ? char16_t(byte_ << 8 | second) : char16_t(second << 8 | byte_), out);
    }
    if (last) {
      if (have_byte_ || high_ != 0) base::unicode::AppendUTF8(out, kReplacementChar);
      have_byte_ = false;
      high_ = 0;
    }
  }

 private:
  void unit(char16_t u, std::string& out) {
    if (high_ != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        base::unicode::AppendUTF8(out, 0x10000 + ((char32_t{high_} - 0xD800) << 10) + (u - 0xDC00));
        high_ = 0;
        return;
      }
      base::unicode::AppendUTF8(out, kReplacementChar);  // a high surrogate without its pair
      high_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_ = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      base::unicode::AppendUTF8(out, kReplacementChar);
    } else {
      base::unicode::AppendUTF8(out, u);
    }
  }

  bool big_endian_;
  bool have_byte_ = false;
  unsigned char byte_ = 0;
  char16_t high_ = 0;
};

using HighHalf = std::span<const char16_t, 128>;

// The part of a step that the multi-byte encodings share: a run of ASCII, or one byte of the
// upper half that stands for a character by itself. Returns 0 when the byte starts a longer code.
size_t appendSingle(std::string_view in, size_t i, HighHalf high, std::string& out) {
  const unsigned b = byteAt(in, i);
  if (b < 0x80) return appendASCII(in, i, out);
  if (const char16_t c = high[b - 0x80]; c != 0) {
    base::unicode::AppendUTF8(out, c);
    return 1;
  }
  return 0;
}

class SingleByteDecoder final : public Decoder {
 public:
  explicit SingleByteDecoder(HighHalf high) : high_(high) {}

  void Decode(std::string_view in, bool, std::string& out) override {
    size_t i = 0;
    while (i < in.size()) {
      const unsigned b = byteAt(in, i);
      if (b < 0x80) {
        i += appendASCII(in, i, out);
        continue;
      }
      const char16_t c = high_[b - 0x80];
      base::unicode::AppendUTF8(out, c != 0 ? char32_t{c} : kReplacementChar);
      ++i;
    }
  }

 private:
  HighHalf high_;
};

// A single-byte encoding whose converter holds a letter back until it knows whether a mark
// follows that makes one character with it (CP1255 and CP1258). A byte the encoding leaves
// undefined does not end the wait: its U+FFFD comes out before the letter held back.
class ComposingDecoder final : public Decoder {
 public:
  ComposingDecoder(HighHalf high, std::span<const char16_t> held,
                   std::span<const Composition> compositions)
      : high_(high), held_(held), compositions_(compositions) {
    for (unsigned b = 0; b < 0x100; ++b) {
      const char16_t c = b < 0x80 ? char16_t(b) : high[b - 0x80];
      for (const Composition& k : compositions)
        is_mark_[b] = is_mark_[b] || (c != 0 && k.mark == c);
    }
  }

  void Decode(std::string_view in, bool last, std::string& out) override {
    for (char byte : in) {
      const auto b = static_cast<unsigned char>(byte);
      const char16_t c = b < 0x80 ? char16_t{b} : high_[b - 0x80];
      if (b >= 0x80 && c == 0) {
        base::unicode::AppendUTF8(out, kReplacementChar);
        continue;
      }
      if (holding_ != 0 && is_mark_[b]) {
        const auto found =
            std::lower_bound(compositions_.begin(), compositions_.end(), std::pair{holding_, c},
                             [](const Composition& k, std::pair<char16_t, char16_t> v) {
                               return k.held < v.first || (k.held == v.first && k.mark < v.second);
                             });
        if (found != compositions_.end() && found->held == holding_ && found->mark == c) {
          holding_ = 0;
          take(found->together, out);
          continue;
        }
      }
      if (holding_ != 0) {
        base::unicode::AppendUTF8(out, holding_);
        holding_ = 0;
      }
      take(c, out);
    }
    if (last && holding_ != 0) {
      base::unicode::AppendUTF8(out, holding_);
      holding_ = 0;
    }
  }

 private:
  void take(char16_t c, std::string& out) {
    if (std::binary_search(held_.begin(), held_.end(), c)) {
      holding_ = c;
    } else {
      base::unicode::AppendUTF8(out, c);
    }
  }

  HighHalf high_;
  std::span<const char16_t> held_;
  std::span<const Composition> compositions_;
  std::array<bool, 0x100> is_mark_{};  // the bytes of marks that may combine
  char16_t holding_ = 0;
};

// Shift_JIS, EUC-KR, Big5: single bytes and two-byte codes.
class DoubleByteDecoder final : public SequenceDecoder<DoubleByteDecoder> {
 public:
  DoubleByteDecoder(HighHalf single, const DoubleByte& table) : single_(single), table_(table) {}

  size_t Step(std::string_view in, size_t i, bool last, std::string& out) {
    if (const size_t n = appendSingle(in, i, single_, out); n != 0) return n;
    const unsigned b = byteAt(in, i);
    if (in.size() - i < 2) return cut(last, out);
    return appendCode(table_, b, byteAt(in, i + 1), out) ? 2 : replace(out);
  }

 private:
  HighHalf single_;
  const DoubleByte& table_;
};

// EUC-JP: JIS X 0208 and half-width katakana in two bytes, JIS X 0212 in three after 0x8F.
class EUCJPDecoder final : public SequenceDecoder<EUCJPDecoder> {
 public:
  size_t Step(std::string_view in, size_t i, bool last, std::string& out) {
    if (const size_t n = appendSingle(in, i, kEUCJPSingle, out); n != 0) return n;
    const unsigned b = byteAt(in, i);
    if (b == 0x8F) {
      if (in.size() - i < 3) return cut(last, out);
      return appendCode(kEUCJP0212, byteAt(in, i + 1), byteAt(in, i + 2), out) ? 3 : replace(out);
    }
    if (in.size() - i < 2) return cut(last, out);
    return appendCode(kEUCJP, b, byteAt(in, i + 1), out) ? 2 : replace(out);
  }
};

// GB18030 (and GBK, read the same way): two-byte codes, and four-byte ones whose second byte
// is a digit.
class GB18030Decoder final : public SequenceDecoder<GB18030Decoder> {
 public:
  size_t Step(std::string_view in, size_t i, bool last, std::string& out) {
    if (const size_t n = appendSingle(in, i, kGB18030Single, out); n != 0) return n;
    const unsigned b = byteAt(in, i);
    if (b < 0x81 || b > 0xFE) return replace(out);
    if (in.size() - i < 2) return cut(last, out);
    const unsigned b2 = byteAt(in, i + 1);
    if (b2 < 0x30 || b2 > 0x39) return appendCode(kGB18030, b, b2, out) ? 2 : replace(out);
    if (in.size() - i < 4) return cut(last, out);
    const unsigned b3 = byteAt(in, i + 2);
    const unsigned b4 = byteAt(in, i + 3);
    if (b3 < 0x81 || b3 > 0xFE || b4 < 0x30 || b4 > 0x39) return replace(out);
    const uint32_t number = ((b - 0x81) * 10 + (b2 - 0x30)) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
    const auto* range =
        std::upper_bound(std::begin(kGB18030FourByte), std::end(kGB18030FourByte), number,
                         [](uint32_t v, const FourByteRange& r) { return v < r.first; });
    if (range == std::begin(kGB18030FourByte)) return replace(out);
    --range;
    if (number > range->last) return replace(out);
    base::unicode::AppendUTF8(out, range->start + (number - range->first));
    return 4;
  }
};

// ISO-2022-JP: escape sequences switch between ASCII, JIS X 0201 Roman and JIS X 0208. In JIS X
// 0208 two bytes from 0x21 to 0x7E make a character; control characters, space and DEL stay
// single. An escape byte that starts no known sequence is read as the character ESC, which no
// document may hold.
class ISO2022JPDecoder final : public SequenceDecoder<ISO2022JPDecoder> {
 public:
  size_t Step(std::string_view in, size_t i, bool last, std::string& out) {
    const unsigned b = byteAt(in, i);
    if (b == 0x1B) {
      if (in.size() - i < 3) return cut(last, out);
      const char x = in[i + 1];
      const char y = in[i + 2];
      if (x == '(' && y == 'B') {
        mode_ = Mode::kASCII;
      } else if (x == '(' && y == 'J') {
        mode_ = Mode::kRoman;
      } else if (x == '$' && (y == '@' || y == 'B')) {
        mode_ = Mode::kJIS0208;
      } else {
        out.push_back('\x1B');  // no escape sequence: the byte stands for itself
        return 1;
      }
      return 3;
    }
    if (b >= 0x80) return replace(out);
    switch (mode_) {
      case Mode::kASCII:
        break;
      case Mode::kRoman:
        if (b == 0x5C) {
          base::unicode::AppendUTF8(out, 0xA5);  // YEN SIGN
          return 1;
        }
        if (b == 0x7E) {
          base::unicode::AppendUTF8(out, 0x203E);  // OVERLINE
          return 1;
        }
        break;
      case Mode::kJIS0208:
        if (b < 0x21 || b == 0x7F) break;
        if (in.size() - i < 2) return cut(last, out);
        const unsigned b2 = byteAt(in, i + 1);
        if (b2 < 0x21 || b2 > 0x7E) return replace(out);
        // The JIS X 0208 table of EUC-JP, whose bytes are these with the high bit set.
        return appendCode(kEUCJP, b | 0x80, b2 | 0x80, out) ? 2 : replace(out);
    }
    out.push_back(static_cast<char>(b));
    return 1;
  }

 private:
  enum class Mode : uint8_t { kASCII, kRoman, kJIS0208 };
  Mode mode_ = Mode::kASCII;
};

struct SingleByteEncoding {
  std::string_view encoding;
  HighHalf high;
};

// The tables are those of glibc's converters, which the check used before. Where they and the
// WHATWG tables differ, it is in which character a byte stands for, not in whether a document is
// well-formed, except for bytes one of them leaves undefined: those become U+FFFD either way.
constexpr SingleByteEncoding kSingleByte[] = {
    {"ibm866", kIBM866},          {"iso-8859-2", kISO8859_2},       {"iso-8859-3", kISO8859_3},
    {"iso-8859-4", kISO8859_4},   {"iso-8859-5", kISO8859_5},       {"iso-8859-6", kISO8859_6},
    {"iso-8859-7", kISO8859_7},   {"iso-8859-8", kISO8859_8},       {"iso-8859-8-i", kISO8859_8},
    {"iso-8859-10", kISO8859_10}, {"iso-8859-13", kISO8859_13},     {"iso-8859-14", kISO8859_14},
    {"iso-8859-15", kISO8859_15}, {"iso-8859-16", kISO8859_16},     {"koi8-r", kKOI8_R},
    {"koi8-u", kKOI8_U},          {"macintosh", kMacintosh},        {"windows-874", kCP874},
    {"windows-1250", kCP1250},    {"windows-1251", kCP1251},        {"windows-1252", kCP1252},
    {"windows-1253", kCP1253},    {"windows-1254", kCP1254},        {"windows-1256", kCP1256},
    {"windows-1257", kCP1257},    {"x-mac-cyrillic", kMacCyrillic},
};

}  // namespace

std::unique_ptr<Decoder> MakeDecoder(std::string_view encoding) {
  if (encoding == "utf-8") return std::make_unique<PassThrough>();
  if (encoding == "utf-16le") return std::make_unique<UTF16Decoder>(/*big_endian=*/false);
  if (encoding == "utf-16be") return std::make_unique<UTF16Decoder>(/*big_endian=*/true);
  if (encoding == "x-user-defined") return std::make_unique<UserDefinedDecoder>();
  for (const SingleByteEncoding& e : kSingleByte) {
    if (e.encoding == encoding) return std::make_unique<SingleByteDecoder>(e.high);
  }
  if (encoding == "windows-1255") {
    return std::make_unique<ComposingDecoder>(kCP1255, kCP1255Held, kCP1255Compositions);
  }
  if (encoding == "windows-1258") {
    return std::make_unique<ComposingDecoder>(kCP1258, kCP1258Held, kCP1258Compositions);
  }
  // GBK decodes as GB18030.
  if (encoding == "gbk" || encoding == "gb18030") return std::make_unique<GB18030Decoder>();
  if (encoding == "big5") return std::make_unique<DoubleByteDecoder>(kBig5HKSCSSingle, kBig5HKSCS);
  if (encoding == "shift_jis") return std::make_unique<DoubleByteDecoder>(kCP932Single, kCP932);
  if (encoding == "euc-kr") return std::make_unique<DoubleByteDecoder>(kCP949Single, kCP949);
  if (encoding == "euc-jp") return std::make_unique<EUCJPDecoder>();
  if (encoding == "iso-2022-jp") return std::make_unique<ISO2022JPDecoder>();
  return nullptr;  // "replacement": its decoder yields U+FFFD alone, never a document
}

}  // namespace tfd::commands
