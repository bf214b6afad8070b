// Writes decoder_tables.inc to standard output: the tables the XML check decodes the legacy
// encodings with, read off glibc's iconv by trying every byte sequence, so that the check judges a
// document the same on every platform and the same as it did when it called iconv.
//
// cmake/DecoderTables.cmake builds it with the build machine's own compiler and runs it while
// configuring, also for a cross build, writing the tables into the build folder
// (<build>/generated-decoder/plugin/commands/decoder_tables.inc); a change here makes the next
// build configure and write them again. By hand, on a machine with glibc:
//   g++ -std=c++20 -O2 tools/gen_legacy_encodings.cpp -o /tmp/gen_legacy_encodings
//   /tmp/gen_legacy_encodings > /tmp/decoder_tables.inc
// decoder_posix_test.cpp compares the decoders built from them with iconv.
//
// The generator stops with a message when iconv behaves in a way the decoders do not model (a
// byte below 0x80 that is not ASCII, a lead byte that is also a character, ...), so a changed
// glibc cannot slip a wrong table in.
#include <gnu/libc-version.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "gen_legacy_encodings: %s\n", what.c_str());
  std::exit(1);
}

class Converter {
 public:
  explicit Converter(const char* name) : name_(name), cd_(iconv_open("UTF-32LE", name)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      die(std::string("iconv has no converter from ") + name +
          " (are glibc's gconv modules installed?)");
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  enum class Outcome { kOk, kIncomplete, kInvalid };

  // Converts `in` from the initial state, flushing the state at the end unless told not to.
  Outcome Convert(const std::string& in, std::u32string* out, bool flush = true) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out->clear();
    std::string copy = in;
    char* src = copy.data();
    size_t src_left = copy.size();
    char buffer[256];
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    Outcome outcome = Outcome::kOk;
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
      if (errno == EINVAL) {
        outcome = Outcome::kIncomplete;
      } else if (errno == EILSEQ) {
        outcome = Outcome::kInvalid;
      } else {
        die(std::string(name_) + ": unexpected iconv error");
      }
    }
    if (flush) iconv(cd_, nullptr, nullptr, &dst, &dst_left);
    for (const char* p = buffer; p < dst; p += 4) {
      char32_t c;
      std::memcpy(&c, p, 4);
      out->push_back(c);
    }
    return outcome;
  }

  // The characters `in` stands for when it converts whole, else nullopt.
  std::optional<std::u32string> Whole(const std::string& in) {
    std::u32string out;
    if (Convert(in, &out) != Outcome::kOk) return std::nullopt;
    return out;
  }

  const char* name() const { return name_; }

 private:
  const char* name_;
  iconv_t cd_;
};

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Writes a list of numbers as C++ initialisers, wrapped at 100 columns.
class Writer {
 public:
  // Numbers without spaces between them keep the large tables smaller.
  explicit Writer(bool compact = false) : compact_(compact) {}
  void Begin(const std::string& declaration) {
    std::printf("%s = {\n", declaration.c_str());
    line_.clear();
  }
  void Item(const std::string& item) {
    if (line_.size() + item.size() + 1 > 98) Flush();
    if (line_.empty()) line_ = compact_ ? "    " : "   ";
    line_ += (compact_ ? "" : " ") + item + ",";
  }
  void Hex(uint32_t v) { Item(v == 0 ? "0" : Format("0x%X", v)); }
  void End() {
    Flush();
    std::printf("};\n");
  }
  static std::string Format(const char* format, uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
  }

 private:
  void Flush() {
    if (!line_.empty()) std::printf("%s\n", line_.c_str());
    line_.clear();
  }
  bool compact_;
  std::string line_;
};

void requireASCII(Converter& c) {
  for (int b = 0; b < 0x80; ++b) {
    if (c.Whole(bytes({b})) != std::u32string(1, static_cast<char32_t>(b))) {
      die(std::string(c.name()) + ": a byte below 0x80 is not ASCII");
    }
  }
}

// The BMP character a single byte stands for; 0 when it stands for none alone.
char16_t single(Converter& c, int b) {
  const std::optional<std::u32string> s = c.Whole(bytes({b}));
  if (!s) return 0;
  if (s->size() != 1 || (*s)[0] == 0 || (*s)[0] > 0xFFFF || (*s)[0] == 0xFFFF) {
    die(std::string(c.name()) + ": a single byte that is no one BMP character");
  }
  return static_cast<char16_t>((*s)[0]);
}

