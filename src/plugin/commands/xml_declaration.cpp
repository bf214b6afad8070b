// SPDX-License-Identifier: Apache-2.0
// The document's start: the encoding labels, the byte-order mark, the XML declaration read as
// far as its encoding's name, and whether the two agree.
#include "plugin/commands/xml_declaration.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "plugin/commands/xmlcheck.h"

namespace tfd::commands {
namespace {

// Both views point at string literals, so an encoding name handed out from the table stays valid
// for the whole run of the program. Labels must be written in lower case, because the lookup folds
// only its input.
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

// The white space that may surround a label. It includes the form feed, which isDeclarationSpace
// leaves out because XML does not count it as space.
constexpr bool isASCIIWhiteSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

// Trims the label, folds it to lower case and looks for an exact match in the table: " Latin1 "
// becomes "latin1" and gives "windows-1252". An empty or unknown label gives nullopt. The result
// views the table, not the argument, so it may outlive the label.
std::optional<std::string_view> EncodingForLabel(std::string_view label) {
  while (!label.empty() && isASCIIWhiteSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && isASCIIWhiteSpace(label.back())) label.remove_suffix(1);
  // A copy is needed because the argument is only a view on the caller's text.
  std::string folded(label);
  for (char& c : folded) {
    // Folds A to Z by hand, so the result does not depend on the locale and bytes outside ASCII
    // stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The search is linear and wants equality, so the order of the table does not matter.
  for (const Label& l : kLabels) {
    if (l.label == folded) return l.encoding;
  }
  return std::nullopt;
}

namespace xml {
namespace {

// The characters of the document start as ASCII, for reading the declaration: one byte per
// character, or two for UTF-16. A character outside ASCII reads as 0x80.
class AsciiView {
 public:
  // Width must be 1 or 2, since size() divides by it; big_endian matters only for width 2. The
  // view does not own the bytes, so they must outlive it.
  AsciiView(std::string_view bytes, size_t width, bool big_endian)
      : bytes_(bytes), width_(width), big_endian_(big_endian) {}
  // Counts characters, not bytes. An odd last byte of UTF-16 text is left out, so the operator
  // below never reads half a unit.
  size_t size() const { return bytes_.size() / width_; }
  // The index counts characters and is not checked; callers compare with size() first.
  char operator[](size_t i) const {
    if (width_ == 1) return ascii(static_cast<unsigned char>(bytes_[i]));
    // The conversion to unsigned char matters: where char is signed, a byte from 0x80 up would
    // become negative and spoil the unit put together below.
    const auto a = static_cast<unsigned char>(bytes_[2 * i]);
    const auto b = static_cast<unsigned char>(bytes_[2 * i + 1]);
    // For '<' the bytes are 3C 00 in little-endian and 00 3C in big-endian order; both give the
    // unit 0x003C.
    const unsigned unit = big_endian_ ? (unsigned{a} << 8U | b) : (unsigned{b} << 8U | a);
    return ascii(unit);
  }

 private:
  static char ascii(unsigned c) { return c < 0x80 ? static_cast<char>(c) : '\x80'; }
  std::string_view bytes_;
  size_t width_;
  bool big_endian_;
};

// What readDeclaration found. The defaults describe a document without a declaration: decided,
// with no encoding named. The value is the half-open range from value_begin to value_end, counted
// in characters after the byte-order mark, and has a meaning only while has_encoding is true.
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
  // Starts out as "no declaration", so the early returns below can hand it back unchanged.
  Declaration d;
  constexpr std::string_view kOpen = "<?xml";
  const size_t n = text.size();
  for (size_t i = 0; i < kOpen.size(); ++i) {
    // The text ended while it still matched "<?xml". More bytes could complete it; at the end of
    // the input it is simply a document without a declaration, and judging it further is not this
    // function's task.
    if (i >= n) {
      d.status = final ? Sniff::kDecided : Sniff::kNeedMore;
      return d;
    }
    if (text[i] != kOpen[i]) return d;  // no declaration
  }
  // All five characters match, but only the sixth tells a declaration from a processing
  // instruction whose name begins the same way.
  if (n == kOpen.size()) {
    d.status = final ? Sniff::kDecided : Sniff::kNeedMore;
    return d;
  }
  if (!isDeclarationSpace(text[kOpen.size()])) return d;  // a processing instruction like <?xml-x
  d.present = true;
  // From here on the declaration has begun, so running out of text is an error at the end of the
  // input, unlike above, where it meant that there was no declaration.
  const Sniff incomplete = final ? Sniff::kInvalid : Sniff::kNeedMore;
  // Sets the status and returns a copy, keeping whatever has been found so far.
  const auto stop = [&d](Sniff status) {
    d.status = status;
    return d;
  };
  size_t i = kOpen.size();
  // Each pass reads one name and its quoted value, or the closing "?>". In <?xml version="1.0"
  // encoding="UTF-8"?> the first pass takes the name at 6 to 13 and the value at 15 to 18, the
  // second the name at 20 to 28 and the value at 30 to 35, and the third finds "?>" at 36.
  for (;;) {
    while (i < n && isDeclarationSpace(text[i])) ++i;
    // Two characters are needed to recognise "?>", so a single one left over is not judged yet.
    if (i + 1 >= n) return stop(incomplete);
    if (text[i] == '?' && text[i + 1] == '>') return d;
    const size_t name_begin = i;
    while (i < n && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) ++i;
    const size_t name_end = i;
    while (i < n && isDeclarationSpace(text[i])) ++i;
    // The end of the text is tested before the character is read; the view does not check its
    // index.
    if (i >= n) return stop(incomplete);
    // An empty name covers everything that starts with neither a letter nor "?>", for instance a
    // digit or a lone question mark.
    if (name_begin == name_end || text[i] != '=') return stop(Sniff::kInvalid);
    ++i;
    while (i < n && isDeclarationSpace(text[i])) ++i;
    if (i >= n) return stop(incomplete);
    const char quote = text[i];
    // Either quote may open the value, and the same one must close it, so the other kind may stand
    // inside.
    if (quote != '"' && quote != '\'') return stop(Sniff::kInvalid);
    const size_t value_begin = ++i;
    while (i < n && text[i] != quote) ++i;
    // Without the closing quote the value could still grow, so nothing is recorded from it yet.
    if (i >= n) return stop(incomplete);
    // The name must be exactly "encoding", eight letters in lower case. It is compared letter by
    // letter because the view cannot give a string_view of UTF-16 text. Other names, such as
    // version, are read past without a look at their values.
    bool is_encoding = name_end - name_begin == 8;
    for (size_t k = 0; is_encoding && k < 8; ++k)
      is_encoding = text[name_begin + k] == "encoding"[k];
    if (is_encoding) {
      d.has_encoding = true;
      d.value_begin = value_begin;
      d.value_end = i;
    }
    // Steps over the closing quote, so that the next pass starts behind the value.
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
  // SniffStart has already refused unknown names when it calls this, so here the test mainly keeps
  // the dereferences below valid.
  if (!named) return false;
  // Any label of UTF-8 will do, such as "utf8"; "ISO-8859-1" resolves to windows-1252 and is
  // refused.
  if (bom_encoding == "utf-8") return *named == "utf-8";
  // The mark is one of the two UTF-16 marks from here on, so a name of any other encoding
  // contradicts it.
  if (*named != "utf-16le" && *named != "utf-16be") return false;
  std::string folded;
  // The table lookup cannot settle the byte order, as it maps plain "utf-16" to utf-16le. The
  // label itself is therefore folded again. Dropping white space anywhere equals trimming here,
  // because a label that was found in the table has none inside.
  for (char c : label) {
    if (isASCIIWhiteSpace(c)) continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Only the labels that state a byte order are listed. "utf-16", "ucs-2", "unicode" and the like
  // are left out on purpose and fall through to the final return, which accepts them with either
  // mark.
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

}  // namespace

// Decides the encoding from the first bytes: first the byte-order mark or the zero bytes around
// "<?", then the declaration, then whether the two agree. On kNeedMore the caller has to come
// again with a longer piece from the same start, or with final set once there is no more. On
// kInvalid the fault says why, and other fields of start may already have been written.
Sniff SniffStart(std::string_view bytes, bool final, Start* start) {
  // Plain char may be signed, and then a comparison with 0xEF or 0xFF would never hold.
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Four bytes are the longest pattern tested below. With fewer, a UTF-16 start without a mark
  // could be taken for single-byte text. At the end of the input short documents go on, which is
  // why each test checks the size again.
  if (bytes.size() < 4 && !final) return Sniff::kNeedMore;
  std::string_view bom_encoding;
  size_t width = 1;
  bool big_endian = false;
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    bom_encoding = "utf-8";
    // The skip is written only where a mark is found; otherwise the value that start came with is
    // used further down.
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
    // The big-endian twin of the case above: the bytes 00 3C 00 3F.
    width = 2;
    big_endian = true;
  }
  // The mark is cut off first, so "<?xml" is expected at index 0 and the positions found count
  // from the first character after the mark.
  const Declaration d =
      readDeclaration(AsciiView(bytes.substr(start->skip), width, big_endian), final);
  if (d.status != Sniff::kDecided) {
    // Limits how long the caller is asked for more. Otherwise a quote that never closes would make
    // it collect the whole document just to find the encoding.
    if (d.status == Sniff::kNeedMore && bytes.size() >= kMaxHead) {
      start->fault = "an XML declaration that does not end";
      return Sniff::kInvalid;
    }
    // Only a malformed declaration gets a fault text; kNeedMore is passed on without one.
    if (d.status == Sniff::kInvalid) start->fault = "a malformed XML declaration";
    return d.status;
  }
  // The choice for a document that names no encoding: the width and byte order seen at the start,
  // or UTF-8 for single-byte text. An empty document ends up here too and gives "utf-8".
  std::string_view encoding = width == 2 ? (big_endian ? "utf-16be" : "utf-16le") : "utf-8";
  std::string label;
  if (d.has_encoding) {
    for (size_t i = d.value_begin; i < d.value_end; ++i) {
      // Reading through the view turns a UTF-16 name into plain ASCII for the lookup. A character
      // outside ASCII arrives as 0x80, matches no label and so leads to the unknown-name fault.
      label.push_back(AsciiView(bytes.substr(start->skip), width, big_endian)[i]);
    }
    // Looked up before the comparison with the mark, so an unknown name is reported as unknown and
    // not as a contradiction.
    const std::optional<std::string_view> named = EncodingForLabel(label);
    if (!named) {
      start->fault = "an unknown encoding name";
      return Sniff::kInvalid;
    }
    encoding = *named;
    // The parser reads UTF-8 and would check the declared name against it.
    start->splice = true;
    // These are character positions after the mark, as the view counts them. In UTF-16 text the
    // byte offset is therefore twice the value plus skip.
    start->value_begin = d.value_begin;
    start->value_end = d.value_end;
  }
  // The mark's encoding is stored even when a name agrees with it. With a big-endian mark and the
  // name "UTF-16" the table says utf-16le, and using that would swap every pair of bytes.
  if (!bom_encoding.empty()) {
    if (d.has_encoding && !markAgreesWithName(bom_encoding, label)) {
      start->fault = "an encoding name that the byte-order mark contradicts";
      return Sniff::kInvalid;
    }
    start->encoding = bom_encoding;
  } else {
    start->encoding = encoding;
  }
  return Sniff::kDecided;
}

}  // namespace xml
}  // namespace tfd::commands
