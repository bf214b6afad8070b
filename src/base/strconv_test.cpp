// SPDX-License-Identifier: Apache-2.0
// Tests of the text conversions.
#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace base {
namespace {

// Tables of texts and numbers are run through the conversions and compared with exact results.
// SCOPED_TRACE names the row at work, so a failure in a loop can be traced to its text. ASSERT on
// the result comes before it is dereferenced. A refused text is checked by its whole error:
// function name, quoted input, then "invalid syntax" or "value out of range".
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StrconvParseInt, ReadsBasePrefixesAndUnderscores) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // A leading 0 alone selects octal, as 0o does: "017" is 1*8 + 7 = 15. An underscore may stand
  // between digits or right after a prefix. The last two rows are the exact ends of int64_t.
  const Case kCases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0x1F", 31},
      {"-0x10", -16},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_7", 7},
      {"1", 1},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<int64_t> got = ParseInt(c.text);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(StrconvParseInt, RefusesBadSyntaxAndRange) {
  // "08" and "0b2" fail because the prefix has already fixed the base and the digit does not
  // belong to it. Blanks are not trimmed on either side.
  const char* kSyntax[] = {"08", "_1",  "1__0", "1_", "1e3", "1.0",    " 42", "42 ",
                           "",   "inf", "t",    "0x", "-",   "0x1p-2", "++1", "0b2"};
  for (const char* text : kSyntax) {
    SCOPED_TRACE(text);
    Result<int64_t> got = ParseInt(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "strconv.ParseInt: parsing \"" + std::string(text) + "\": invalid syntax");
  }
  // The first two lie one past each end of int64_t, and the hex one is 2^64. They are well formed,
  // so the reason must be the range and not the syntax.
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "0x1_0000_0000_0000_0000",
                           "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    Result<int64_t> got = ParseInt(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "strconv.ParseInt: parsing \"" + std::string(text) + "\": value out of range");
  }
}

TEST(StrconvParseFloat, ReadsDecimalSpecialAndHexTexts) {
  struct Case {
    std::string text;
    double want;
  };
  // Unlike in ParseInt, a leading 0 keeps the text decimal: "017" is 17 and "08" is 8. Hex needs a
  // binary exponent: "0X1.8P1" is 1.5 * 2 = 3. A number too small for a double becomes 0 without
  // an error.
  const Case kCases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"017", 17},
      {"08", 8},
      {"1_000", 1000},
      {"0_7", 7},
      {"1e3", 1000},
      {"1.0", 1},
      {".5", 0.5},
      {"5.", 5},
      {"1E-3", 0.001},
      {"1_000.5", 1000.5},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"0x1p-2", 0.25},
      {"0X1.8P1", 3},
      {"1e-400", 0},
      {"1", 1},
      {"0", 0},
      {"9223372036854775808", 9223372036854775808.0},
      {"5e-324", 5e-324},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<double> got = ParseFloat(c.text);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  // NaN is unequal to itself, so it cannot be a row compared with EXPECT_EQ.
  Result<double> nan = ParseFloat("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  // -0.0 == 0.0 holds, so only the sign bit shows that the underflow kept its sign.
  Result<double> negative_zero = ParseFloat("-1e-400");
  ASSERT_TRUE(negative_zero);
  EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(StrconvParseFloat, RefusesBadSyntaxAndOverflow) {
  // "0x1F" and "0x10" are integers to ParseInt but lack the "p" exponent a hex float needs here.
  // In "1_e3" the underscore has no digit after it.
  const char* kSyntax[] = {"0x1F", "0o17", "0b101", "0x_1F", "0x10", "_1",    "1__0",
                           "1_",   " 42",  "42 ",   "",      "-nan", "infin", ".",
                           "1e",   "1e+",  "t",     "1_e3",  "1.2.3"};
  for (const char* text : kSyntax) {
    SCOPED_TRACE(text);
    Result<double> got = ParseFloat(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "strconv.ParseFloat: parsing \"" + std::string(text) + "\": invalid syntax");
  }
  // Overflow is an error and not an infinity, while the underflow in the test above is accepted.
  for (const char* text : {"1e400", "-1e400", "0x1p2000"}) {
    SCOPED_TRACE(text);
    Result<double> got = ParseFloat(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "strconv.ParseFloat: parsing \"" + std::string(text) + "\": value out of range");
  }
}

TEST(StrconvParseBool, AcceptsOnlyTheTwelveSpellings) {
  struct Case {
    std::string text;
    // nullopt marks a text that must be refused; it has to be tested before *c.want is read.
    std::optional<bool> want;
  };
  const Case kCases[] = {
      {"1", true},
      {"t", true},
      {"T", true},
      {"TRUE", true},
      {"true", true},
      {"True", true},
      {"0", false},
      {"f", false},
      {"F", false},
      {"FALSE", false},
      {"false", false},
      {"False", false},
      {"tRuE", std::nullopt},
      {"yes", std::nullopt},
      {"on", std::nullopt},
      {"", std::nullopt},
      {"42", std::nullopt},
      {" true", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<bool> got = ParseBool(c.text);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(),
                "strconv.ParseBool: parsing \"" + c.text + "\": invalid syntax");
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *c.want);
  }
}

TEST(StrconvFormatFloatPlain, WritesShortestDigitsWithoutExponent) {
  struct Case {
    double number;
    std::string want;
  };
  // Comparing texts lets NaN and -0.0 be plain rows. The 20-digit number shows the shortest form:
  // 17 digits identify the double, and zeros fill the remaining places.
  const Case kCases[] = {
      {100, "100"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1e6, "1000000"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {1.0 / 3, "0.3333333333333333"},
      {12345678901234567890.0, "12345678901234567000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-1234.5678, "-1234.5678"},
      {std::nan(""), "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloatPlain(c.number), c.want);
  }
}

TEST(StrconvTruncateToInt, CutsTowardZero) {
  EXPECT_EQ(TruncateToInt(2.9), 2);
  EXPECT_EQ(TruncateToInt(-2.9), -2);
  EXPECT_EQ(TruncateToInt(-0.5), 0);
  // The literal is 2^53 + 1, which a double cannot hold; it is already 9007199254740992 before the
  // call.
  EXPECT_EQ(TruncateToInt(9007199254740993.0), 9007199254740992);
  // 1e19 is above the int64_t maximum of about 9.22e18. It gives the minimum, as NaN does, and so
  // does -2^63, which is in range: the result alone does not tell these apart.
  EXPECT_EQ(TruncateToInt(1e19), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(TruncateToInt(std::nan("")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(TruncateToInt(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace base
