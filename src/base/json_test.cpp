// SPDX-License-Identifier: Apache-2.0
// Tests of the JSON value type, the reader, the writers and the record decoder.
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace base::json {
namespace {

// Exercises the JSON module through its public functions: text goes in through the readers, and
// the checks look at the resulting values, at what the writers give back, or at the exact error
// words. Table tests run one body over rows of cases, with SCOPED_TRACE naming the input of a
// failing row. This helper reads text that must be valid; on failure it records a failed
// expectation and carries on with a null value, so later checks in the test still run. The decoder
// tests bind fields to local variables and check both the error and which variables changed.
Value parsed(std::string_view text) {
  Result<Value> v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
  return v ? std::move(v).value() : Value();
}

// Builds `depth` arrays one inside the other: nested(2, "1") gives "[[1]]". With the default
// `inner` the innermost array is empty, so `depth` is exactly the number of open brackets.
std::string nested(size_t depth, std::string_view inner = "") {
  std::string text(depth, '[');
  text += inner;
  text.append(depth, ']');
  return text;
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(Parse, ReadsEveryKind) {
  Value v = parsed(R"( {"s":"x","n":-1.5,"t":true,"f":false,"z":null,"a":[1,"b"],"o":{}} )");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.Find("s")->as_string(), "x");
  EXPECT_EQ(v.Find("n")->as_number(), -1.5);
  EXPECT_TRUE(v.Find("t")->as_bool());
  EXPECT_FALSE(v.Find("f")->as_bool());
  EXPECT_TRUE(v.Find("z")->is_null());
  ASSERT_EQ(v.Find("a")->as_array().size(), 2u);
  EXPECT_EQ(v.Find("a")->as_array()[1].as_string(), "b");
  EXPECT_TRUE(v.Find("o")->as_object().empty());
  // A missing key gives a null pointer, unlike the member "z" above, which is found and holds a
  // JSON null.
  EXPECT_EQ(v.Find("missing"), nullptr);
  // Find may be called on a value that is not an object; it then finds nothing instead of
  // asserting.
  EXPECT_EQ(parsed("[]").Find("s"), nullptr);
}

// A number carries a double and, when its literal is a plain integer that fits int64_t, that exact
// integer too. How it is written decides: "1.0" and "1e3" are whole but have no exact integer.
// 9007199254740993 is 2^53 + 1, which no double can hold, so the double ends in 2 while the exact
// integer keeps the 3.
TEST(Parse, KeepsIntegerLiteralsExactly) {
  struct Case {
    const char* text;
    std::optional<int64_t> exact;
    double number;
  };
  const Case cases[] = {
      {"42", 42, 42},
      {"-7", -7, -7},
      {"0", 0, 0},
      {"9223372036854775807", INT64_MAX, 9223372036854775807.0},
      {"-9223372036854775808", INT64_MIN, -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808.0},
      {"99999999999999999999", std::nullopt, 1e20},
      {"1.5", std::nullopt, 1.5},
      {"1e3", std::nullopt, 1000},
      {"1.0", std::nullopt, 1},
      {"9007199254740993", 9007199254740993, 9007199254740992.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = parsed(c.text);
    EXPECT_EQ(v.exact_integer(), c.exact);
    EXPECT_EQ(v.as_number(), c.number);
  }
}

// The sign lives only in the double, since an int64_t has no negative zero. The checks use signbit
// because -0.0 == 0.0 is true and would hide a lost sign.
TEST(Parse, KeepsTheSignOfNegativeZero) {
  Value v = parsed("-0");
  EXPECT_TRUE(std::signbit(v.as_number()));
  EXPECT_EQ(v.exact_integer(), 0);
  EXPECT_FALSE(std::signbit(parsed("0").as_number()));
  EXPECT_TRUE(std::signbit(parsed("-0.0").as_number()));
}

// The later member replaces the whole earlier value, even one of another kind; nothing of the
// object under the second "a" is merged.
TEST(Parse, LastDuplicateKeyWins) {
  Value v = parsed(R"({"a":1,"a":{"x":[1]},"a":"last"})");
  EXPECT_EQ(v.as_object().size(), 1u);
  EXPECT_EQ(v.Find("a")->as_string(), "last");
}

TEST(Parse, ReplacesBytesThatAreNotUTF8AndUnpairedSurrogates) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Some literals are split in two because a hex escape takes in every hex digit after it: "\xffb"
  // would be read as one oversized escape, not as a byte followed by 'b'.
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xe2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xed\xa0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text).as_string(), c.want);
  }
  // Keys are repaired too.
  Value v = parsed("{\"k\xff\":1}");
  EXPECT_NE(v.Find("k\xEF\xBF\xBD"), nullptr);
}

