// The decoders of the legacy encodings against glibc's iconv, whose tables they carry: every
// single byte, every pair of bytes (after each shift state of ISO-2022-JP), every three-byte code
// of EUC-JP, four-byte codes of GB18030, and long random texts, whole and cut into pieces. The
// reference is the reading the XML check did through iconv before it had its own tables.
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plugin/commands/decoder.h"

namespace tfd::commands {
namespace {

struct Encoding {
  const char* name;   // the WHATWG name
  const char* iconv;  // glibc's converter
};

constexpr Encoding kEncodings[] = {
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
    {"gbk", "GB18030"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "CP932"},
    {"euc-kr", "CP949"},
};

// The check's reading through iconv: a sequence iconv refuses, or one cut by the end, stands for
// U+FFFD and reading goes on at its second byte.
class IconvReference {
 public:
  explicit IconvReference(const char* name) : cd_(iconv_open("UTF-8", name)) {}
  ~IconvReference() {
    if (ok()) iconv_close(cd_);
  }
  IconvReference(const IconvReference&) = delete;
  IconvReference& operator=(const IconvReference&) = delete;

  bool ok() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  }

  std::string Decode(std::string in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char* src = in.data();
    size_t src_left = in.size();
    while (src_left > 0) {
      std::array<char, 4096> buffer;
      char* dst = buffer.data();
      size_t dst_left = buffer.size();
      const size_t done = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buffer.data(), buffer.size() - dst_left);
      if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
      out.append("\xEF\xBF\xBD");
      ++src;
      --src_left;
    }
    std::array<char, 64> buffer;
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    iconv(cd_, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    return out;
  }

 private:
  iconv_t cd_;
};

std::string decodeWhole(const char* encoding, std::string_view in) {
  std::unique_ptr<Decoder> decoder = MakeDecoder(encoding);
  std::string out;
  decoder->Decode(in, /*last=*/true, out);
  return out;
}

std::string hex(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
    text += ' ';
  }
  return text;
}

// glibc's CP949 converter (2.36) reads past its table on the code A2 E8: it crashes, or swallows
// the code and refuses the byte after it. The decoder reads the code as undefined, like the others
// that table lacks (decoder_test.cpp); texts holding it are left out of the comparison.
bool iconvFails(const Encoding& e, std::string_view text) {
  return std::string_view(e.iconv) == "CP949" && text.find("\xA2\xE8") != std::string_view::npos;
}

// Compares the two readings of every text `each` offers; stops at the first difference.
template <typename Each>
void compare(const Encoding& e, Each each) {
  IconvReference reference(e.iconv);
  ASSERT_TRUE(reference.ok()) << e.iconv;
  bool same = true;
  each([&](const std::string& text) {
    if (!same || iconvFails(e, text)) return;
    const std::string want = reference.Decode(text);
    const std::string got = decodeWhole(e.name, text);
    if (got != want) {
      same = false;
      ADD_FAILURE() << e.name << ": " << hex(text) << "-> " << hex(got) << "instead of "
                    << hex(want);
    }
  });
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

#ifdef __GLIBC__
constexpr bool kGlibc = true;
#else
constexpr bool kGlibc = false;
#endif

class DecoderAgainstIconv : public testing::Test {
 protected:
  void SetUp() override {
    if (!kGlibc) GTEST_SKIP() << "the tables come from glibc's iconv";
  }
};

TEST_F(DecoderAgainstIconv, EverySingleByteAndPair) {
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.name);
    compare(e, [](const auto& check) {
      for (int a = 0; a < 0x100; ++a) {
        check(bytes({a}));
        for (int b = 0; b < 0x100; ++b) check(bytes({a, b}));
      }
    });
  }
}