void singleByte(const char* name, const char* array) {
  Converter c(name);
  requireASCII(c);
  Writer w;
  w.Begin(std::string("constexpr char16_t ") + array + "[128]");
  for (int b = 0x80; b < 0x100; ++b) w.Hex(single(c, b));
  w.End();
}

// A converter that holds a character back to combine it with the marks that follow (iconv's
// CP1255 and CP1258): every composition, found by trying each character after each character
// held back, and after what each composition gives.
void compositions(const char* name, const char* array) {
  Converter c(name);
  int undefined = -1;
  std::map<char32_t, std::string> held;  // a character held back -> bytes that give it
  std::vector<std::pair<int, char32_t>> chars;
  for (int b = 0; b < 0x100; ++b) {
    const std::optional<std::u32string> s = c.Whole(bytes({b}));
    if (!s) {
      if (undefined < 0) undefined = b;
      continue;
    }
    chars.emplace_back(b, (*s)[0]);
  }
  if (undefined < 0) die(std::string(name) + ": no undefined byte to probe with");
  // A character is held back when an undefined byte after it comes out first.
  const auto heldBack = [&](const std::string& prefix) {
    std::u32string out;
    c.Convert(prefix + static_cast<char>(undefined), &out, /*flush=*/false);
    return out.empty();
  };
  std::vector<std::string> queue;
  for (const auto& [b, ch] : chars) {
    if (heldBack(bytes({b}))) {
      held.emplace(ch, bytes({b}));
      queue.push_back(bytes({b}));
    }
  }
  std::vector<std::tuple<char32_t, char32_t, char32_t>> table;
  while (!queue.empty()) {
    const std::string prefix = queue.back();
    queue.pop_back();
    std::u32string base_out;
    c.Convert(prefix, &base_out);
    const char32_t base = base_out.at(0);
    for (const auto& [b, mark] : chars) {
      const std::optional<std::u32string> s = c.Whole(prefix + static_cast<char>(b));
      if (!s || s->size() != 1) continue;
      table.emplace_back(base, mark, (*s)[0]);
      const std::string longer = prefix + static_cast<char>(b);
      if (heldBack(longer) && held.emplace((*s)[0], longer).second) queue.push_back(longer);
    }
  }
  for (const auto& t : table) {
    if (!held.contains(std::get<0>(t))) die(std::string(name) + ": a base not held back");
    if (std::get<0>(t) > 0xFFFF || std::get<1>(t) > 0xFFFF || std::get<2>(t) > 0xFFFF) {
      die(std::string(name) + ": a composition outside the BMP");
    }
  }
  std::printf("// The characters held back: those that may combine with what follows.\n");
  Writer w;
  w.Begin(std::string("constexpr char16_t ") + array + "Held[]");
  for (const auto& [ch, path] : held) w.Hex(ch);  // a map: sorted
  w.End();
  std::sort(table.begin(), table.end());
  std::printf("// {held back, mark, together}, sorted.\n");
  w.Begin(std::string("constexpr Composition ") + array + "Compositions[]");
  for (const auto& [base, mark, together] : table) {
    w.Item(Writer::Format("{0x%X", base) + Writer::Format(", 0x%X", mark) +
           Writer::Format(", 0x%X}", together));
  }
  w.End();
}

