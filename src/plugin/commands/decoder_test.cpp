// SPDX-License-Identifier: Apache-2.0
// Tests of the decoders on every platform: the readings and the errors that set the encodings
// apart, whole, fed a byte at a time, and with the end of the input cutting them. (The reference
// tests compare every encoding with text-encoding under node, on Linux.)
#include "plugin/commands/decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tfd::commands {
namespace {

constexpr std::nullopt_t kError = std::nullopt;

const struct {
  const char* encoding;
  std::string bytes;
  std::optional<std::string> utf8;  // kError: the bytes are not valid in the encoding
} kCases[] = {
    {"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"windows-1252", "\x81", "\xC2\x81"},  // a C1 control in the index
    {"windows-1253", "\xAA", kError},
    {"windows-1255", "\xF9\xD1", "\xD7\xA9\xD7\x81"},  // no letter is held back for a mark
    {"iso-8859-8-i", "\xE0", "\xD7\x90"},
    {"iso-8859-3", "\xA5", kError},
    {"koi8-u", "\xC1\xA4", "\xD0\xB0\xD1\x94"},
    {"gbk", "\xD6\xD0", "\xE4\xB8\xAD"},
    {"gbk", "\x80", "\xE2\x82\xAC"},
    {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
    {"gb18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
    {"gb18030", "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},  // the last of the BMP ranges
    {"gb18030", "\x84\x31\xA5\x30", kError},          // a number between the ranges
    {"gb18030", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},  // U+E7C7 stands apart
    {"gb18030", "\xFF", kError},
    {"gb18030", "\x81\x30\x81", kError},       // cut by the end
    {"big5", "\x88\x62", "\xC3\x8A\xCC\x84"},  // one code, two characters
    {"big5", "\x87\x40", "\xE4\x8F\xB0"},
    {"big5", "\x87\x45", "\xF0\xA7\x89\xA7"},  // plane 2
    {"big5", "\xA1\x3F", kError},
    {"big5", "\x80", kError},
    {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
    {"shift_jis", "\x80\xA1", "\xC2\x80\xEF\xBD\xA1"},
    {"shift_jis", "\xF0\x40", "\xEE\x80\x80"},  // the user-defined area
    {"shift_jis", "\xA0", kError},
    {"shift_jis", "\x82", kError},
    {"euc-jp", "\x8F\xB0\xA1", "\xE4\xB8\x82"},
    {"euc-jp", "\x8E\xB1", "\xEF\xBD\xB1"},
    {"euc-jp", "\x8E\xE0", kError},
    {"euc-kr", "\xC7\xD1", "\xED\x95\x9C"},
    {"euc-kr", "\xA2\xE8</a>", kError},
    {"iso-2022-jp", "\x1B$BF|\x1B(B.", "\xE6\x97\xA5."},
    {"iso-2022-jp", "\x1B(J\\~", "\xC2\xA5\xE2\x80\xBE"},
    {"iso-2022-jp", "\x1B(I\x21", "\xEF\xBD\xA1"},
    {"iso-2022-jp", "\x1B$B!", kError},
    {"iso-2022-jp", "\x1B$B\n", kError},
    {"iso-2022-jp", "\x1B(J\x1B(B", kError},  // two escape sequences with nothing between
    {"iso-2022-jp",
     "\x1B"
     "AB",
     kError},
    {"iso-2022-jp", "a\x1B(", kError},
    {"iso-2022-jp", "\x0E", kError},
    {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
    {"utf-16le", std::string("a\0\x3D\xD8\x00\xDE", 6), "a\xF0\x9F\x98\x80"},
    {"utf-16be", std::string("\xD8\x3D\0a", 4), kError},  // a high surrogate without its pair
    {"utf-16le", std::string("\x00\xDC", 2), kError},
    {"utf-16le", std::string("a\0b", 3), kError},
};

std::optional<std::string> decode(const char* encoding, std::string_view bytes, size_t piece) {
  std::unique_ptr<Decoder> decoder = MakeDecoder(encoding);
  if (!decoder) return "no decoder";
  std::string out;
  bool ok = true;
  for (size_t i = 0; i < bytes.size() && ok; i += piece) {
    ok = decoder->Decode(bytes.substr(i, piece), /*last=*/false, out);
  }
  if (!ok || !decoder->Decode({}, /*last=*/true, out)) return kError;
  return out;
}

TEST(MakeDecoder, ReadsTheEncodings) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.encoding) + ": " + c.bytes);
    EXPECT_EQ(decode(c.encoding, c.bytes, c.bytes.size() + 1), c.utf8);
    EXPECT_EQ(decode(c.encoding, c.bytes, 1), c.utf8);
  }
}

TEST(MakeDecoder, StaysFailedAfterAnError) {
  std::unique_ptr<Decoder> decoder = MakeDecoder("euc-kr");
  std::string out;
  EXPECT_FALSE(decoder->Decode("\xFF", /*last=*/false, out));
  EXPECT_FALSE(decoder->Decode("a", /*last=*/true, out));
}

TEST(MakeDecoder, HasNoDecoderForTheReplacementEncoding) {
  EXPECT_EQ(MakeDecoder("replacement"), nullptr);
  EXPECT_EQ(MakeDecoder("utf-7"), nullptr);
}

}  // namespace
}  // namespace tfd::commands
