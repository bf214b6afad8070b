// SPDX-License-Identifier: Apache-2.0
#include "base/text_position.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace base {
namespace {

// The place of byte `offset` of `text`, fed in pieces of `piece` bytes.
TextPosition::Place placeOf(const std::string& text, size_t offset, size_t piece) {
  TextPosition position;
  size_t from = 0;
  while (offset - from >= piece && from + piece <= text.size()) {
    position.Advance(std::string_view(text).substr(from, piece));
    from += piece;
  }
  return position.At(std::string_view(text).substr(from), offset - from);
}

TEST(TextPosition, CountsLinesAndCharactersHoweverTheTextIsCut) {
  const std::string long_line(40, 'x');
  const struct {
    std::string text;
    size_t offset;
    uint64_t line;
    uint64_t column;
  } cases[] = {
      {"abc", 0, 1, 1},
      {"abc", 2, 1, 3},
      {"a\nb", 2, 2, 1},
      {"a\rb", 2, 2, 1},
      {"a\r\nb", 3, 2, 1},
      {"a\r\n\r\nb", 5, 3, 1},
      {"a\n\rb", 3, 3, 1},
      {"\xC3\xA9t\xC3\xA9!", 5, 1, 4},        // characters, not bytes
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, 1, 2},  // inside a character: its place
      {long_line + "\r\n" + long_line + "\n" + long_line + "z", 123, 3, 41},
      {long_line + "\xC3\xA9" + long_line + "\r", 82, 1, 82},
      {std::string(15, 'a') + "\r\n" + std::string(20, 'b'), 30, 2, 14},
      {std::string(31, 'a') + "\r\n" + "b", 33, 2, 1},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1UL, 2UL, 3UL, 16UL, 17UL, 1000UL}) {
      TextPosition::Place place = placeOf(c.text, c.offset, piece);
      EXPECT_EQ(place.Line, c.line) << c.text << " @" << c.offset << " piece " << piece;
      EXPECT_EQ(place.Column, c.column) << c.text << " @" << c.offset << " piece " << piece;
    }
  }
}

TEST(TextPosition, JoinsASecondPart) {
  TextPosition first;
  first.Advance("a,\nbc,");
  EXPECT_EQ(first.Join({1, 4}).Line, 2u);
  EXPECT_EQ(first.Join({1, 4}).Column, 7u);
  EXPECT_EQ(first.Join({3, 2}).Line, 4u);
  EXPECT_EQ(first.Join({3, 2}).Column, 2u);
}

// A text in three parts counted apart: appending the middle one and joining a place in the last
// one name every place as counting the whole text does, a CRLF split by a cut included.
TEST(TextPosition, AppendsAndJoinsPartsCountedApart) {
  const std::string text = "a\r\nb\xC3\xA9\r\r\n\ncd\n\re";
  for (size_t a = 0; a <= text.size(); ++a) {
    for (size_t b = a; b <= text.size(); ++b) {
      for (size_t at = b; at < text.size(); ++at) {
        // A part starts after an ASCII separator, never inside a character.
        if (at == b && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        const std::string_view whole(text);
        TextPosition first;
        first.Advance(whole.substr(0, a));
        TextPosition middle;
        middle.Advance(whole.substr(a, b - a));
        first.Append(middle, a < b && text[a] == '\n');
        TextPosition last;
        const std::string_view tail = whole.substr(b);
        const TextPosition::Place place =
            first.Join(last.At(tail, at - b), b < text.size() && text[b] == '\n');
        const TextPosition::Place want = placeOf(text, at, 1);
        EXPECT_EQ(place.Line, want.Line) << a << " " << b << " @" << at;
        EXPECT_EQ(place.Column, want.Column) << a << " " << b << " @" << at;
      }
    }
  }
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(TextPosition, AnswersAlikeInWholeBlocksAndByteByByte) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += i % 7 == 0 ? "\r\n" : i % 11 == 0 ? "\r" : i % 13 == 0 ? "\n\r" : "";
    text += i % 5 == 0 ? "\xC3\xA9\xE2\x82\xAC" : "ab";
    text += i % 3 == 0 ? "\n" : "";
  }
  for (size_t at = 0; at < text.size(); ++at) {
    const TextPosition::Place bytewise = placeOf(text, at, 1);
    for (size_t piece : {63UL, 64UL, 65UL, 200UL, 100000UL}) {
      const TextPosition::Place place = placeOf(text, at, piece);
      EXPECT_EQ(place.Line, bytewise.Line) << at << " piece " << piece;
      EXPECT_EQ(place.Column, bytewise.Column) << at << " piece " << piece;
    }
  }
}

}  // namespace
}  // namespace base