// A table of two-byte codes: for each first byte in [lead_first, lead_last] the range of second
// bytes that occur, and the characters in one pool. `pair` gives the characters of a code (empty:
// none). Characters outside the BMP and codes for two characters go to a side list, marked
// 0xFFFF in the pool.
void doubleByte(const std::string& prefix, int lead_first, int lead_last,
                const std::function<std::u32string(int, int)>& pair) {
  std::vector<uint16_t> pool;
  std::vector<std::tuple<int, int, size_t>> rows;
  std::vector<std::tuple<int, char32_t, char32_t>> wide;
  for (int lead = lead_first; lead <= lead_last; ++lead) {
    std::vector<std::u32string> row(256);
    int first = 256;
    int last = -1;
    for (int trail = 0; trail < 256; ++trail) {
      row[trail] = pair(lead, trail);
      if (row[trail].empty()) continue;
      first = std::min(first, trail);
      last = std::max(last, trail);
    }
    if (last < 0) {
      rows.emplace_back(1, 0, 0);
      continue;
    }
    rows.emplace_back(first, last, pool.size());
    for (int trail = first; trail <= last; ++trail) {
      const std::u32string& s = row[trail];
      if (s.empty()) {
        pool.push_back(0);
      } else if (s.size() == 1 && s[0] < 0xFFFF && s[0] != 0) {
        pool.push_back(static_cast<uint16_t>(s[0]));
      } else if (s.size() <= 2 && s[0] != 0) {
        pool.push_back(0xFFFF);
        wide.emplace_back(lead << 8 | trail, s[0], s.size() == 2 ? s[1] : 0);
      } else {
        die(prefix + ": a code for more than two characters");
      }
    }
  }
  if (pool.size() > 0xFFFF) die(prefix + ": pool too large");
  Writer compact(/*compact=*/true);
  compact.Begin("constexpr char16_t " + prefix + "Pool[]");
  for (uint16_t v : pool) compact.Hex(v);
  compact.End();
  Writer w;
  std::printf("// {first second byte, last second byte, start in the pool} from 0x%02X on.\n",
              lead_first);
  w.Begin("constexpr Row " + prefix + "Rows[]");
  for (const auto& [first, last, start] : rows) {
    w.Item(Writer::Format("{0x%02X", first) + Writer::Format(", 0x%02X", last) +
           Writer::Format(", %u}", static_cast<uint32_t>(start)));
  }
  w.End();
  if (!wide.empty()) {
    std::printf("// {code, first character, second character or 0}, sorted.\n");
    w.Begin("constexpr Wide " + prefix + "Wide[]");
    for (const auto& [code, a, b] : wide) {
      w.Item(Writer::Format("{0x%04X", code) + Writer::Format(", 0x%X", a) +
             Writer::Format(", 0x%X}", b));
    }
    w.End();
  }
  std::printf("constexpr DoubleByte %s = {0x%02X, 0x%02X, %sRows, %sPool, ", prefix.c_str(),
              lead_first, lead_last, prefix.c_str(), prefix.c_str());
  if (wide.empty()) {
    std::printf("{}};\n\n");
  } else {
    std::printf("%sWide};\n\n", prefix.c_str());
  }
}

// A multi-byte encoding: its single bytes from 0x80 on, then its two-byte codes.
void multiByte(Converter& c, const std::string& prefix, int lead_first, int lead_last) {
  requireASCII(c);
  Writer w;
  w.Begin("constexpr char16_t " + prefix + "Single[128]");
  for (int b = 0x80; b < 0x100; ++b) {
    const char16_t ch = single(c, b);
    w.Hex(ch);
  }
  w.End();
  doubleByte(prefix, lead_first, lead_last, [&](int lead, int trail) -> std::u32string {
    if (single(c, lead) != 0) return {};
    std::u32string out;
    if (c.Convert(bytes({lead, trail}), &out) != Converter::Outcome::kOk) return {};
    return out;
  });
}

void gb18030FourBytes(Converter& c) {
  // Each four-byte code as a number: ((b1 - 0x81) * 10 + b2 - 0x30) * 1260 + (b3 - 0x81) * 10
  // + b4 - 0x30. Runs where the character grows with the number become one range each.
  std::vector<std::tuple<uint32_t, uint32_t, char32_t>> ranges;
  uint32_t index = 0;
  for (int b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (int b2 = 0x30; b2 <= 0x39; ++b2) {
      for (int b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (int b4 = 0x30; b4 <= 0x39; ++b4, ++index) {
          const std::optional<std::u32string> s = c.Whole(bytes({b1, b2, b3, b4}));
          if (!s) continue;
          if (s->size() != 1) die("GB18030: a four-byte code for several characters");
          const char32_t ch = (*s)[0];
          if (!ranges.empty()) {
            auto& [first, last, start] = ranges.back();
            if (last + 1 == index && start + (index - first) == ch) {
              last = index;
              continue;
            }
          }
          ranges.emplace_back(index, index, ch);
        }
      }
    }
  }
  // No other shape of four bytes converts: the decoder reads only this one.
  for (int b3 : {0x30, 0x80, 0xFF}) {
    if (c.Whole(bytes({0x81, 0x30, b3, 0x30}))) die("GB18030: another four-byte shape");
  }
  std::printf("// {first number, last number, first character} of the four-byte codes.\n");
  Writer w;
  w.Begin("constexpr FourByteRange kGB18030FourByte[]");
  for (const auto& [first, last, start] : ranges) {
    w.Item(Writer::Format("{%u", first) + Writer::Format(", %u", last) +
           Writer::Format(", 0x%X}", start));
  }
  w.End();
}

}  // namespace

