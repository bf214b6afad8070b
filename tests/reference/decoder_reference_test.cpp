// SPDX-License-Identifier: Apache-2.0
// The decoders against the text-encoding package under node (fatal mode), on byte strings in
// every encoding the XML check decodes: every single byte, every pair after a byte of the upper
// half, the three- and four-byte forms, ISO-2022-JP after each escape sequence, and random strings
// from a fixed seed. Both must agree on whether a string is an error and, when it is not, on its
// code points; ours also whole and cut into pieces. And the XML check must refuse a document that
// does not decode, as the text of an element.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "plugin/commands/decoder.h"
#include "plugin/commands/xmlcheck.h"
#include "tests/support/test_support.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tfd::commands {
namespace {

constexpr const char* kSingleByte[] = {
    "ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",     "iso-8859-5",
    "iso-8859-6",   "iso-8859-7",   "iso-8859-8",     "iso-8859-8-i",   "iso-8859-10",
    "iso-8859-13",  "iso-8859-14",  "iso-8859-15",    "iso-8859-16",    "koi8-r",
    "koi8-u",       "macintosh",    "windows-874",    "windows-1250",   "windows-1251",
    "windows-1252", "windows-1253", "windows-1254",   "windows-1255",   "windows-1256",
    "windows-1257", "windows-1258", "x-mac-cyrillic", "x-user-defined",
};
constexpr const char* kDoubleByte[] = {"gbk", "gb18030", "big5", "euc-jp", "shift_jis", "euc-kr"};
constexpr const char* kOther[] = {"iso-2022-jp", "utf-16le", "utf-16be"};

using CodePoints = std::optional<std::vector<char32_t>>;  // nullopt: an error

struct Case {
  std::string encoding;
  std::string bytes;
};

// The generator of everything random here: std::mt19937's output is the same everywhere.
class Random {
 public:
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
  unsigned In(unsigned first, unsigned last) { return first + Below(last - first + 1); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  std::mt19937 engine_{20270101};
};

std::string bytes(std::initializer_list<unsigned> list) {
  std::string s;
  for (unsigned b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A byte as the multi-byte encodings see it: ASCII (controls and markup among it), a lead or
// trail byte, a digit of gb18030's four-byte form, or anything.
char randomByte(Random& random) {
  switch (random.Below(5)) {
    case 0:
      return static_cast<char>(random.In(0x00, 0x7F));
    case 1:
      return static_cast<char>(random.In(0x30, 0x39));
    case 2:
      return static_cast<char>(random.In(0x40, 0x7E));
    default:
      return static_cast<char>(random.In(0x80, 0xFF));
  }
}

// ISO-2022-JP is read in pieces: escape sequences (whole, cut or unknown), JIS X 0208 pairs,
// controls, and bytes that are never allowed.
std::string randomISO2022JP(Random& random) {
  static const char* const kPieces[] = {"\x1B(B", "\x1B(J", "\x1B(I", "\x1B$@", "\x1B$B",
                                        "\x1B(",  "\x1B$",  "\x1B",   "\x1B(A", "\x1B$A",
                                        "\n",     "\x0E",   "\x0F",   "\\~"};
  std::string s;
  const unsigned pieces = random.In(1, 8);
  for (unsigned i = 0; i < pieces; ++i) {
    switch (random.Below(4)) {
      case 0:
        s += kPieces[random.Below(std::size(kPieces))];
        break;
      case 1:
        s.push_back(static_cast<char>(random.In(0x21, 0x7E)));
        s.push_back(static_cast<char>(random.In(0x21, 0x7E)));
        break;
      case 2:
        s.push_back(static_cast<char>(random.In(0x00, 0x7F)));
        break;
      default:
        s.push_back(random.OneIn(4) ? static_cast<char>(random.In(0x80, 0xFF))
                                    : static_cast<char>(random.In(0x21, 0x5F)));
    }
  }
  return s;
}

// UTF-16 code units of every kind (ASCII, others of the BMP, high and low surrogates), now and
// then an odd byte at the end.
std::string randomUTF16(Random& random, bool big_endian) {
  std::string s;
  const unsigned units = random.In(1, 6);
  for (unsigned i = 0; i < units; ++i) {
    unsigned u = 0;
    switch (random.Below(4)) {
      case 0:
        u = random.In(0x00, 0x7F);
        break;
      case 1:
        u = random.In(0xD800, 0xDBFF);
        break;
      case 2:
        u = random.In(0xDC00, 0xDFFF);
        break;
      default:
        u = random.In(0x80, 0xFFFF);
    }
    const auto high = static_cast<char>(u >> 8);
    const auto low = static_cast<char>(u & 0xFF);
    s += big_endian ? std::string{high, low} : std::string{low, high};
  }
  if (random.OneIn(8)) s.push_back(static_cast<char>(random.In(0x00, 0xFF)));
  return s;
}

// The four bytes of gb18030's code number `pointer`.
std::string gb18030FourBytes(uint32_t pointer) {
  return bytes({0x81 + pointer / 12600, 0x30 + pointer / 1260 % 10, 0x81 + pointer / 10 % 126,
                0x30 + pointer % 10});
}

std::vector<const char*> allEncodings() {
  std::vector<const char*> names(std::begin(kSingleByte), std::end(kSingleByte));
  names.insert(names.end(), std::begin(kDoubleByte), std::end(kDoubleByte));
  names.insert(names.end(), std::begin(kOther), std::end(kOther));
  return names;
}

std::vector<Case> makeCases() {
  Random random;
  std::vector<Case> cases;
  const auto add = [&](const char* encoding, std::string s) {
    cases.push_back({encoding, std::move(s)});
  };
  for (const char* e : allEncodings()) {
    for (unsigned b = 0; b < 0x100; ++b) add(e, bytes({b}));
  }
  for (const char* e : kSingleByte) {
    for (int i = 0; i < 500; ++i) {
      std::string s;
      for (unsigned n = random.In(1, 12); n > 0; --n) s.push_back(randomByte(random));
      add(e, s);
    }
  }
  for (const char* e : kDoubleByte) {
    for (unsigned b1 = 0x80; b1 < 0x100; ++b1) {
      for (unsigned b2 = 0; b2 < 0x100; ++b2) add(e, bytes({b1, b2}));
    }
    for (int i = 0; i < 4000; ++i) {
      std::string s;
      for (unsigned n = random.In(1, 16); n > 0; --n) s.push_back(randomByte(random));
      add(e, s);
    }
  }
  for (unsigned b2 = 0x80; b2 < 0x100; ++b2) {
    for (unsigned b3 = 0; b3 < 0x100; ++b3) add("euc-jp", bytes({0x8F, b2, b3}));
  }
  for (const char* e : {"gbk", "gb18030"}) {
    // The edges of the ranges, the one code that stands apart, and numbers of every size.
    for (uint32_t pointer : {0u, 7456u, 7457u, 7458u, 39419u, 39420u, 188999u, 189000u, 1237575u,
                             1237576u, 1587599u}) {
      add(e, gb18030FourBytes(pointer));
    }
    for (int i = 0; i < 20000; ++i) {
      std::string s = gb18030FourBytes(random.Below(1587600));
      if (random.OneIn(4)) s[random.Below(4)] = static_cast<char>(random.In(0x00, 0xFF));
      if (random.OneIn(8)) s.resize(random.In(1, 3));
      add(e, s);
    }
  }
  for (const char* escape : {"", "\x1B(B", "\x1B(J", "\x1B(I", "\x1B$@", "\x1B$B"}) {
    for (unsigned b1 = 0; b1 < 0x100; ++b1) {
      for (unsigned b2 = 0; b2 < 0x80; ++b2) add("iso-2022-jp", escape + bytes({b1, b2}));
    }
  }
  for (int i = 0; i < 20000; ++i) add("iso-2022-jp", randomISO2022JP(random));
  for (int i = 0; i < 10000; ++i) {
    add("utf-16le", randomUTF16(random, /*big_endian=*/false));
    add("utf-16be", randomUTF16(random, /*big_endian=*/true));
  }
  return cases;
}

// The name the reference decodes an encoding by. text-encoding 0.7.0 has no index under the
// name iso-8859-8-i (it throws on every byte of the upper half); the Encoding Standard gives it
// the index of iso-8859-8.
std::string referenceName(const std::string& encoding) {
  return encoding == "iso-8859-8-i" ? "iso-8859-8" : encoding;
}

std::string hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Runs node over the cases and returns its verdict for each.
std::vector<CodePoints> reference(const std::vector<Case>& cases) {
  const char* suites = std::getenv("TFD_TEST_SUITES");
  const char* node = std::getenv("TFD_NODE");
  if (suites == nullptr || node == nullptr) {
    ADD_FAILURE() << "TFD_TEST_SUITES and TFD_NODE must be set (ctest sets them)";
    return {};
  }
  testing_support::TempDir dir;
  {
    std::ofstream in(dir.path() / "cases", std::ios::binary);
    for (const Case& c : cases) in << referenceName(c.encoding) << ' ' << hex(c.bytes) << '\n';
  }
  const std::string script = TFD_REFERENCE_SCRIPT;
  const std::string package = std::string(suites) + "/text-encoding-0.7.0/package";
  const std::string input = (dir.path() / "cases").string();
  const std::string output = (dir.path() / "verdicts").string();
  std::vector<std::string> args = {node, script, package, input, output};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, node, nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << node;
    return {};
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "node " << script << " failed (status " << status << ")";
    return {};
  }
  std::vector<CodePoints> verdicts;
  std::ifstream out(output);
  for (std::string line; std::getline(out, line);) {
    if (line == "!") {
      verdicts.emplace_back(std::nullopt);
      continue;
    }
    std::vector<char32_t> points;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) {
      points.push_back(static_cast<char32_t>(std::stoul(field, nullptr, 16)));
    }
    verdicts.emplace_back(std::move(points));
  }
  return verdicts;
}

// Our reading of `s`, fed in the pieces that `cuts` (ascending offsets) make.
CodePoints ours(const std::string& encoding, std::string_view s, const std::vector<size_t>& cuts) {
  std::unique_ptr<Decoder> decoder = MakeDecoder(encoding);
  if (!decoder) return std::nullopt;
  std::string utf8;
  size_t from = 0;
  for (size_t cut : cuts) {
    if (!decoder->Decode(s.substr(from, cut - from), /*last=*/false, utf8)) return std::nullopt;
    from = cut;
  }
  if (!decoder->Decode(s.substr(from), /*last=*/true, utf8)) return std::nullopt;
  std::vector<char32_t> points;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const size_t n = base::unicode::DecodeUTF8(utf8, i, &c);
    if (n == 0) {
      ADD_FAILURE() << encoding << ": the decoder wrote bytes that are no UTF-8";
      return std::nullopt;
    }
    points.push_back(c);
    i += n;
  }
  return points;
}

std::string describe(const CodePoints& points) {
  if (!points) return "an error";
  if (points->empty()) return "nothing";
  std::string text;
  for (char32_t c : *points) {
    char u[16];
    std::snprintf(u, sizeof u, " U+%04X", static_cast<unsigned>(c));
    text += u;
  }
  return text.substr(1);
}

TEST(DecoderReference, EveryEncodingIsOneTheCheckTakes) {
  for (const char* name : allEncodings()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(EncodingForLabel(name), name);
    EXPECT_NE(MakeDecoder(name), nullptr);
  }
}

TEST(DecoderReference, AgreesWithTheReferenceInEveryEncoding) {
  const std::vector<Case> cases = makeCases();
  const std::vector<CodePoints> want = reference(cases);
  ASSERT_EQ(want.size(), cases.size());
  Random random;
  std::map<std::string, int> wrong;  // per encoding
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<size_t> cuts;
    for (size_t at = 1; at < c.bytes.size(); ++at) {
      if (random.OneIn(3)) cuts.push_back(at);
    }
    const CodePoints whole = ours(c.encoding, c.bytes, {});
    const CodePoints pieces = ours(c.encoding, c.bytes, cuts);
    if (whole == want[i] && pieces == want[i]) continue;
    if (++wrong[c.encoding] <= 5) {
      ADD_FAILURE() << c.encoding << " " << hex(c.bytes) << ": the reference reads "
                    << describe(want[i]) << ", we read " << describe(whole) << " (whole), "
                    << describe(pieces) << " (in pieces)";
    }
  }
  for (const auto& [encoding, count] : wrong) {
    ADD_FAILURE() << encoding << ": " << count << " strings read otherwise";
  }
  std::cout << cases.size() << " strings compared\n";
}