TEST(Parse, DecodesLongStringsLikeShortOnes) {
  // Long strings take another road through the reader; both must agree.
  const std::string pad(5000, 'p');
  const std::string bodies[] = {
      R"(plain)",
      R"(esc \" \\ \/ \b \f \n \r \t end)",
      R"(\u00e9\u20AC\ud83d\ude00)",
      R"(lone \ud800 and \udc00 and \ud800\u0041)",
      "bad \xff utf8 \xe2\x82 cut \xed\xa0\x80 surrogate",
      "caf\xc3\xa9 \xF0\x9F\x98\x80",
  };
  // Each body is read alone and with 5000 letters behind it. The short result plus the padding is
  // the expected long result, so no decoded text has to be spelled out here.
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const std::string short_text = parsed("\"" + body + "\"").as_string();
    const std::string long_text = parsed("\"" + body + pad + "\"").as_string();
    EXPECT_EQ(long_text, short_text + pad);
    // Puts the long string in the place of a key and of a value, with short strings after it, so
    // one document mixes both lengths and the reader must find its place again after each long
    // one.
    Value object =
        parsed("{\"" + body + pad + "\":[\"" + body + pad + "\",\"x\"],\"k\":\"" + body + "\"}");
    ASSERT_NE(object.Find(short_text + pad), nullptr);
    EXPECT_EQ(object.Find(short_text + pad)->as_array()[0].as_string(), short_text + pad);
    EXPECT_EQ(object.Find("k")->as_string(), short_text);
  }
  EXPECT_FALSE(Parse("\"" + pad + "\x01\"").has_value());
  EXPECT_FALSE(Parse("\"" + pad + "\\x\"").has_value());
  EXPECT_FALSE(Parse("\"" + pad + "\\u12\"").has_value());
  EXPECT_EQ(Parse("\"" + pad).error().text(), "unexpected end of JSON input");
  // The reported character is the quote that opens the second string, which shows that reading
  // goes on right behind the long one.
  EXPECT_EQ(Parse("[\"" + pad + "\" \"x\"]").error().text(),
            "invalid character '\"' after array element");
}

// The wording depends on where the reader stood. A list or string that is cut off reports the end
// of input, but a cut literal or number ("tru", "-") reports a blank, as if one followed the text.
// In "01" the zero is already a complete number, so the '1' counts as text after the value. A
// leading byte 0xEF is shown as the character 'ï', which is C3 AF in UTF-8. "1e400" is well formed
// and fails only because no double can hold it.
TEST(Parse, RefusesBadInputWithItsReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Rows with a zero byte pass an explicit length, because building a std::string from a plain
  // literal would stop at that byte.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"{\"label\":\"a\"} x", "invalid character 'x' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"{\"label\":\"a\",}", "invalid character '}' looking for beginning of object key string"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"-", "invalid character ' ' in numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\xff", "invalid character '\xC3\xBF' looking for beginning of value"},
      {std::string("4\0", 2), "invalid character '\\x00' after top-level value"},
      {std::string("[\"a\0\"]", 6), "invalid character '\\x00' in string literal"},
      {"1e400", "json: cannot unmarshal number 1e400 into Go value of type float64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value> v = Parse(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text(), c.error);
    // The grammar check must refuse these texts as well. The row "1e400" is exempt, as its failure
    // is one of range and not of grammar.
    EXPECT_FALSE(IsSingleJSONText(c.text) && c.text != "1e400");
  }
}