int main() {
  std::printf(
      "// Generated by tools/gen_legacy_encodings.cpp from the iconv of glibc %s; do not edit.\n"
      "// To re-run it, see the comment at the top of that file.\n"
      "// Characters are UTF-16 code units; 0 stands for a byte or code the encoding leaves "
      "undefined.\n\n",
      gnu_get_libc_version());

  const struct {
    const char* name;
    const char* array;
  } kSingle[] = {
      {"IBM866", "kIBM866"},
      {"ISO-8859-2", "kISO8859_2"},
      {"ISO-8859-3", "kISO8859_3"},
      {"ISO-8859-4", "kISO8859_4"},
      {"ISO-8859-5", "kISO8859_5"},
      {"ISO-8859-6", "kISO8859_6"},
      {"ISO-8859-7", "kISO8859_7"},
      {"ISO-8859-8", "kISO8859_8"},
      {"ISO-8859-10", "kISO8859_10"},
      {"ISO-8859-13", "kISO8859_13"},
      {"ISO-8859-14", "kISO8859_14"},
      {"ISO-8859-15", "kISO8859_15"},
      {"ISO-8859-16", "kISO8859_16"},
      {"KOI8-R", "kKOI8_R"},
      {"KOI8-U", "kKOI8_U"},
      {"MACINTOSH", "kMacintosh"},
      {"CP874", "kCP874"},
      {"CP1250", "kCP1250"},
      {"CP1251", "kCP1251"},
      {"CP1252", "kCP1252"},
      {"CP1253", "kCP1253"},
      {"CP1254", "kCP1254"},
      {"CP1255", "kCP1255"},
      {"CP1256", "kCP1256"},
      {"CP1257", "kCP1257"},
      {"CP1258", "kCP1258"},
      {"MAC-CYRILLIC", "kMacCyrillic"},
  };
  std::printf("// Single-byte encodings: the characters of the bytes 0x80 to 0xFF.\n\n");
  for (const auto& s : kSingle) singleByte(s.name, s.array);
  std::printf("\n");
  compositions("CP1255", "kCP1255");
  compositions("CP1258", "kCP1258");

  std::printf("\n// Multi-byte encodings.\n\n");
  {
    Converter c("GB18030");
    multiByte(c, "kGB18030", 0x81, 0xFE);
    gb18030FourBytes(c);
  }
  {
    Converter c("BIG5-HKSCS");
    multiByte(c, "kBig5HKSCS", 0x81, 0xFE);
  }
  {
    Converter c("CP932");
    multiByte(c, "kCP932", 0x81, 0xFC);
  }
  {
    Converter c("CP949");
    multiByte(c, "kCP949", 0x81, 0xFE);
  }
  {
    // EUC-JP: JIS X 0208 and the half-width katakana after 0x8E as two-byte codes; JIS X 0212
    // after 0x8F as a table of its own, indexed by the two bytes that follow.
    Converter c("EUC-JP");
    multiByte(c, "kEUCJP", 0x8E, 0xFE);
    doubleByte("kEUCJP0212", 0xA1, 0xFE, [&](int b2, int b3) -> std::u32string {
      std::u32string out;
      if (c.Convert(bytes({0x8F, b2, b3}), &out) != Converter::Outcome::kOk) return {};
      return out;
    });
    // ISO-2022-JP reads JIS X 0208 with the same table, the high bits clear.
    Converter jp("ISO-2022-JP");
    for (int b1 = 0; b1 < 0x100; ++b1) {
      for (int b2 = 0; b2 < 0x100; ++b2) {
        std::u32string out;
        const bool ok =
            jp.Convert(bytes({0x1B, '$', 'B', b1, b2}), &out) == Converter::Outcome::kOk &&
            out.size() == 1;
        if (b1 < 0x21 || b1 > 0x7E || b2 < 0x21 || b2 > 0x7E) {
          if (ok && (b1 < 0x21 || b1 > 0x7E)) die("ISO-2022-JP: a two-byte code outside 0x21-0x7E");
          continue;
        }
        std::u32string euc;
        const bool euc_ok =
            c.Convert(bytes({b1 | 0x80, b2 | 0x80}), &euc) == Converter::Outcome::kOk;
        if (ok != euc_ok || (ok && out != euc)) die("ISO-2022-JP: JIS X 0208 differs from EUC-JP");
      }
    }
  }
  return 0;
}
