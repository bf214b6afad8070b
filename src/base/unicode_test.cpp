// SPDX-License-Identifier: Apache-2.0
// Tests of UTF-8 decoding, printability and case-insensitive key matching.
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace base::unicode {
namespace {

TEST(DecodeUTF8, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    size_t length;
    char32_t rune;
  };
  // The pair f4 8f bf bf and f4 90 80 80 marks the upper limit: U+10FFFF is accepted, the next
  // code point is not. The last literal is written in two pieces because a \x escape takes in all
  // hex digits that follow, and 'a' is one.
  const Case cases[] = {
      {"a", 1, 'a'},
      {"\xc3\xa9", 2, 0xE9},
      {"\xe2\x82\xac", 3, 0x20AC},
      {"\xf0\x9f\x98\x80", 4, 0x1F600},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xff", 0, 0},
      {"\x80", 0, 0},
      {"\xc0\xaf", 0, 0},          // overlong
      {"\xe0\x80\xaf", 0, 0},      // overlong
      {"\xed\xa0\x80", 0, 0},      // encoded surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xe2\x82", 0, 0},          // cut off
      {"\xc3"
       "a",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    char32_t rune = 0;
    EXPECT_EQ(DecodeUTF8(c.bytes, 0, &rune), c.length);
    // The rune is compared only after a success; for length 0 the table's rune is just a filler.
    if (c.length != 0) {
      EXPECT_EQ(rune, c.rune);
    }
  }
}

TEST(AppendUTF8, EncodesAndReplacesWhatIsNoCharacter) {
  std::string out;
  AppendUTF8(out, 'a');
  AppendUTF8(out, 0xE9);
  AppendUTF8(out, 0x20AC);
  AppendUTF8(out, 0x1F600);
  AppendUTF8(out, 0xD800);
  AppendUTF8(out, 0x110000);
  // The two values that are no characters, 0xD800 and 0x110000, each add one U+FFFD (ef bf bd).
  EXPECT_EQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(IsPrint, FollowsTheGeneralCategories) {
  const char32_t printable[] = {' ', 'a', '~', 0xE9, 0x65E5, 0x1F600, 0x0301, 0x20AC, 0xFFFD};
  // U+00A0 and U+2003 are spaces but not the ASCII blank, so they count as unprintable; U+0378
  // stands for the unassigned code points.
  const char32_t unprintable[] = {0x00,   0x1F,   0x7F,    0x85,   0xA0,   0xAD,  0x2028,  0x2029,
                                  0xFEFF, 0xE000, 0xE0001, 0x2003, 0xD800, 0x378, 0x110000};
  for (char32_t r : printable) EXPECT_TRUE(IsPrint(r)) << std::hex << static_cast<uint32_t>(r);
  for (char32_t r : unprintable) EXPECT_FALSE(IsPrint(r)) << std::hex << static_cast<uint32_t>(r);
}

TEST(EqualFoldKey, IgnoresCaseOfASCIILettersAndKnowsKelvinAndLongS) {
  EXPECT_TRUE(EqualFoldKey("lifecycle_stage", "LIFECYCLE_STAGE"));
  // The Kelvin sign takes three bytes and matches a one-byte k, so texts of different byte length
  // can be equal. The literals are split so that the letters after the escape are not read as hex
  // digits.
  EXPECT_TRUE(EqualFoldKey("key",
                           "\xe2\x84\xaa"
                           "ey"));
  EXPECT_TRUE(EqualFoldKey("sub",
                           "\xc5\xbf"
                           "UB"));
  EXPECT_TRUE(EqualFoldKey("", ""));
  EXPECT_FALSE(EqualFoldKey("a_b", "a-b"));
  EXPECT_FALSE(EqualFoldKey("key", "keys"));
  EXPECT_FALSE(EqualFoldKey("keys", "key"));
  EXPECT_FALSE(EqualFoldKey("ab",
                            "\xe2\x84\xaa"
                            "b"));
  // "@" (0x40) and "`" (0x60) differ only in bit 0x20, just like "A" and "a"; folding must apply
  // to letters alone.
  EXPECT_FALSE(EqualFoldKey("@", "`"));
}

}  // namespace
}  // namespace base::unicode