// A document in `encoding` whose one element holds `content`, the declaration and tags in ASCII.
struct Document {
  std::string prefix;
  std::string bytes;
};

Document document(const Case& c) {
  const std::string prefix = "<?xml version=\"1.0\" encoding=\"" + c.encoding + "\"?><a>";
  return {prefix, prefix + c.bytes + "</a>"};
}

bool isXMLChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The verdict the reference's reading of a whole document calls for: not valid when it does not
// decode, or decodes to a character XML does not allow in the element; valid when it decodes to
// the declaration, the tags and plain text. nullopt when the text between the tags holds markup
// or the tags do not read as themselves (a verdict for the parser, not the decoder).
std::optional<bool> verdict(const Document& d, const CodePoints& points) {
  if (!points) return false;
  const std::string_view suffix = "</a>";
  if (points->size() < d.prefix.size() + suffix.size()) return std::nullopt;
  for (size_t i = 0; i < d.prefix.size(); ++i) {
    if ((*points)[i] != static_cast<unsigned char>(d.prefix[i])) return std::nullopt;
  }
  const size_t end = points->size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if ((*points)[end + i] != static_cast<unsigned char>(suffix[i])) return std::nullopt;
  }
  bool allowed = true;
  for (size_t i = d.prefix.size(); i < end; ++i) {
    const char32_t c = (*points)[i];
    if (c == '<' || c == '&' || (c == '>' && i >= 2 && (*points)[i - 1] == ']')) {
      return std::nullopt;
    }
    allowed = allowed && isXMLChar(c);
  }
  return allowed;
}

