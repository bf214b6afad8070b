// SPDX-License-Identifier: Apache-2.0
// Tests of the value notation, the printf-style formatter and quoting.
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base::fmt {
namespace {

// Checks the exact output of the formatter by comparing whole strings, so a change of one blank or
// one exponent digit shows up. Tables of cases cover the value notation, number forms and quoting,
// while single expectations cover verbs, markers and the joining rules. JSON inputs are mostly
// built by this helper, which records a parse failure and then returns a default value, so the
// test goes on instead of reading a missing result.
json::Value parsed(std::string_view text) {
  Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(v).value() : json::Value();
}

TEST(Notation, WritesDecodedJSONLikeTheHostTool) {
  // Each row holds the JSON input and its output under two verbs. Under s the texts stay as they
  // are, while numbers and booleans turn into markers, also deep inside containers.
  struct Case {
    const char* json;
    const char* v;  // under %v
    const char* s;  // under %s
  };
  // Some rows mark limits of doubles: 9007199254740993 is 2^53 + 1, which a double cannot hold, so
  // it prints as 9.007199254740992e+15. The row with five keys fixes their byte order: upper case,
  // underscore, lower case, then é.
  const Case cases[] = {
      {"1000000", "1e+06", "%!s(float64=1e+06)"},
      {"1234567", "1.234567e+06", "%!s(float64=1.234567e+06)"},
      {"-1234567", "-1.234567e+06", "%!s(float64=-1.234567e+06)"},
      {"123456", "123456", "%!s(float64=123456)"},
      {"100000.5", "100000.5", "%!s(float64=100000.5)"},
      {"400", "400", "%!s(float64=400)"},
      {"1.0", "1", "%!s(float64=1)"},
      {"0.0001", "0.0001", "%!s(float64=0.0001)"},
      {"0.00001", "1e-05", "%!s(float64=1e-05)"},
      {"1.5e-05", "1.5e-05", "%!s(float64=1.5e-05)"},
      {"2.5e-5", "2.5e-05", "%!s(float64=2.5e-05)"},
      {"1e20", "1e+20", "%!s(float64=1e+20)"},
      {"1e21", "1e+21", "%!s(float64=1e+21)"},
      {"1e100", "1e+100", "%!s(float64=1e+100)"},
      {"-0", "-0", "%!s(float64=-0)"},
      {"0", "0", "%!s(float64=0)"},
      {"12345678901234567890", "1.2345678901234567e+19", "%!s(float64=1.2345678901234567e+19)"},
      {"9007199254740993", "9.007199254740992e+15", "%!s(float64=9.007199254740992e+15)"},
      {"true", "true", "%!s(bool=true)"},
      {"false", "false", "%!s(bool=false)"},
      {"null", "<nil>", "%!s(<nil>)"},
      {R"("text")", "text", "text"},
      {R"({"status":400,"message":"bad"})", "map[message:bad status:400]",
       "map[message:bad status:%!s(float64=400)]"},
      {R"({"b":[1,"x",true,null],"a":null})", "map[a:<nil> b:[1 x true <nil>]]",
       "map[a:<nil> b:[%!s(float64=1) x %!s(bool=true) <nil>]]"},
      {R"({"z":{"k":[]},"a":{}})", "map[a:map[] z:map[k:[]]]", "map[a:map[] z:map[k:[]]]"},
      {R"({"B":1,"a":2,"_":3,"A":4,"é":5})", "map[A:4 B:1 _:3 a:2 é:5]",
       "map[A:%!s(float64=4) B:%!s(float64=1) _:%!s(float64=3) a:%!s(float64=2) "
       "é:%!s(float64=5)]"},
      {R"(["a b",1.0])", "[a b 1]", "[a b %!s(float64=1)]"},
      {"[null]", "[<nil>]", "[<nil>]"},
      {"{}", "map[]", "map[]"},
      {"[]", "[]", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const json::Value v = parsed(c.json);
    EXPECT_EQ(Format("%v", v), c.v);
    EXPECT_EQ(Format("%s", v), c.s);
    // Notation walks the value directly while Format goes through the argument code first, so the
    // two paths are held to the same text.
    EXPECT_EQ(Notation(v), c.v);
  }
}

TEST(Notation, PrintsAbsentAndEmptyContainers) {
  // An absent object and an empty one must look the same.
  EXPECT_EQ(Notation(std::optional<json::Object>()), "map[]");
  EXPECT_EQ(Notation(std::optional<json::Object>(json::Object())), "map[]");
  json::Object body{{"error", json::Value("x")}};
  EXPECT_EQ(Notation(std::optional<json::Object>(body)), "map[error:x]");
  EXPECT_EQ(Format("%v", std::optional<json::Object>()), "map[]");
  // Even under s an absent list gets no marker.
  EXPECT_EQ(Format("%s", std::optional<json::Array>()), "[]");
  EXPECT_EQ(Format("%v", json::Array{json::Value(1), json::Value("a")}), "[1 a]");
  // A text value needs no marker under s, so the output equals that of v.
  EXPECT_EQ(Format("%s", body), "map[error:x]");
  EXPECT_EQ(
      Format("Body:%v", std::optional<json::Object>(json::Object{{"message", "bad request"}})),
      "Body:map[message:bad request]");
}

TEST(NotationNumber, UsesExponentFormOutsideTheUsualRange) {
  struct Case {
    double number;
    const char* want;
  };
  // The rows sit on both sides of the switch to exponents: 999999 and 1e-4 stay plain, 1e6 and
  // 1.5e-5 do not. Negative zero keeps its sign, and values that are not finite have fixed words.
  const Case cases[] = {
      {1e6, "1e+06"},
      {400, "400"},
      {1.5e-5, "1.5e-05"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {999999, "999999"},
      {1e-4, "0.0001"},
      {1e-300, "1e-300"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(NotationNumber(c.number), c.want);
  }
}

TEST(Sprintf, HandlesVerbsAndMarkers) {
  const json::Value n400 = parsed("400");
  const json::Value text = parsed(R"("abc")");
  const json::Value half = parsed("1.5");
  const json::Value yes = parsed("true");
  const json::Value null = parsed("null");
  const json::Value object = parsed(R"({"a":1})");
  const json::Value list = parsed("[1]");
  const json::Value three = parsed("3.0");
  EXPECT_EQ(Format("%d", 2), "2");
  EXPECT_EQ(Format("%d", int64_t{-3}), "-3");
  // Decoded JSON numbers are doubles, so d does not suit them even when they are whole.
  EXPECT_EQ(Format("%d", n400), "%!d(float64=400)");
  EXPECT_EQ(Format("%d", "abc"), "%!d(string=abc)");
  EXPECT_EQ(Format("%d", text), "%!d(string=abc)");
  EXPECT_EQ(Format("%s", 500), "%!s(int=500)");
  EXPECT_EQ(Format("%v", 500), "500");
  // The second verb finds no argument left, and the text before it is kept.
  EXPECT_EQ(Format("%s %d", "a"), "a %!d(MISSING)");
  EXPECT_EQ(Format("%s", "a", "b", three), "a%!(EXTRA string=b, float64=3)");
  // The null among the surplus arguments shows neither a type nor an equals sign.
  EXPECT_EQ(Format("%s", "a", null, object), "a%!(EXTRA <nil>, map[string]interface {}=map[a:1])");
  EXPECT_EQ(Format("%T %T %T %T", text, half, yes, null), "string float64 bool <nil>");
  EXPECT_EQ(Format("%T|%T", object, list), "map[string]interface {}|[]interface {}");
  // The absent object still reports the map type, whereas the null above reports "<nil>".
  EXPECT_EQ(Format("%T %T %T", "x", 1, std::optional<json::Object>()),
            "string int map[string]interface {}");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%z", "a"), "%!z(string=a)");
  EXPECT_EQ(Format("%z", n400), "%!z(float64=400)");
  EXPECT_EQ(Format("end %"), "end %!(NOVERB)");
  EXPECT_EQ(Format("%s", null), "%!s(<nil>)");
  EXPECT_EQ(Format("%v", null), "<nil>");
  EXPECT_EQ(Format("%q", "C:\\dir\\f.pem"), R"("C:\\dir\\f.pem")");
  // The marker appears twice because the verb applies to the key as well as to the value.
  EXPECT_EQ(Format("%d", object), "map[%!d(string=a):%!d(float64=1)]");
  EXPECT_EQ(Format("%t", yes), "true");
  // 42 gets three blanks in front to fill five places, "ab" gets two behind, -7 gets its zero
  // after the sign, and "xyz" is cut to two characters.
  EXPECT_EQ(Format("%5d|%-4s|%03d|%.2s", 42, "ab", -7, "xyz"), "   42|ab  |-07|xy");
  EXPECT_EQ(Format("plain"), "plain");
  // These types have no constructor of their own and go through the template for other integers.
  EXPECT_EQ(Format("%d %v %d", size_t{7}, uint32_t{8}, int16_t{-9}), "7 8 -9");
  // A bool must pick its own constructor and not print as 1 or 0.
  EXPECT_EQ(Format("%v %s %T", true, false, true), "true %!s(bool=false) bool");
  EXPECT_EQ(Format("%v %s %T", 1e6, 2.5, 0.5), "1e+06 %!s(float64=2.5) float64");
}

TEST(Sprintf, PrintsErrorsByTheirText) {
  const Error none;
  const Error failed = Error::New("boom");
  EXPECT_EQ(Format("%s", failed), "boom");
  EXPECT_EQ(Format("%v", failed), "boom");
  EXPECT_EQ(Format("%q", failed), R"("boom")");
  // An Error without a failure counts as nil, so s gives the marker and not an empty text.
  EXPECT_EQ(Format("%s", none), "%!s(<nil>)");
  EXPECT_EQ(Format("%v", none), "<nil>");
  EXPECT_EQ(Format("%T", none), "<nil>");
  EXPECT_EQ(Format("Failed to append %q to RootCAs: %v", "/no/such.pem", failed),
            R"(Failed to append "/no/such.pem" to RootCAs: boom)");
}

TEST(Sprint, PutsBlanksOnlyBetweenOperandsThatAreNotText) {
  const json::Value n = parsed("1");
  const json::Value s = parsed(R"("s")");
  // Only the pair n, n gets a blank, since every other pair contains a text. The JSON string s
  // counts as text too, which leaves 2 and 3 without blanks beside it. The arguments point at n
  // and s, so both must outlive this array.
  const Arg args[] = {Arg("a"), Arg(n), Arg(n), Arg("b"), Arg(2), Arg(s), Arg(3)};
  EXPECT_EQ(Sprint(args), "a1 1b2s3");
  EXPECT_EQ(Sprint(std::span<const Arg>()), "");
}

TEST(Sprintln, JoinsOperandsWithBlanksAndEndsTheLine) {
  const json::Value body = parsed(R"({"b":1e6,"a":"x"})");
  const Arg args[] = {Arg("Method: "), Arg("GET")};
  // Two blanks are right here: one ends the first operand and the other is the separator.
  EXPECT_EQ(Sprintln(args), "Method:  GET\n");
  const Arg body_args[] = {Arg("Body: "), Arg(body)};
  EXPECT_EQ(Sprintln(body_args), "Body:  map[a:x b:1e+06]\n");
  const Arg one[] = {Arg("\n****")};
  // A single operand gets no blank, and its own leading line break is kept.
  EXPECT_EQ(Sprintln(one), "\n****\n");
}

TEST(Quote, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The row with the zero byte passes a length because a plain literal would end at that byte. The
  // bytes ED A0 80 would spell a surrogate, which is not valid UTF-8, so each of them is escaped
  // alone. Valid but unprintable characters such as U+00A0 are escaped as one code.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\f.pem)", R"("C:\\dir\\f.pem")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\x07\x08\x0c\x0b", R"("\a\b\f\v")"},
      {std::string("\x00\x01\x1f", 3), R"("\x00\x01\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"a\xc3", R"("a\xc3")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"'", R"("'")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x80\x83", R"("\u2003")"},
      {"\xee\x80\x80", R"("\ue000")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Quote(c.text), c.want);
    // The verb q must agree with Quote for the same text.
    EXPECT_EQ(Format("%q", c.text), c.want);
  }
  EXPECT_EQ(Format("%q", 65), "'A'");
  // 39 is the single quote, which has to be escaped inside single quotes.
  EXPECT_EQ(Format("%q", 39), R"('\'')");
}

TEST(Notation, HandlesDeepNestingWithoutRecursion) {
  // This empty list is the innermost level; the loop wraps it 200000 times. One call per level at
  // such depth could exhaust the stack.
  json::Value v = json::Array();
  for (int i = 0; i < 200000; ++i) {
    json::Array outer;  // an initializer list would copy
    outer.push_back(std::move(v));
    v = json::Value(std::move(outer));
  }
  const std::string text = Notation(v);
  // There are 200001 lists counting the innermost, each adding one opening and one closing
  // bracket.
  EXPECT_EQ(text.size(), 2u * 200001);
  // No scalar is inside, so s adds no marker and the length stays the same.
  EXPECT_EQ(Format("%s", v).size(), text.size());
}

}  // namespace
}  // namespace base::fmt