TEST_F(DecoderAgainstIconv, ISO2022JPInEveryStateAndEveryEscape) {
  const Encoding e = {"iso-2022-jp", "ISO-2022-JP"};
  compare(e, [](const auto& check) {
    for (const char* state : {"\x1B(B", "\x1B(J", "\x1B$@", "\x1B$B"}) {
      for (int a = 0; a < 0x100; ++a) {
        check(state + bytes({a}));
        for (int b = 0; b < 0x100; ++b) check(state + bytes({a, b}));
      }
    }
    for (int a = 0; a < 0x100; ++a) {
      for (int b = 0; b < 0x100; ++b) check(bytes({0x1B, a, b, 0x30, 0x21, 0x5C}));
    }
  });
}

TEST_F(DecoderAgainstIconv, EveryThreeByteCodeOfEUCJP) {
  const Encoding e = {"euc-jp", "EUC-JP"};
  compare(e, [](const auto& check) {
    for (int a = 0; a < 0x100; ++a) {
      for (int b = 0; b < 0x100; ++b) check(bytes({0x8F, a, b}));
    }
  });
}

TEST_F(DecoderAgainstIconv, FourByteCodesOfGB18030) {
  const Encoding e = {"gb18030", "GB18030"};
  compare(e, [](const auto& check) {
    // Every code of the first bytes where the ranges start, end or change plane.
    for (int b1 : {0x81, 0x84, 0x85, 0x8F, 0x90, 0xE3, 0xE4, 0xFD, 0xFE}) {
      for (int b2 = 0x30; b2 <= 0x39; ++b2) {
        for (int b3 = 0x81; b3 <= 0xFE; ++b3) {
          for (int b4 = 0x30; b4 <= 0x39; ++b4) check(bytes({b1, b2, b3, b4}));
        }
      }
    }
    // Elsewhere a sample, with bytes just outside the ranges and codes cut short.
    std::mt19937 random(18030);
    for (int b1 = 0x80; b1 <= 0xFF; ++b1) {
      for (int b2 = 0x2F; b2 <= 0x3A; ++b2) {
        for (size_t n = 0; n < 12; ++n) {
          const int b3 = n < 3 ? (std::array{0x80, 0xFE, 0xFF})[n] : 0x81 + int(random() % 126);
          const int b4 = n % 4 == 0 ? 0x3A : 0x30 + int(random() % 10);
          check(bytes({b1, b2, b3, b4}));
          check(bytes({b1, b2, b3}));
        }
      }
    }
  });
}

// Random texts mostly of the bytes an encoding gives meaning to, whole and fed in pieces.
TEST_F(DecoderAgainstIconv, RandomTextsWholeAndInPieces) {
  std::mt19937 random(2022);  // fixed: the same texts every run
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.name);
    const bool jp = std::string_view(e.name) == "iso-2022-jp";
    std::string text;
    for (int i = 0; i < 64 * 1024; ++i) {
      const auto r = static_cast<unsigned>(random() % 100);
      if (jp && r < 5) {
        text += (std::array{"\x1B(B", "\x1B(J", "\x1B$@", "\x1B$B", "\x1B("})[random() % 5];
      } else if (jp) {
        text.push_back(static_cast<char>(r < 90 ? 0x21 + random() % 0x5E : random() % 0x100));
      } else {
        text.push_back(static_cast<char>(r < 25 ? random() % 0x80 : 0x80 + random() % 0x80));
      }
    }
    for (size_t at = 0; (at = text.find("\xA2\xE8", at)) != std::string::npos;) {
      if (iconvFails(e, text)) text[at + 1] = '\xE7';
      ++at;
    }
    IconvReference reference(e.iconv);
    const std::string want = reference.Decode(text);
    EXPECT_TRUE(decodeWhole(e.name, text) == want);
    std::unique_ptr<Decoder> decoder = MakeDecoder(e.name);
    std::string got;
    for (size_t at = 0; at < text.size();) {
      const size_t piece = 1 + random() % 7;
      decoder->Decode(std::string_view(text).substr(at, piece), /*last=*/false, got);
      at += piece;
    }
    decoder->Decode({}, /*last=*/true, got);
    EXPECT_TRUE(got == want);  // not EXPECT_EQ: the texts are too long to print
  }
}

}  // namespace
}  // namespace tfd::commands