TEST(DecoderReference, TheXMLCheckRefusesWhatDoesNotDecode) {
  // Every seventh string of the comparison above, but UTF-16's (whose declaration would be in
  // UTF-16), as the text of an element.
  std::vector<Case> docs;
  std::vector<Document> shapes;
  const std::vector<Case> cases = makeCases();
  for (size_t i = 0; i < cases.size(); i += 7) {
    if (cases[i].encoding.starts_with("utf-16")) continue;
    shapes.push_back(document(cases[i]));
    docs.push_back({cases[i].encoding, shapes.back().bytes});
  }
  const std::vector<CodePoints> want = reference(docs);
  ASSERT_EQ(want.size(), docs.size());
  size_t judged = 0;
  size_t refused = 0;
  int wrong = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    const std::optional<bool> expected = verdict(shapes[i], want[i]);
    if (!expected) continue;
    ++judged;
    if (!*expected) ++refused;
    if (IsValidXML(docs[i].bytes) == *expected) continue;
    if (++wrong <= 10) {
      const std::string& bytes = docs[i].bytes;
      const std::string content =
          bytes.substr(shapes[i].prefix.size(), bytes.size() - shapes[i].prefix.size() - 4);
      ADD_FAILURE() << docs[i].encoding << " <a>" << hex(content) << "</a>: the reference reads "
                    << describe(want[i]) << ", so the document is "
                    << (*expected ? "valid" : "not valid");
    }
  }
  EXPECT_EQ(wrong, 0);
  std::cout << judged << " documents judged, " << refused << " of them not valid\n";
}

}  // namespace
}  // namespace tfd::commands
