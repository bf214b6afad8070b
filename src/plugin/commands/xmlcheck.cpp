// The XML validity check: finds the document's encoding, decodes it to UTF-8 piece by piece and
// lets Expat (non-validating, nothing fetched) judge the well-formedness.
#include "plugin/commands/xmlcheck.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tfd::commands {
namespace {

// ---------------------------------------------------------------------------------------------
// Encoding labels.

struct Label {
  std::string_view label;
  std::string_view encoding;
};

// Every label of the WHATWG Encoding Standard with the name of its encoding.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"},
    {"cp866", "ibm866"},
    {"csibm866", "ibm866"},
    {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"},
    {"iso88592", "iso-8859-2"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"l2", "iso-8859-2"},
    {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"},
    {"iso88593", "iso-8859-3"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"l3", "iso-8859-3"},
    {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"},
    {"iso88594", "iso-8859-4"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"l4", "iso-8859-4"},
    {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso8859-5", "iso-8859-5"},
    {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"},
    {"asmo-708", "iso-8859-6"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csisolatinarabic", "iso-8859-6"},
    {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso8859-6", "iso-8859-6"},
    {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"},
    {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"},
    {"iso88598", "iso-8859-8"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"},
    {"iso885910", "iso-8859-10"},
    {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso8859-13", "iso-8859-13"},
    {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso8859-14", "iso-8859-14"},
    {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"},
    {"iso_8859-15", "iso-8859-15"},
    {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"},
    {"csgb2312", "gbk"},
    {"csiso58gb231280", "gbk"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"euc-jp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"},
    {"csksc56011987", "euc-kr"},
    {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"unicodefffe", "utf-16be"},
    {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"},
    {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// The converters of the system's iconv for the legacy encodings. Where iconv's table and the
// standard's differ, it is in which character a byte stands for, not in whether the document is
// well-formed, except for bytes one of them leaves undefined: those become U+FFFD either way.
struct Converter {
  std::string_view encoding;
  const char* iconv_name;
};

constexpr Converter kConverters[] = {
    {"ibm866", "IBM866"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"macintosh", "MACINTOSH"},
    {"windows-874", "CP874"},
    {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"windows-1252", "CP1252"},
    {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    // The standard decodes gbk with the gb18030 decoder.
    {"gbk", "GB18030"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "CP932"},
    {"euc-kr", "CP949"},
};

constexpr bool isASCIIWhiteSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// ---------------------------------------------------------------------------------------------
// Decoders to UTF-8.

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr char32_t kReplacementChar = 0xFFFD;

class Decoder {
 public:
  virtual ~Decoder() = default;
  /// Appends the UTF-8 form of `in` to `out`; `last` ends the input. False when decoding cannot
  /// go on at all.
  virtual bool Decode(std::string_view in, bool last, std::string& out) = 0;
};

class PassThrough final : public Decoder {
 public:
  bool Decode(std::string_view in, bool, std::string& out) override {
    out.append(in);
    return true;
  }
};

class UserDefinedDecoder final : public Decoder {
 public:
  bool Decode(std::string_view in, bool, std::string& out) override {
    for (char c : in) {
      const auto b = static_cast<unsigned char>(c);
      appendUTF8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80);
    }
    return true;
  }
};

class UTF16Decoder final : public Decoder {
 public:
  explicit UTF16Decoder(bool big_endian) : big_endian_(big_endian) {}

  bool Decode(std::string_view in, bool last, std::string& out) override {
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
      if (have_byte_ || high_ != 0) appendUTF8(out, kReplacementChar);
      have_byte_ = false;
      high_ = 0;
    }
    return true;
  }

 private:
  void unit(char16_t u, std::string& out) {
    if (high_ != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        appendUTF8(out, 0x10000 + ((char32_t{high_} - 0xD800) << 10) + (u - 0xDC00));
        high_ = 0;
        return;
      }
      appendUTF8(out, kReplacementChar);  // a high surrogate without its pair
      high_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_ = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      appendUTF8(out, kReplacementChar);
    } else {
      appendUTF8(out, u);
    }
  }

  bool big_endian_;
  bool have_byte_ = false;
  unsigned char byte_ = 0;
  char16_t high_ = 0;
};

class IconvDecoder final : public Decoder {
 public:
  explicit IconvDecoder(const char* name) : cd_(iconv_open("UTF-8", name)) {}
  ~IconvDecoder() override {
    if (ok()) iconv_close(cd_);
  }
  IconvDecoder(const IconvDecoder&) = delete;
  IconvDecoder& operator=(const IconvDecoder&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  bool Decode(std::string_view in, bool last, std::string& out) override {
    if (!ok()) return false;
    pending_.append(in);
    char* src = pending_.data();
    size_t src_left = pending_.size();
    while (src_left > 0) {
      std::array<char, 4096> buffer;
      char* dst = buffer.data();
      size_t dst_left = buffer.size();
      const size_t done = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buffer.data(), buffer.size() - dst_left);
      if (done != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      if (errno == EINVAL && !last) break;  // an incomplete sequence: wait for more bytes
      // A sequence the encoding does not define (or one cut off by the end) stands for U+FFFD.
      appendUTF8(out, kReplacementChar);
      ++src;
      --src_left;
    }
    pending_.erase(0, pending_.size() - src_left);
    if (last) {
      // Let a stateful converter write what it still holds.
      std::array<char, 64> buffer;
      char* dst = buffer.data();
      size_t dst_left = buffer.size();
      iconv(cd_, nullptr, nullptr, &dst, &dst_left);
      out.append(buffer.data(), buffer.size() - dst_left);
    }
    return true;
  }

 private:
  iconv_t cd_;
  std::string pending_;  // bytes of a sequence cut by the end of a piece
};

std::unique_ptr<Decoder> makeDecoder(std::string_view encoding) {
  if (encoding == "utf-8") return std::make_unique<PassThrough>();
  if (encoding == "utf-16le") return std::make_unique<UTF16Decoder>(/*big_endian=*/false);
  if (encoding == "utf-16be") return std::make_unique<UTF16Decoder>(/*big_endian=*/true);
  if (encoding == "x-user-defined") return std::make_unique<UserDefinedDecoder>();
  for (const Converter& c : kConverters) {
    if (c.encoding != encoding) continue;
    auto decoder = std::make_unique<IconvDecoder>(c.iconv_name);
    if (!decoder->ok()) return nullptr;  // this system has no such converter
    return decoder;
  }
  return nullptr;  // "replacement": its decoder yields U+FFFD alone, never a document
}

// ---------------------------------------------------------------------------------------------
// The start of the document: byte-order mark and XML declaration.

// A declaration longer than this is taken as not well-formed rather than buffered for ever.
constexpr size_t kMaxDeclaration = 64 * 1024;
// The most bytes kept before the encoding is known: the declaration in UTF-16 and a mark.
constexpr size_t kMaxHead = 2 * kMaxDeclaration + 4;

enum class Sniff { kNeedMore, kInvalid, kDecided };

struct Start {
  size_t skip = 0;            // bytes of the byte-order mark
  std::string_view encoding;  // the encoding to decode with
  bool splice = false;        // the declaration names an encoding: [value_begin, value_end)
  size_t value_begin = 0;     // in characters after the byte-order mark, all of them ASCII
  size_t value_end = 0;
};

// The characters of the document start as ASCII, for reading the declaration: one byte per
// character, or two for UTF-16. A character outside ASCII reads as 0x80.
class AsciiView {
 public:
  AsciiView(std::string_view bytes, size_t width, bool big_endian)
      : bytes_(bytes), width_(width), big_endian_(big_endian) {}
  size_t size() const { return bytes_.size() / width_; }
  char operator[](size_t i) const {
    if (width_ == 1) return ascii(static_cast<unsigned char>(bytes_[i]));
    const auto a = static_cast<unsigned char>(bytes_[2 * i]);
    const auto b = static_cast<unsigned char>(bytes_[2 * i + 1]);
    const unsigned unit = big_endian_ ? (unsigned{a} << 8U | b) : (unsigned{b} << 8U | a);
    return ascii(unit);
  }

 private:
  static char ascii(unsigned c) { return c < 0x80 ? static_cast<char>(c) : '\x80'; }
  std::string_view bytes_;
  size_t width_;
  bool big_endian_;
};

struct Declaration {
  Sniff status = Sniff::kDecided;
  bool present = false;
  bool has_encoding = false;
  size_t value_begin = 0;
  size_t value_end = 0;
};

bool isDeclarationSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads `<?xml S name = "value" ... ?>` far enough to find the encoding's value. What does not
// fit that form is not a well-formed declaration.
Declaration readDeclaration(const AsciiView& text, bool final) {
  Declaration d;
  constexpr std::string_view kOpen = "<?xml";
  const size_t n = text.size();
  for (size_t i = 0; i < kOpen.size(); ++i) {
    if (i >= n) {
      d.status = final ? Sniff::kDecided : Sniff::kNeedMore;
      return d;
    }
    if (text[i] != kOpen[i]) return d;  // no declaration
  }
  if (n == kOpen.size()) {
    d.status = final ? Sniff::kDecided : Sniff::kNeedMore;
    return d;
  }
  if (!isDeclarationSpace(text[kOpen.size()])) return d;  // a processing instruction like <?xml-x
  d.present = true;
  const Sniff incomplete = final ? Sniff::kInvalid : Sniff::kNeedMore;
  const auto stop = [&d](Sniff status) {
    d.status = status;
    return d;
  };
  size_t i = kOpen.size();
  for (;;) {
    while (i < n && isDeclarationSpace(text[i])) ++i;
    if (i + 1 >= n) return stop(incomplete);
    if (text[i] == '?' && text[i + 1] == '>') return d;
    const size_t name_begin = i;
    while (i < n && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) ++i;
    const size_t name_end = i;
    while (i < n && isDeclarationSpace(text[i])) ++i;
    if (i >= n) return stop(incomplete);
    if (name_begin == name_end || text[i] != '=') return stop(Sniff::kInvalid);
    ++i;
    while (i < n && isDeclarationSpace(text[i])) ++i;
    if (i >= n) return stop(incomplete);
    const char quote = text[i];
    if (quote != '"' && quote != '\'') return stop(Sniff::kInvalid);
    const size_t value_begin = ++i;
    while (i < n && text[i] != quote) ++i;
    if (i >= n) return stop(incomplete);
    bool is_encoding = name_end - name_begin == 8;
    for (size_t k = 0; is_encoding && k < 8; ++k)
      is_encoding = text[name_begin + k] == "encoding"[k];
    if (is_encoding) {
      d.has_encoding = true;
      d.value_begin = value_begin;
      d.value_end = i;
    }
    ++i;
  }
}

// Decides how to read the document from its first bytes.
Sniff sniff(std::string_view bytes, bool final, Start* start) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 4 && !final) return Sniff::kNeedMore;
  std::string_view bom_encoding;
  size_t width = 1;
  bool big_endian = false;
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    bom_encoding = "utf-8";
    start->skip = 3;
  } else if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
    bom_encoding = "utf-16le";
    start->skip = 2;
    width = 2;
  } else if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
    bom_encoding = "utf-16be";
    start->skip = 2;
    width = 2;
    big_endian = true;
  } else if (bytes.size() >= 4 && at(0) == '<' && at(1) == 0 && at(2) == '?' && at(3) == 0) {
    width = 2;  // UTF-16LE without a byte-order mark: only its declaration can tell
  } else if (bytes.size() >= 4 && at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?') {
    width = 2;
    big_endian = true;
  }
  const Declaration d =
      readDeclaration(AsciiView(bytes.substr(start->skip), width, big_endian), final);
  if (d.status != Sniff::kDecided) {
    if (d.status == Sniff::kNeedMore && bytes.size() >= kMaxHead) return Sniff::kInvalid;
    return d.status;
  }
  std::string_view encoding = width == 2 ? (big_endian ? "utf-16be" : "utf-16le") : "utf-8";
  if (d.has_encoding) {
    std::string label;
    for (size_t i = d.value_begin; i < d.value_end; ++i) {
      label.push_back(AsciiView(bytes.substr(start->skip), width, big_endian)[i]);
    }
    const std::optional<std::string_view> named = EncodingForLabel(label);
    if (!named) return Sniff::kInvalid;
    encoding = *named;
    // The parser reads UTF-8 and would check the declared name against it.
    start->splice = true;
    start->value_begin = d.value_begin;
    start->value_end = d.value_end;
  }
  // As in the standard's decode, a byte-order mark outranks the declared name.
  start->encoding = bom_encoding.empty() ? encoding : bom_encoding;
  return Sniff::kDecided;
}

// ---------------------------------------------------------------------------------------------
// The parser.

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// Expat takes int lengths; pieces are cut to this size before they reach it.
constexpr size_t kPiece = 64 * 1024;

// A reference to an entity that is not declared in the document itself (an external DTD might
// declare it) leaves the document unchecked: it is not valid.
void XMLCALL onSkippedEntity(void* user_data, const XML_Char*, int) {
  XML_StopParser(static_cast<XML_Parser>(user_data), XML_FALSE);
}

// External entities are never fetched; a document that needs one cannot be checked.
int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
  return XML_STATUS_ERROR;
}

}  // namespace

std::optional<std::string_view> EncodingForLabel(std::string_view label) {
  while (!label.empty() && isASCIIWhiteSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && isASCIIWhiteSpace(label.back())) label.remove_suffix(1);
  std::string folded(label);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Label& l : kLabels) {
    if (l.label == folded) return l.encoding;
  }
  return std::nullopt;
}

struct XMLValidator::Impl {
  bool invalid = false;
  bool started = false;  // the encoding is known and the parser runs
  std::string head;      // the first bytes, kept until the encoding is known
  std::unique_ptr<Decoder> decoder;
  ParserPtr parser;
  std::string decoded;

  bool begin(bool final) {
    Start start;
    const Sniff s = sniff(head, final, &start);
    if (s == Sniff::kNeedMore) return true;
    if (s == Sniff::kInvalid) return fail();
    decoder = makeDecoder(start.encoding);
    if (!decoder) return fail();
    parser.reset(XML_ParserCreate("UTF-8"));
    if (!parser) return fail();
    XML_Parser p = parser.get();
    XML_SetUserData(p, p);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(p, onExternalEntity);
    XML_SetSkippedEntityHandler(p, onSkippedEntity);
    started = true;
    decoded.clear();
    if (!decoder->Decode(std::string_view(head).substr(start.skip), final, decoded)) return fail();
    head.clear();
    head.shrink_to_fit();
    if (start.splice) {
      // The declaration is ASCII up to the value, so characters and UTF-8 bytes line up.
      if (decoded.size() < start.value_end) return fail();
      decoded.replace(start.value_begin, start.value_end - start.value_begin, "UTF-8");
    }
    return parse(final);
  }

  bool parse(bool final) {
    const auto length = static_cast<int>(decoded.size());
    const XML_Status status = XML_Parse(parser.get(), decoded.data(), length, final);
    decoded.clear();
    if (status != XML_STATUS_OK) return fail();
    return true;
  }

  bool feed(std::string_view bytes) {
    if (invalid) return false;
    if (!started) {
      const size_t take = std::min(bytes.size(), kMaxHead - head.size());
      head.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (!begin(/*final=*/false)) return false;
      if (!started) return true;  // more of the declaration to come
    }
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kPiece);
      bytes.remove_prefix(piece.size());
      if (!decoder->Decode(piece, /*last=*/false, decoded)) return fail();
      if (!parse(/*final=*/false)) return false;
    }
    return true;
  }

  bool finish() {
    if (invalid) return false;
    if (!started) return begin(/*final=*/true) && started;
    if (!decoder->Decode({}, /*last=*/true, decoded)) return fail();
    return parse(/*final=*/true);
  }

  bool fail() {
    invalid = true;
    parser.reset();
    decoder.reset();
    return false;
  }
};

XMLValidator::XMLValidator() : impl_(std::make_unique<Impl>()) {}
XMLValidator::~XMLValidator() = default;

bool XMLValidator::Feed(std::string_view bytes) { return impl_->feed(bytes); }

bool XMLValidator::Finish() { return impl_->finish(); }

bool IsValidXML(std::string_view bytes) {
  XMLValidator validator;
  validator.Feed(bytes);
  return validator.Finish();
}

base::Result<bool> IsValidXMLFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error::New(std::strerror(errno));
  XMLValidator validator;
  std::string buffer(kPiece, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (!validator.Feed(std::string_view(buffer.data(), got))) return false;
  }
  if (in.bad()) return base::Error::New(std::strerror(errno));
  return validator.Finish();
}

}  // namespace tfd::commands
