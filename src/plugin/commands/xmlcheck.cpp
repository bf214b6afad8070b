// The XML validity check: finds the document's encoding, decodes it to UTF-8 piece by piece
// (decoder.h), rewrites the characters outside ASCII so that Expat's older name tables judge
// names as XML does today, and lets Expat (non-validating, nothing fetched) judge the
// well-formedness.
#include "plugin/commands/xmlcheck.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/commands/decoder.h"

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

constexpr bool isASCIIWhiteSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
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

// Whether a document that starts with the byte-order mark of `bom_encoding` may declare the
// encoding `label`. A document is in one encoding: a mark that says otherwise than the declaration
// is an error, not a hint that wins. The name is judged as XML names encodings, where "UTF-16"
// (and its kin without a byte order) is either byte order, told by the mark; a name that fixes
// the byte order must agree with the mark.
bool markAgreesWithName(std::string_view bom_encoding, std::string_view label) {
  const std::optional<std::string_view> named = EncodingForLabel(label);
  if (!named) return false;
  if (bom_encoding == "utf-8") return *named == "utf-8";
  if (*named != "utf-16le" && *named != "utf-16be") return false;
  std::string folded;
  for (char c : label) {
    if (isASCIIWhiteSpace(c)) continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  constexpr std::string_view kLittleEndian[] = {"utf-16le", "unicodefeff"};
  constexpr std::string_view kBigEndian[] = {"utf-16be", "unicodefffe"};
  if (std::ranges::find(kLittleEndian, folded) != std::end(kLittleEndian)) {
    return bom_encoding == "utf-16le";
  }
  if (std::ranges::find(kBigEndian, folded) != std::end(kBigEndian)) {
    return bom_encoding == "utf-16be";
  }
  return true;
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
  std::string label;
  if (d.has_encoding) {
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
  if (!bom_encoding.empty()) {
    if (d.has_encoding && !markAgreesWithName(bom_encoding, label)) return Sniff::kInvalid;
    start->encoding = bom_encoding;
  } else {
    start->encoding = encoding;
  }
  return Sniff::kDecided;
}

// ---------------------------------------------------------------------------------------------
// Names.
//
// Expat judges name characters by the tables of the first editions of XML 1.0, which refuse
// many letters that XML 1.0 allows today (U+0132, U+02FF, U+4CFF and every character above
// U+FFFF among them). Rather than trust those tables, every character outside ASCII that may
// be part of a name today is rewritten before Expat sees it:
//   - a character that may start a name becomes U+00C0 and its code point in six hex digits;
//   - one that may only continue a name becomes U+00B7 and its code point in six hex digits;
//   - any other character stays as it is.
// U+00C0 may start a name and U+00B7 continue one under both sets of rules, and each appears
// only as the start of such a unit, so two names are equal after the rewriting exactly when
// they were equal before, and a name stays a name exactly when it was one. Outside names the
// rewriting only changes which characters text holds, never whether the text is allowed.
//
// A character reference is expanded by Expat, past the rewriting. That matters only where the
// expanded text is read as markup again: in the value of an entity declared in the document's
// own DTD ("<&#x309A;/>" is an element once the entity is referenced). So the references in
// those values are rewritten too, as the characters they stand for would be. The rest of the
// document needs no such care: elsewhere a reference is text, or an error either way.

enum class NameClass { kStart, kPart, kOther };

constexpr NameClass nameClass(char32_t c) {
  constexpr struct {
    char32_t first, last;
  } kStart[] = {
      {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},
      {0x37F, 0x1FFF},  {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
      {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
  };
  for (const auto& r : kStart) {
    if (c >= r.first && c <= r.last) return NameClass::kStart;
  }
  if (c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040) {
    return NameClass::kPart;
  }
  return NameClass::kOther;
}

constexpr bool isXMLCharacter(char32_t c) {
  return (c >= 0x20 && c <= 0xD7FF) || c == 0x9 || c == 0xA || c == 0xD ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends the form Expat is given of the character `c`. False when `c` is kept as it is.
bool appendRewritten(char32_t c, std::string& out) {
  const NameClass kind = nameClass(c);
  if (kind == NameClass::kOther) return false;
  out.append(kind == NameClass::kStart ? "\xC3\x80" : "\xC2\xB7");
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 20; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  return true;
}

// Reads UTF-8, refuses what is no UTF-8 or no XML character, and rewrites the characters
// outside ASCII as above. Follows the prolog far enough to know when it is inside the value of
// an entity declaration, where character references are rewritten as well.
class NameRewriter {
 public:
  /// Appends the rewritten form of `in` to `out`; false at bytes that cannot be in a document.
  bool Rewrite(std::string_view in, std::string& out) {
    size_t i = 0;
    if (!pending_.empty()) {
      // Complete the character cut by the end of the last piece.
      while (i < in.size() && pending_.size() < sequenceLength(pending_[0])) {
        pending_.push_back(in[i++]);
      }
      if (pending_.size() < sequenceLength(pending_[0])) return true;
      const std::string sequence = std::move(pending_);
      pending_.clear();
      if (!nonASCII(sequence, out)) return false;
    }
    while (i < in.size()) {
      if (state_ == State::kBody) {
        size_t run = i;
        while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80) ++run;
        out.append(in.substr(i, run - i));
        i = run;
        if (i == in.size()) break;
      } else if (static_cast<unsigned char>(in[i]) < 0x80) {
        prolog(in[i++], &out);
        continue;
      }
      const size_t length = sequenceLength(in[i]);
      if (length == 0) return false;
      if (in.size() - i < length) {
        pending_.assign(in.substr(i));
        break;
      }
      if (!nonASCII(in.substr(i, length), out)) return false;
      i += length;
    }
    return true;
  }

  /// False when the text ended inside a character.
  bool Finish() const { return pending_.empty(); }

 private:
  // Where the prolog reader is. It only needs to be right for documents that are well-formed
  // so far: once one is not, Expat refuses it whatever follows.
  enum class State : uint8_t {
    kTop,           // between the items of the prolog
    kLess,          // after "<"
    kBang,          // after "<!": reading "--" or a keyword
    kInstruction,   // inside "<?...?>"
    kComment,       // inside "<!--...-->"
    kDoctype,       // in the document type declaration, outside its internal subset
    kDoctypeQuote,  // inside a literal there
    kSubset,        // in the internal subset between declarations
    kDeclaration,   // inside a declaration, outside literals
    kQuote,         // inside a literal of a declaration that is no entity value
    kEntity,        // in an entity declaration before its first literal
    kValue,         // inside an entity value
    kBody,          // past the prolog: nothing more to follow
  };

  static size_t sequenceLength(char lead) {
    const auto b = static_cast<unsigned char>(lead);
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
  }

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // One whole sequence whose length its lead byte gives.
  bool nonASCII(std::string_view s, std::string& out) {
    const auto at = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    for (size_t k = 1; k < s.size(); ++k) {
      if ((at(k) & 0xC0) != 0x80) return false;
    }
    char32_t c = 0;
    if (s.size() == 2) {
      c = (char32_t{at(0)} & 0x1F) << 6 | (at(1) & 0x3F);
    } else if (s.size() == 3) {
      c = (char32_t{at(0)} & 0x0F) << 12 | (char32_t{at(1)} & 0x3F) << 6 | (at(2) & 0x3F);
      if (c < 0x800) return false;
    } else {
      c = (char32_t{at(0)} & 0x07) << 18 | (char32_t{at(1)} & 0x3F) << 12 |
          (char32_t{at(2)} & 0x3F) << 6 | (at(3) & 0x3F);
      if (c < 0x10000) return false;
    }
    if (!isXMLCharacter(c)) return false;
    if (state_ != State::kBody) {
      if (reference_.stage != 0) flushReference(out);
      // A character outside ASCII is never markup; inside a declaration it belongs to a name.
      prolog('a', nullptr);
    }
    if (!appendRewritten(c, out)) out.append(s);
    return true;
  }

  // A character reference in an entity value, read so far. Its leading zeros are dropped: the
  // reference Expat is given instead stands for the same character, or is wrong the same way.
  struct Reference {
    int stage = 0;  // 0: none; 1: after "&"; 2: after "&#"; 3: after "&#x"; 4: in the digits
    bool hex = false;
    std::string digits;  // without leading zeros; more than 8 only counted in `overflow`
    bool overflow = false;
  };

  void flushReference(std::string& out) {
    out.append(reference_.stage >= 2 ? (reference_.hex ? "&#x" : "&#") : "&");
    if (reference_.stage == 4) out.append(reference_.digits.empty() ? "0" : reference_.digits);
    reference_ = Reference{};
  }

  // The reference ended with ";": rewritten when it stands for a character that may be part of
  // a name, kept for Expat to judge otherwise.
  void endReference(std::string& out) {
    char32_t c = 0;
    for (char d : reference_.digits) {
      const int v = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
      c = c * (reference_.hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    if (reference_.overflow) c = 0x110000;
    if (reference_.stage == 4 && c >= 0x80 && isXMLCharacter(c) && appendRewritten(c, out)) {
      reference_ = Reference{};
      return;
    }
    if (reference_.overflow) reference_.digits = reference_.hex ? "110000" : "1114112";
    flushReference(out);
    out.push_back(';');
  }

  // Inside an entity value: rewrites character references.
  void value(char c, std::string& out) {
    if (reference_.stage != 0) {
      const bool digit = c >= '0' && c <= '9';
      const bool hex_digit = std::isxdigit(static_cast<unsigned char>(c)) != 0;
      Reference& r = reference_;
      if (r.stage == 1 && c == '#') {
        r.stage = 2;
        return;
      }
      if (r.stage == 2 && c == 'x') {
        r.stage = 3;
        r.hex = true;
        return;
      }
      if ((r.stage >= 2 && (r.hex ? hex_digit : digit))) {
        r.stage = 4;
        if (r.digits.empty() && c == '0') return;
        if (r.digits.size() < 8) {
          r.digits.push_back(c);
        } else {
          r.overflow = true;
        }
        return;
      }
      if (r.stage == 4 && c == ';') {
        endReference(out);
        return;
      }
      flushReference(out);
    }
    if (c == '&') {
      reference_.stage = 1;
      return;
    }
    out.push_back(c);
    if (c == quote_) state_ = State::kDeclaration;
  }

  // Outside the literals of a declaration: a quote opens one, read in `literal`, and ">" ends
  // the declaration, going on in `after`. False for any other character.
  bool declarationMark(char c, State literal, State after) {
    if (c == '"' || c == '\'') {
      quote_ = c;
      state_ = literal;
      return true;
    }
    if (c != '>') return false;
    state_ = after;
    return true;
  }

  // Reads one ASCII character of the prolog and appends it, or what it turns into, to `out`
  // (nullptr: a character outside ASCII, appended by the caller).
  void prolog(char c, std::string* out) {
    if (state_ == State::kValue && out != nullptr) {
      value(c, *out);
      return;
    }
    if (out != nullptr) out->push_back(c);
    switch (state_) {
      case State::kTop:
        if (c == '<') {
          state_ = State::kLess;
        } else if (!isSpace(c)) {
          state_ = State::kBody;
        }
        break;
      case State::kLess:
        word_.clear();
        if (c == '?') {
          after_ = in_subset_ ? State::kSubset : State::kTop;
          state_ = State::kInstruction;
          c = ' ';  // the "?" of "<?" does not end it
        } else if (c == '!') {
          state_ = State::kBang;
        } else {
          state_ = in_subset_ ? State::kDeclaration : State::kBody;
        }
        break;
      case State::kBang:
        if (word_ == "-" && c == '-') {
          after_ = in_subset_ ? State::kSubset : State::kTop;
          state_ = State::kComment;
          last_ = ' ';  // the dashes of "<!--" do not end it
          c = ' ';
        } else if ((c >= 'A' && c <= 'Z') || (word_.empty() && c == '-')) {
          if (word_.size() < 8) word_.push_back(c);
        } else if (!in_subset_ && word_ == "DOCTYPE") {
          state_ = State::kDoctype;
          prolog(c, nullptr);
          return;
        } else if (in_subset_ && word_ == "ENTITY") {
          state_ = State::kEntity;
          words_ = 0;
          in_word_ = false;
          percent_ = false;
          prolog(c, nullptr);
          return;
        } else if (in_subset_) {
          state_ = State::kDeclaration;
          prolog(c, nullptr);
          return;
        } else {
          state_ = State::kBody;
        }
        break;
      case State::kInstruction:
        if (last_ == '?' && c == '>') {
          state_ = after_;
          c = ' ';
        }
        break;
      case State::kComment:
        if (before_last_ == '-' && last_ == '-' && c == '>') {
          state_ = after_;
          c = ' ';
        }
        break;
      case State::kDoctype:
        if (!declarationMark(c, State::kDoctypeQuote, State::kTop) && c == '[') {
          in_subset_ = true;
          state_ = State::kSubset;
        }
        break;
      case State::kDoctypeQuote:
        if (c == quote_) state_ = State::kDoctype;
        break;
      case State::kSubset:
        if (c == '<') {
          state_ = State::kLess;
        } else if (c == ']') {
          in_subset_ = false;
          state_ = State::kDoctype;
        }
        break;
      case State::kDeclaration:
        declarationMark(c, State::kQuote, State::kSubset);
        break;
      case State::kQuote:
        if (c == quote_) state_ = State::kDeclaration;
        break;
      case State::kEntity:
        // <!ENTITY [% ] name "value">: a literal right after the name is the value; one after
        // SYSTEM or PUBLIC is an identifier.
        if (c == '"' || c == '\'') {
          if (in_word_ && !percent_) ++words_;
          quote_ = c;
          state_ = words_ == 1 ? State::kValue : State::kQuote;
        } else if (c == '>') {
          state_ = State::kSubset;
        } else if (isSpace(c)) {
          if (in_word_ && !percent_) ++words_;
          in_word_ = false;
        } else if (!in_word_) {
          in_word_ = true;
          percent_ = c == '%';
        } else {
          percent_ = false;
        }
        break;
      case State::kValue:  // characters outside ASCII only
      case State::kBody:
        break;
    }
    before_last_ = last_;
    last_ = c;
  }

  std::string pending_;  // the start of a character cut by the end of a piece
  State state_ = State::kTop;
  State after_ = State::kTop;  // where a comment or an instruction returns to
  bool in_subset_ = false;
  std::string word_;  // the keyword after "<!"
  char quote_ = '"';
  char last_ = ' ';
  char before_last_ = ' ';
  int words_ = 0;  // the words of an entity declaration before its first literal
  bool in_word_ = false;
  bool percent_ = false;  // the word read is "%"
  Reference reference_;
};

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
  NameRewriter rewriter;
  ParserPtr parser;
  std::string decoded;
  std::string rewritten;

  bool begin(bool final) {
    Start start;
    const Sniff s = sniff(head, final, &start);
    if (s == Sniff::kNeedMore) return true;
    if (s == Sniff::kInvalid) return fail();
    decoder = MakeDecoder(start.encoding);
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
    const bool decodable =
        decoder->Decode(std::string_view(head).substr(start.skip), final, decoded);
    head.clear();
    head.shrink_to_fit();
    if (!decodable) return fail();
    if (start.splice) {
      // The declaration is ASCII up to the value, so characters and UTF-8 bytes line up.
      if (decoded.size() < start.value_end) return fail();
      decoded.replace(start.value_begin, start.value_end - start.value_begin, "UTF-8");
    }
    return parse(final);
  }

  bool parse(bool final) {
    rewritten.clear();
    const bool readable = rewriter.Rewrite(decoded, rewritten) && (!final || rewriter.Finish());
    decoded.clear();
    if (!readable) return fail();
    const auto length = static_cast<int>(rewritten.size());
    const XML_Status status = XML_Parse(parser.get(), rewritten.data(), length, final);
    rewritten.clear();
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
