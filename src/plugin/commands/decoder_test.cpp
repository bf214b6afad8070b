// Tests of the decoders on every platform: the readings that set the legacy encodings apart,
// whole and fed a byte at a time. (decoder_posix_test.cpp compares them with iconv throughout.)
#include "plugin/commands/decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace tfd::commands {
namespace {

const struct {
  const char* encoding;
  std::string bytes;
  std::string utf8;
} kCases[] = {
    {"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"windows-1252", "\x81", "\xEF\xBF\xBD"},
    {"koi8-u", "\xC1\xA4", "\xD0\xB0\xD1\x94"},
    // A letter waits for a mark that makes one character with it, past an undefined byte.
    {"windows-1258", "A\xEC", "\xC3\x81"},
    {"windows-1258", "A\x81\xEC", "\xEF\xBF\xBD\xC3\x81"},
    {"windows-1255", "\xF9\xD1\xFF\xCC", "\xEF\xBF\xBD\xEF\xAC\xAC"},
    {"gbk", "\xD6\xD0", "\xE4\xB8\xAD"},
    {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
    {"gb18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
    {"gb18030", "\xFE\x51", "\xF0\xA0\x82\x87"},
    {"gb18030", "\x84\x31\xA5\x30",
     "\xEF\xBF\xBD"
     "1\xEF\xBF\xBD"
     "0"},
    {"big5", "\x88\x62", "\xC3\x8A\xCC\x84"},  // one code, two characters
    {"big5", "\x87\x40", "\xE4\x8F\xB0"},
    {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
    {"shift_jis", "\xA0", "\xEF\xBF\xBD"},
    {"shift_jis", "\x82", "\xEF\xBF\xBD"},  // cut by the end
    {"euc-jp", "\x8F\xB0\xA1", "\xE4\xB8\x82"},
    {"euc-jp", "\x8E\xB1", "\xEF\xBD\xB1"},
    {"euc-kr", "\xC7\xD1", "\xED\x95\x9C"},
    {"euc-kr", "\xA2\xE7", "\xC2\xAE"},
    // The code after it is missing from the table: undefined, read on from its second byte.
    {"euc-kr", "\xA2\xE8</a>", "\xEF\xBF\xBD\xEF\xBF\xBD</a>"},
    {"iso-2022-jp", "\x1B$BF|\x1B(B.", "\xE6\x97\xA5."},
    {"iso-2022-jp", "\x1B(J\\~", "\xC2\xA5\xE2\x80\xBE"},
    {"iso-2022-jp", "\x1B$B!", "\xEF\xBF\xBD"},
    {"iso-2022-jp",
     "\x1B"
     "AB",
     "\x1B"
     "AB"},  // no escape sequence
    {"iso-2022-jp", "a\x1B(", "a\xEF\xBF\xBD("},
    {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
    {"utf-16le", std::string("a\0\x3D\xD8\x00\xDE", 6), "a\xF0\x9F\x98\x80"},
};

TEST(MakeDecoder, ReadsTheLegacyEncodings) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.encoding) + ": " + c.bytes);
    std::unique_ptr<Decoder> whole = MakeDecoder(c.encoding);
    ASSERT_NE(whole, nullptr);
    std::string out;
    whole->Decode(c.bytes, /*last=*/true, out);
    EXPECT_EQ(out, c.utf8);

    std::unique_ptr<Decoder> bytewise = MakeDecoder(c.encoding);
    out.clear();
    for (char b : c.bytes) bytewise->Decode(std::string_view(&b, 1), /*last=*/false, out);
    bytewise->Decode({}, /*last=*/true, out);
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(MakeDecoder, HasNoDecoderForTheReplacementEncoding) {
  EXPECT_EQ(MakeDecoder("replacement"), nullptr);
  EXPECT_EQ(MakeDecoder("utf-7"), nullptr);
}

}  // namespace
}  // namespace tfd::commands