// Reading stops where the first value ends, so the rest may be anything, even the start of a
// broken object as in [1,2]{"x":. The result is compared as written text, which covers every kind
// with one string per row.
TEST(ParseFirst, IgnoresWhatFollowsTheFirstValue) {
  struct Case {
    const char* text;
    const char* want;  // written back
  };
  const Case cases[] = {
      {R"({"a":1} trailing garbage)", R"({"a":1})"},
      {R"([1,2]{"x":)", "[1,2]"},
      {"12 34", "12"},
      {R"("s" "t")", R"("s")"},
      {" null x", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value> v = ParseFirst(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(Write(*v), c.want);
  }
  // The first value itself must still be there and complete.
  EXPECT_FALSE(ParseFirst("").has_value());
  EXPECT_FALSE(ParseFirst("<html>").has_value());
  EXPECT_FALSE(ParseFirst("{\"a\":").has_value());
}

TEST(IsSingleJSONText, AcceptsOneValueWithWhiteSpaceAround) {
  EXPECT_TRUE(IsSingleJSONText(" {\"a\":[1,2.5e3,true,null]}\n"));
  EXPECT_TRUE(IsSingleJSONText("\"x\""));
  EXPECT_TRUE(IsSingleJSONText("-0.5"));
  EXPECT_FALSE(IsSingleJSONText("{} {}"));
  EXPECT_FALSE(IsSingleJSONText(""));
  // A byte order mark does not count as white space around the value.
  EXPECT_FALSE(IsSingleJSONText("\xEF\xBB\xBF{}"));
}

// The result has three outcomes: an error for bad text or another kind, an empty optional for a
// JSON null, and a member list for an object. Unlike Parse, which keeps one member per key, the
// list here holds "b" twice, in input order.
TEST(ParseMembers, KeepsInputOrderAndDuplicates) {
  Result<std::optional<Members>> m = ParseMembers(R"({"b":1,"a":{"x":2},"b":"again"})");
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->has_value());
  const Members& members = **m;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[1].first, "a");
  EXPECT_EQ(Write(members[1].second), R"({"x":2})");
  EXPECT_EQ(members[2].second.as_string(), "again");

  // Both layers need checking: the call succeeded, yet there is no list. Looking only at the outer
  // layer would take null for an object.
  Result<std::optional<Members>> null = ParseMembers(" null ");
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(null->has_value());

  Result<std::optional<Members>> list = ParseMembers("[1,2]");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().text(),
            "json: cannot unmarshal array into Go value of type map[string]interface {}");
  EXPECT_FALSE(ParseMembers("{").has_value());
}

// ---------------------------------------------------------------------------------------------
// Hostile nesting and sizes

TEST(Parse, AcceptsNestingUpToTheLimitAndRefusesDeeper) {
  // The limit is inclusive: kMaxDepth open arrays are read and written back unchanged, and one
  // more is refused by all three entry points below.
  Result<Value> deepest = Parse(nested(kMaxDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().text();
  EXPECT_EQ(Write(*deepest), nested(kMaxDepth));

  Result<Value> deeper = Parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().text(), "invalid character '[' exceeded max depth");
  EXPECT_FALSE(IsSingleJSONText(nested(kMaxDepth + 1)));
  EXPECT_FALSE(ParseFirst(nested(kMaxDepth + 1)).has_value());

  std::string objects;
  // Objects count towards the limit as arrays do. The innermost value is a plain number, so the
  // depth comes from the objects alone.
  for (int i = 0; i < kMaxDepth + 1; ++i) objects += "{\"a\":";
  objects += "1";
  objects.append(kMaxDepth + 1, '}');
  EXPECT_FALSE(Parse(objects).has_value());
}

TEST(Value, CopiesComparesWritesAndDestroysDeepNestingWithoutRecursion) {
  // Far deeper than any call stack allows for recursion; built by hand, not read.
  constexpr int kDepth = 200000;
  Value v = Array();
  for (int i = 0; i < kDepth; ++i) {
    Array outer;  // an initializer list would copy
    // Moving keeps each round cheap; a copy would clone the whole chain built so far, 200000 times
    // over.
    outer.push_back(std::move(v));
    v = Value(std::move(outer));
  }
  Value copy = v;
  EXPECT_TRUE(copy == v);
  const std::string written = Write(copy);
  // There are kDepth + 1 arrays, the innermost one empty, and each writes two brackets: 400002
  // characters in all.
  EXPECT_EQ(written.size(), 2u * (kDepth + 1));
  Object o;
  o["k"] = std::move(copy);
  Value wrapped(std::move(o));
  wrapped = Value();  // assignment tears the old tree down
  EXPECT_TRUE(wrapped.is_null());
}

// 100u << 20 is 104857600 bytes. The letter needs no escaping, so the written text must equal the
// input byte for byte.
TEST(Parse, ReadsAndWritesAHundredMegabyteString) {
  std::string text = "\"";
  text.append(100u << 20, 'a');
  text += "\"";
  Result<Value> v = Parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_string().size(), 100u << 20);
  EXPECT_EQ(Write(*v), text);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(Write, EscapesStringsByTheFixedRules) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {R"(q"b\s/)", R"("q\"b\\s/")"},
      {"\n", R"("\n")"},
      {"\r", R"("\r")"},
      {"\t", R"("\t")"},
      {"\x08\x0c", R"("\u0008\u000c")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xEF\xBB\xBF", "\"\xEF\xBB\xBF\""},
      {"\xc2\x85", "\"\xc2\x85\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Write(Value(c.text)), c.want);
  }
}

