// SPDX-License-Identifier: Apache-2.0
// Tests for display widths and the column table printer.
#include "kit/terminal/table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kit/terminal/color.h"

namespace kit::terminal {
namespace {

// Pins down how many terminal columns a text takes, which sequences count as colour, and the exact
// bytes the table printer writes. The three parts build on each other: a width is counted after
// colour sequences are removed, and columns are padded by that width instead of by bytes. The
// table tests print into a string stream and fix the colour switch first, since headers and first
// cells would otherwise depend on the environment.
TEST(DisplayWidth, CountsColumnsOnTheTerminal) {
  struct Case {
    std::string text;
    size_t want;
  };
  const Case kCases[] = {
      {"", 0},
      {"abc", 3},
      {"café", 4},
      {"e\u0301", 1},  // e and a combining acute accent
      {"日本語", 6},
      {"ｈｉ", 4},  // fullwidth Latin letters
      {"한국", 4},
      {"\U0001F600", 2},  // emoji presentation
      {"\x1b[31;1mred\x1b[0m", 3},
      {"\x1b[1mb\x1b[m", 1},
      {"\x1b[123mx", 6},    // three digits: no colour sequence; ESC itself is zero
      {"\x1b[1;2;3mx", 8},  // three codes: no colour sequence either
      {"a\xff", 2},         // a byte that is not UTF-8 counts one
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DisplayWidth(c.text), c.want);
  }
}

TEST(StripColors, RemovesOnlyColourSequences) {
  EXPECT_EQ(StripColors("\x1b[33;1mname\x1b[0m and \x1b[Kline \x1b[1|"), "name and line ");
  // An empty code is accepted only when it stands alone; after a ";" a digit must follow, so the
  // second sequence stays.
  EXPECT_EQ(StripColors("\x1b[m\x1b[5;m"), "\x1b[5;m");
}

TEST(PrintableTable, AlignsColumnsByDisplayWidth) {
  ScopedColors colors(/*enabled=*/false);
  std::ostringstream out;
  PrintableTable table(out, {"name", "city", "note"});
  table.Add({"東京", "x", "last"});
  // The cell brings its own colour codes although colouring is off. They are printed but not
  // counted, so "ab" is 2 wide in a column of 4 and gets 2 + 3 = 5 blanks.
  table.Add({"\x1b[33;1mab\x1b[0m", "yy", "z"});
  table.Print();
  EXPECT_EQ(out.str(),
            "name   city   note   \n"
            "東京   x      last   \n"
            "\x1b[33;1mab\x1b[0m     yy     z   \n");
}

TEST(PrintableTable, SpreadsMultiLineCellsOverRows) {
  ScopedColors colors(/*enabled=*/false);
  std::ostringstream out;
  PrintableTable table(out, {"k", "v"});
  table.Add({"key", "one\ntwo"});
  table.Print();
  // The second line of the value leaves the key column blank: 3 for the width of "key" plus the 3
  // that follow each cell.
  EXPECT_EQ(out.str(),
            "k     v   \n"
            "key   one   \n"
            "      two   \n");
}

TEST(PrintableTable, PrintsTheHeaderOnceAndKeepsTheWidestColumns) {
  ScopedColors colors(/*enabled=*/false);
  std::ostringstream out;
  PrintableTable table(out, {"a", "b"});
  table.Add({"long cell", "1"});
  table.Print();
  // Added after the first Print, yet still aligned to "long cell": 9 - 1 + 3 = 11 blanks follow
  // "s".
  table.Add({"s", "2"});
  table.Print();
  EXPECT_EQ(out.str(),
            "a           b   \n"
            "long cell   1   \n"
            "s           2   \n");
}

TEST(PrintableTable, ColoursHeadersAndFirstCells) {
  ScopedColors colors(/*enabled=*/true);
  std::ostringstream out;
  PrintableTable table(out, {"h1", "h2"});
  table.Add({"c1", "c2"});
  table.Print();
  // The blanks stand outside the colour codes, after the reset.
  EXPECT_EQ(out.str(),
            "\x1b[1mh1\x1b[0m   \x1b[1mh2\x1b[0m   \n"
            "\x1b[36;1mc1\x1b[0m   c2   \n");
}

TEST(PrintableTable, ToleratesRowsWiderOrNarrowerThanTheHeaders) {
  ScopedColors colors(/*enabled=*/false);
  std::ostringstream out;
  PrintableTable table(out, {"a", "b"});
  table.Add({"1", "2", "extra"});
  table.Add({"only"});
  table.Print();
  // A cell beyond the headers is printed without padding and still gets its three blanks; a short
  // row just ends. "only" widens the first column to 4, so "1" is followed by 6 blanks.
  EXPECT_EQ(out.str(),
            "a      b   \n"
            "1      2   extra   \n"
            "only   \n");
}

}  // namespace
}  // namespace kit::terminal