// The digits are the fewest that read back to the same double. Plain notation runs from 1e-6 to
// just below 1e21, so 1e20 is written with 21 digits and 1e21 as "1e+21". The literal
// 12345678901234567890 is too large for int64_t, so only its double is left and the last digits
// turn to zeros.
TEST(Write, WritesNumbersInShortestForm) {
  struct Case {
    const char* input;  // read as JSON
    const char* want;
  };
  const Case cases[] = {
      {"100", "100"},
      {"1.0", "1"},
      {"1E2", "100"},
      {"1e-6", "0.000001"},
      {"0.000001234", "0.000001234"},
      {"1e-7", "1e-7"},
      {"2.5e-7", "2.5e-7"},
      {"1e-10", "1e-10"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"1e300", "1e+300"},
      {"12345678901234567890", "12345678901234567000"},
      {"12345678.9", "12345678.9"},
      {"-0", "-0"},
      {"0", "0"},
      {"-1.5", "-1.5"},
      {"0.1", "0.1"},
      {"123456789012345678901234", "1.2345678901234569e+23"},
      {"-2.5e-300", "-2.5e-300"},
      {"5e-324", "5e-324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Write(parsed(c.input)), c.want);
  }
  EXPECT_EQ(Write(Value(int64_t{-42})), "-42");
  EXPECT_EQ(Write(Value(3)), "3");
}

// Keys sort by byte value, not by alphabet: "A" (0x41), "B" (0x42), "_" (0x5F), then the small
// letters, and "é" last because its first byte is 0xC3.
TEST(Write, SortsMembersByBytesAndKeepsStructure) {
  Value v =
      parsed(R"({"z":1,"a":[],"m":{},"n":null,"B":[1,{"y":true,"x":"s"}],"é":1,"_":0,"A":"<&>"})");
  EXPECT_EQ(Write(v), R"({"A":"\u003c\u0026\u003e","B":[1,{"x":"s","y":true}],"_":0,"a":[],"m":{},)"
                      R"("n":null,"z":1,"é":1})");
  // An absent object is written as null and an empty one as {}, so the two stay distinct in the
  // output.
  EXPECT_EQ(Write(std::optional<Object>()), "null");
  EXPECT_EQ(Write(std::optional<Object>(Object())), "{}");
  Object with_absent_list;
  // A member that holds null is written, not left out.
  with_absent_list["policies"] = Value();
  EXPECT_EQ(Write(std::optional<Object>(with_absent_list)), R"({"policies":null})");
}

// Empty arrays and objects stay on one line at any level, and no line break follows the last
// bracket. Keys are sorted and strings escaped as in the compact form.
TEST(WriteIndented, IndentsTwoBlanksPerLevel) {
  Value v = parsed(R"({"b":1,"a":{"y":[],"x":null,"z":[1.5,"s"]}})");
  EXPECT_EQ(WriteIndented(v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null,\n"
            "    \"y\": [],\n"
            "    \"z\": [\n"
            "      1.5,\n"
            "      \"s\"\n"
            "    ]\n"
            "  },\n"
            "  \"b\": 1\n"
            "}");
  EXPECT_EQ(WriteIndented(Value(Object())), "{}");
  EXPECT_EQ(WriteIndented(parsed("[[1]]")), "[\n  [\n    1\n  ]\n]");
  EXPECT_EQ(WriteIndented(Value("<")), R"("\u003c")");
}

// Fields keep the order of the calls, where an Object would come out sorted. Text is escaped, as
// "a<b" shows, but RawField puts its argument in as it stands, so the caller must pass finished
// JSON.
TEST(ObjectWriter, WritesFieldsInTheOrderAdded) {
  ObjectWriter w;
  w.Field("Name", "tfd")
      .Field("Hidden", false)
      .Field("Count", int64_t{-3})
      .Field("Small", 7)
      .Field("Value", Value(Array{Value(1.5), Value()}))
      .Field("Text", std::string_view("a<b"))
      .RawField("Nested", R"({"x":null})");
  EXPECT_EQ(w.Finish(), R"({"Name":"tfd","Hidden":false,"Count":-3,"Small":7,"Value":[1.5,null],)"
                        R"("Text":"a\u003cb","Nested":{"x":null}})");
  EXPECT_EQ(ObjectWriter().Finish(), "{}");
}

TEST(Value, CopyIsDeepAndEqualityComparesContent) {
  Value a = parsed(R"({"l":[1,{"k":"v"}],"n":2})");
  Value b = a;
  EXPECT_TRUE(a == b);
  // Changes a value three levels down in the copy; the original must not notice, which rules out
  // shared subtrees.
  b.as_object()["l"].as_array()[1].as_object()["k"] = "changed";
  EXPECT_FALSE(a == b);
  EXPECT_EQ(Write(a), R"({"l":[1,{"k":"v"}],"n":2})");
  // Numbers are equal by their double, whether built from an integer or not, but a string never
  // equals a number.
  EXPECT_TRUE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_TRUE(Value() == Value(nullptr));
  const Value& same = a;
  a = same;  // self-assignment keeps the value
  EXPECT_EQ(Write(a), R"({"l":[1,{"k":"v"}],"n":2})");
}

// ---------------------------------------------------------------------------------------------
// Record decoding

struct TestRecord {
  std::string lifecycle_stage;
  std::string type_of_test;
  std::string label = "PRE";
};

// The preset 42 serves the same purpose for the integer: a refused or null input must leave it
// standing.
struct TokenRecord {
  std::string key;
  std::string sub;
  int64_t exp = 42;
};

// Keys match in any letter case, and repeated keys are applied in turn, so the last fitting one
// wins. A value of the wrong kind is reported but leaves its field as it was, and the other fields
// are still decoded: in the second row "type_of_test" is set after the bad label. A null changes
// nothing and is no error. Bad syntax sets no field at all, even when the fault comes after a good
// member, as in {"label":"a"} x.
TEST(RecordDecoder, MatchesKeysLikeTheHostTool) {
  struct Case {
    std::string input;
    TestRecord want;
    bool error;
  };
  const Case cases[] = {
      {R"({"LIFECYCLE_STAGE":"a","Type_Of_Test":"test","LABEL":"l"})", {"a", "test", "l"}, false},
      {R"({"lifecycle_stage":"a","label":5,"type_of_test":"code"})", {"a", "code", "PRE"}, true},
      {R"({"label":"first","label":"second","LABEL":"third"})", {"", "", "third"}, false},
      {R"({"label":"first","label":7})", {"", "", "first"}, true},
      {R"({"lifecycle_stage":"ok","LifeCycle_Stage":"second"})", {"second", "", "PRE"}, false},
      {R"({"label":null,"lifecycle_stage":"x"})", {"x", "", "PRE"}, false},
      {R"({"unknown":1,"label":"x"})", {"", "", "x"}, false},
      {R"({"label":"a"} x)", {"", "", "PRE"}, true},
      {R"({"label":"a",})", {"", "", "PRE"}, true},
      {"\xEF\xBB\xBF{}", {"", "", "PRE"}, true},
      {"null", {"", "", "PRE"}, false},
      {"[1,2]", {"", "", "PRE"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TestRecord r;
    Error err = RecordDecoder("TestRecord")
                    .Text("lifecycle_stage", &r.lifecycle_stage)
                    .Text("type_of_test", &r.type_of_test)
                    .Text("label", &r.label)
                    .Decode(c.input);
    EXPECT_EQ(static_cast<bool>(err), c.error) << err.text();
    EXPECT_EQ(r.lifecycle_stage, c.want.lifecycle_stage);
    EXPECT_EQ(r.type_of_test, c.want.type_of_test);
    EXPECT_EQ(r.label, c.want.label);
  }
}

TEST(RecordDecoder, FoldsKelvinSignAndLongS) {
  TokenRecord r;
  RecordDecoder decoder("Token");
  decoder.Text("key", &r.key).Text("sub", &r.sub).Integer("exp", &r.exp);
  // An Error is true when something failed, so EXPECT_FALSE asks for success. U+212A, the Kelvin
  // sign, folds to "k", and U+017F, the long s, to "s".
  EXPECT_FALSE(decoder.Decode(R"({"\u212aey":"kelvin"})"));
  EXPECT_EQ(r.key, "kelvin");
  EXPECT_FALSE(decoder.Decode(R"({"\u017fub":"long s"})"));
  EXPECT_EQ(r.sub, "long s");
  EXPECT_FALSE(decoder.Decode(R"({"\u212AEY":"K","SUB":"S"})"));
  EXPECT_EQ(r.key, "K");
  EXPECT_EQ(r.sub, "S");
  // Near misses count as unknown keys: they are skipped without an error, and the key keeps the
  // value of the previous call.
  EXPECT_FALSE(decoder.Decode(R"({"kex":"no","su":"no"})"));
  EXPECT_EQ(r.key, "K");
}

// An integer field takes only literals that have an exact integer, so 1e3 is refused although it
// is whole. The error shows the number as the writer would, not as typed: 1e3 appears as 1000, and
// twenty nines as 1 with twenty zeros.
TEST(RecordDecoder, IntegerFieldsRefuseFractionsExponentsAndRange) {
  struct Case {
    const char* input;
    int64_t want;
    const char* error;
  };
  const Case cases[] = {
      {R"({"exp":1700000000})", 1700000000, ""},
      {R"({"EXP":-5})", -5, ""},
      {R"({"exp":null})", 42, ""},
      {R"({"exp":1.5})", 42,
       "json: cannot unmarshal number 1.5 into Go struct field Token.exp of type int64"},
      {R"({"exp":1e3})", 42,
       "json: cannot unmarshal number 1000 into Go struct field Token.exp of type int64"},
      {R"({"exp":"123"})", 42,
       "json: cannot unmarshal string into Go struct field Token.exp of type int64"},
      {R"({"exp":99999999999999999999})", 42,
       "json: cannot unmarshal number 100000000000000000000 into Go struct field Token.exp of "
       "type int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TokenRecord r;
    Error err = RecordDecoder("Token").Integer("exp", &r.exp).Decode(c.input);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(r.exp, c.want);
  }
}

// Two members have the wrong kind, "text" and the first "flag", and only the earlier one is
// reported. Decoding goes on past both, so the later "FLAG" still sets the flag.
TEST(RecordDecoder, ReportsTheFirstWrongKindAndDecodesTheRest) {
  std::string text = "keep";
  double number = 0;
  bool flag = false;
  Value any;
  std::vector<std::string> list;
  RecordDecoder decoder("Rec");
  decoder.Text("text", &text)
      .Number("number", &number)
      .Boolean("flag", &flag)
      .Any("any", &any)
      .Custom(
          "list",
          [&list](const Value& v) {
            // Returning false reports a wrong kind, with the last argument of Custom as the type
            // name in the message.
            if (!v.is_array()) return false;
            // Starting from an empty list makes a repeated key replace the earlier list instead of
            // adding to it.
            list.clear();
            for (const Value& e : v.as_array()) list.push_back(e.is_string() ? e.as_string() : "?");
            return true;
          },
          "[]string");
  Error err = decoder.Decode(
      R"({"text":{},"number":2.5,"flag":"yes","any":[null],"FLAG":true,"list":["a","b"]})");
  EXPECT_EQ(err.text(),
            "json: cannot unmarshal object into Go struct field Rec.text of type string");
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(number, 2.5);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Write(any), "[null]");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));

  err = decoder.Decode(R"({"list":"x"})");
  EXPECT_EQ(err.text(),
            "json: cannot unmarshal string into Go struct field Rec.list of type []string");
  // When the top-level value is no object there is no field to blame, so the message names the
  // record type alone.
  err = decoder.Decode(R"("text")");
  EXPECT_EQ(err.text(), "json: cannot unmarshal string into Go value of type Rec");
}

// "NAME" would fit both fields when case is ignored. The exact match sends it to `upper`, although
// `lower` was declared first.
TEST(RecordDecoder, PrefersTheExactKeyOverAFoldedOne) {
  std::string lower;
  std::string upper;
  RecordDecoder decoder("Rec");
  decoder.Text("name", &lower).Text("NAME", &upper);
  EXPECT_FALSE(decoder.Decode(R"({"NAME":"u","Name":"folded"})"));
  EXPECT_EQ(upper, "u");
  EXPECT_EQ(lower, "folded");  // the first field in declaration order takes folded keys
}

TEST(RecordDecoder, DecodesMembersAndObjects) {
  std::string label = "PRE";
  RecordDecoder decoder("Rec");
  decoder.Text("label", &label);
  // The list is applied in its own order, so "LABEL" comes second and overwrites the value that
  // "label" set.
  Members members{{"label", Value("a")}, {"LABEL", Value("b")}};
  EXPECT_FALSE(decoder.DecodeMembers(members));
  EXPECT_EQ(label, "b");
  Object object{{"Label", Value("c")}};
  EXPECT_FALSE(decoder.DecodeObject(object));
  EXPECT_EQ(label, "c");
}

}  // namespace
}  // namespace base::json
