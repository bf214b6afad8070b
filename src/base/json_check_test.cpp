// SPDX-License-Identifier: Apache-2.0
// Tests of the streaming JSON text check.
#include "base/json_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/json_syntax.h"
#include "base/os.h"
#include "tests/support/test_support.h"

namespace base::json {
namespace {

struct Case {
  std::string text;
  bool valid;
};

// What the JSON reader accepts and refuses; the check must answer the same.
const Case kCases[] = {
    {"{}", true},
    {"[]", true},
    {" \t\r\n{ \"a\" : [1, 2.5, -0, 1e5, 1E+5, 1.5e-3, true, false, null] } \n", true},
    {"\"text\"", true},
    {"0", true},
    {"-0.0", true},
    {"123456789012345678901234567890", true},
    {"null", true},
    {"[[[]]]", true},
    {"{\"a\":{\"b\":{}},\"c\":[{}]}", true},
    {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uD83D\\uDE00\"", true},
    {"\"\\ud800\"", true},             // an unpaired surrogate reads as U+FFFD
    {"\"\xff\xfe bad utf-8\"", true},  // so do bytes that are not UTF-8
    {"\"\xc3\xa9\"", true},
    {"\"\x7f\"", true},
    {"1e400", true},  // the grammar has no range
    {"1e-400", true},
    {"", false},
    {"   ", false},
    {"\xEF\xBB\xBF{}", false},  // a byte-order mark is not JSON
    {"{}{}", false},
    {"{} x", false},
    {"[1,]", false},
    {"[,1]", false},
    {"{\"a\":1,}", false},
    {"{\"a\" 1}", false},
    {"{1:2}", false},
    {"{\"a\":}", false},
    {"[1 2]", false},
    {"[", false},
    {"[}", false},
    {"{]", false},
    {"]", false},
    {"\"abc", false},
    {"\"a\nb\"", false},
    {std::string("\"a\0b\"", 5), false},
    {std::string("2\0x", 3), false},  // a NUL byte does not end the input
    {"\"\\x\"", false},
    {"\"\\u12\"", false},
    {"\"\\u12g4\"", false},
    {"01", false},
    {"-", false},
    {"-a", false},
    {"+1", false},
    {".5", false},
    {"1.", false},
    {"1.e5", false},
    {"1e", false},
    {"1e+", false},
    {"0x10", false},
    {"NaN", false},
    {"Infinity", false},
    {"tru", false},
    {"truex", false},
    {"True", false},
    {"nul", false},
    {"1true", false},
    {"\f1", false},  // form feed is not JSON white space
    {"/* c */ 1", false},
};

TEST(TextChecker, AgreesWithTheReaderOnATable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextChecker::Check(c.text), c.valid);
    EXPECT_EQ(SyntaxError(c.text, /*first_only=*/false).empty(), c.valid);
  }
}

// Numbers near the range of a double: valid for the grammar, and whether Parse takes them.
const struct RangeCase {
  std::string text;
  bool finite;
} kRangeCases[] = {
    {"1e-400", true},  // reads as 0
    {"1.7976931348623157e308", true},
    {"17976931348623157" + std::string(292, '0'), true},
    {"0.0000000000000000000000000000000000000000000000000000000000000000000001e377", true},
    {"1e-99999999999999999999999999", true},
    {"[0e999999]", true},
    {"17976931348623159" + std::string(292, '0'), false},
    {"1e400", false},
    {"-1e400", false},
    {"[1.7976931348623159e308]", false},
    {"1" + std::string(400, '0'), false},
    {"0.0000000000000000000000000000000000000000000000000000000000000000000001e379", false},
    {"{\"a\":1e99999999999999999999999999}", false},
};

TEST(TextChecker, RefusesNumbersBeyondADoubleOnlyWhenAsked) {
  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(TextChecker::Check(c.text));
    EXPECT_EQ(TextChecker::Check(c.text, NumberRange::kFiniteDouble), c.finite);
    TextChecker halves(NumberRange::kFiniteDouble);
    halves.Feed(std::string_view(c.text).substr(0, 5));
    halves.Feed(std::string_view(c.text).substr(5));
    EXPECT_EQ(halves.Finish(), c.finite);
  }
}

TEST(TextChecker, GivesTheSameAnswerWhateverTheCutsInTheInput) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TextChecker bytewise;
    for (char b : c.text) bytewise.Feed(std::string_view(&b, 1));
    EXPECT_EQ(bytewise.Finish(), c.valid);
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      TextChecker halves;
      halves.Feed(std::string_view(c.text).substr(0, cut));
      halves.Feed(std::string_view(c.text).substr(cut));
      EXPECT_EQ(halves.Finish(), c.valid) << "cut at " << cut;
    }
  }
}

// Reads `text` cut at `cuts` (ascending) as threads read a large file: each part after the first by
// a checker of its own, in two pieces so that its states are resumed too; a part its checker
// refused settles the answer where RestFault places the fault; a part that does not join is read
// on by the joined checker. The answer, and where and why it stops, must be one checker's.
// Returns how many parts were joined.
int JoinsPartsLikeOneChecker(std::string_view text, const std::vector<size_t>& cuts,
                             NumberRange range) {
  TextChecker one(range);
  const bool want = one.Feed(text) && one.Finish();
  TextChecker whole(range);
  size_t from = cuts.empty() ? text.size() : cuts.front();
  whole.Feed(text.substr(0, from));
  int joins = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const size_t to = i + 1 < cuts.size() ? cuts[i + 1] : text.size();
    const std::string_view part = text.substr(from, to - from);
    TextChecker rest = TextChecker::Rest(range);
    rest.Feed(part.substr(0, part.size() / 2));
    rest.Feed(part.substr(part.size() / 2));
    if (std::optional<uint64_t> at = whole.RestFault(rest)) {
      EXPECT_FALSE(want) << text;
      EXPECT_EQ(from + *at, one.FaultOffset()) << text;
      EXPECT_EQ(rest.FaultReason(), one.FaultReason()) << text;
      return joins;
    }
    std::optional<TextChecker> joined = whole.Joined(rest);
    if (!joined) {
      whole.Feed(text.substr(from));
      break;
    }
    whole = *joined;
    ++joins;
    from = to;
  }
  EXPECT_EQ(whole.Finish(), want) << text;
  EXPECT_EQ(TextChecker::CheckInParts(text, cuts, range), want) << text;
  if (!want) {
    EXPECT_EQ(whole.FaultOffset(), one.FaultOffset()) << text;
    EXPECT_EQ(whole.FaultReason(), one.FaultReason()) << text;
  }
  return joins;
}

// The same for a text cut in two: whether the join settled it.
bool JoinsLikeOneChecker(std::string_view text, size_t cut, NumberRange range) {
  return JoinsPartsLikeOneChecker(text, {cut}, range) == 1;
}

// Cuts for a text in 3 to 8 parts, most right after a "," (where parts join), some anywhere.
std::vector<std::vector<size_t>> RandomCuts(std::string_view text, int sets, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<size_t> commas;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == ',') commas.push_back(at + 1);
  }
  std::vector<std::vector<size_t>> all;
  for (int set = 0; set < sets; ++set) {
    const size_t count = 2 + random() % 6;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < count; ++i) {
      if (!commas.empty() && random() % 4 != 0) {
        cuts.push_back(commas[random() % commas.size()]);
      } else {
        cuts.push_back(random() % (text.size() + 1));
      }
    }
    std::sort(cuts.begin(), cuts.end());
    all.push_back(std::move(cuts));
  }
  return all;
}

// A document with strings shorter and longer than the blocks the checker reads at once, escapes,
// and numbers of every form, some long enough to cross a block.
const std::string kMutationBase =
    "{\"a\":\"\",\"short\":\"abc\",\"eight byte\":\"12345678\",\"longer string\":"
    "\"the quick brown fox jumps over the lazy dog\",\"esc\":\"x\\\"y\\\\z\\n\\u00e9\","
    "\"utf8\":\"\xc3\xa9\xe2\x82\xac\",\"nums\":[0,-0,12,-34.5e+6,7.25,1E-3,"
    "123456789012345678901234567890.5,0.000000000000000000001],"
    "\"lits\":[true,false,null],\"deep\":[[{\"k\":[1]}]]}";

// Every byte of the document replaced by each of a set of telling bytes, and deleted: the checker
// must answer as the reader does, whole and fed in small pieces.
TEST(TextChecker, AgreesWithTheReaderOnEveryOneByteChange) {
  ASSERT_TRUE(IsSingleJSONText(kMutationBase));
  static constexpr char kTelling[] =
      "\"\\\n\x01\x1f\x7f\x80\xff"
      "09.eE-+,:]}[{ au";
  // The literal's own bytes, and a NUL byte, which the reader refuses outside strings.
  const std::string replacements = std::string(kTelling, sizeof kTelling - 1) + '\0';
  std::vector<std::string> texts;
  for (size_t at = 0; at < kMutationBase.size(); ++at) {
    for (char r : replacements) {
      std::string text = kMutationBase;
      text[at] = r;
      texts.push_back(std::move(text));
    }
    texts.push_back(std::string(kMutationBase).erase(at, 1));
  }
  int refused = 0;
  for (const std::string& text : texts) {
    // The grammar behind the syntax-error texts is the independent answer.
    const bool want = SyntaxError(text, /*first_only=*/false).empty();
    refused += want ? 0 : 1;
    ASSERT_EQ(TextChecker::Check(text), want) << text;
    ASSERT_EQ(TextChecker::Check(text, NumberRange::kFiniteDouble), Parse(text).has_value())
        << text;
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{17}}) {
      TextChecker pieces;
      for (size_t from = 0; from < text.size(); from += piece) {
        pieces.Feed(std::string_view(text).substr(from, piece));
      }
      ASSERT_EQ(pieces.Finish(), want) << "pieces of " << piece << ": " << text;
    }
    for (size_t at = 0; at < text.size(); ++at) {
      if (text[at] != ',') continue;
      JoinsLikeOneChecker(text, at + 1, NumberRange::kAny);
      JoinsLikeOneChecker(text, at + 1, NumberRange::kFiniteDouble);
    }
    for (const std::vector<size_t>& cuts :
         RandomCuts(text, 2, static_cast<unsigned>(text.size()))) {
      JoinsPartsLikeOneChecker(text, cuts, NumberRange::kAny);
      JoinsPartsLikeOneChecker(text, cuts, NumberRange::kFiniteDouble);
    }
  }
  EXPECT_GT(refused, 1000);  // the changes do break the document, often
}

// Runs of blanks, digits and plain string bytes are skipped many bytes at a time: put the byte that
// ends a run (or breaks it) at every offset across two blocks, including the neighbours of each
// range's limits and multi-byte UTF-8 split at a block's edge.
TEST(TextChecker, AgreesWithTheReaderWhereverARunEnds) {
  const std::string kBlankEnds[] = {
      "1", "\"", "\x01", "\x0b", "\x0c", "\x1f", "!", "\x80", std::string(1, '\0')};
  const std::string kDigitEnds[] = {"",     ".5",   "e3", "E+3",  "a",
                                    " ",    "/",    ":",  "\x80", "\xb0",
                                    "\xb9", "\x10", "0",  "9",    std::string(1, '\0')};
  const std::string kStringEnds[] = {"\\\"",     "\\\\",         "\\n",
                                     "\\u00e9",  "\\x",          "\\u12",
                                     "\x01",     "\x1f",         " ",
                                     "\x7f",     "\x80",         "\xff",
                                     "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                     "\xc3",     "\"",           std::string(1, '\0')};
  std::vector<std::string> texts;
  for (size_t run = 0; run <= 40; ++run) {
    for (const std::string& e : kBlankEnds) {
      texts.push_back("[" + std::string(run, ' ') + e + "]");
      texts.push_back("[1" + std::string(run, '\n') + e + std::string(run % 17, '\t') + "]");
    }
    for (const std::string& e : kDigitEnds) {
      texts.push_back("[" + std::string(run + 1, '7') + e + "]");
      texts.push_back("{\"k\":-" + std::string(run % 5 + 1, '1') + "." + std::string(run, '2') + e +
                      "}");
    }
    for (const std::string& e : kStringEnds) {
      texts.push_back("\"" + std::string(run, 'a') + e + "bcdefghijklmnopq\"");
      texts.push_back("{\"" + std::string(run, 'k') + e + "\":\"" + std::string(run, 'v') + e +
                      "\"}");
    }
  }
  for (const std::string& text : texts) {
    const bool want = SyntaxError(text, /*first_only=*/false).empty();
    ASSERT_EQ(TextChecker::Check(text), want) << text;
    ASSERT_EQ(TextChecker::Check(text, NumberRange::kFiniteDouble), Parse(text).has_value())
        << text;
    for (const size_t piece : {size_t{1}, size_t{15}, size_t{16}, size_t{17}}) {
      TextChecker pieces;
      for (size_t from = 0; from < text.size(); from += piece) {
        pieces.Feed(std::string_view(text).substr(from, piece));
      }
      ASSERT_EQ(pieces.Finish(), want) << "pieces of " << piece << ": " << text;
    }
  }
}

TEST(TextChecker, LimitsNesting) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<size_t>(depth), open) +
           std::string(static_cast<size_t>(depth), close);
  };
  EXPECT_TRUE(TextChecker::Check(nested(kMaxDepth, '[', ']')));
  EXPECT_FALSE(TextChecker::Check(nested(kMaxDepth + 1, '[', ']')));
  std::string objects;
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"k\":";
  objects += "1";
  objects += std::string(static_cast<size_t>(kMaxDepth), '}');
  EXPECT_TRUE(TextChecker::Check(objects));
  // Mixed brackets must close in the opposite order, at every depth.
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += i % 3 == 0 ? "{\"k\":" : "[";
  for (int i = 199; i >= 0; --i) mixed += i % 3 == 0 ? "}" : "]";
  EXPECT_TRUE(TextChecker::Check(mixed));
  mixed[mixed.size() - 70] = mixed[mixed.size() - 70] == '}' ? ']' : '}';
  EXPECT_FALSE(TextChecker::Check(mixed));
}

// Texts whose nesting, strings, names and ends run across the cut.
const std::string kCutTexts[] = {
    "[1,2]",
    "[[1,2],[3,[4,5]],6]",
    "{\"a\":{\"b\":[1,{\"c\":2}],\"d\":3},\"e\":[]}",
    "[\"a,b\",\"c,d\",{\"e,\":\"f,g\"}]",
    "{\"k,1\":\"v,1\",\"k2\":[\",\",\",\"]}",
    "{\"a\":\"b\",\"c\":\"d\"}",
    "[\"a\",\"b\"]",
    "{ \"a\" : 1 , \"b\" : 2 ,\n\t\"c\"  :  [ 3 , 4 ] }",
    "[[[1,2]],3]",
    "[{\"a\":[1,2]},{\"b\":2}]",
    "[[1,2],\"x\",{\"a\":1}]",
    "{\"a\":[1,2],\"b\":3}",
    "{\"a\":[1,2],\"b\" : 3}",
    "{\"a\":[{\"x\":[0,[1]]},2],\"b\":{\"c\":[3,{}]},\"d\":[[],[[]]]}",
    "[1,[],{},\"\",0,-1.5e3,true,false,null]",
    "[1,2] ",
    "[1,2]\n\r\t ",
    "{\"a\":1,\"b\":\"\\\",\\u002c\"}",
    // Not JSON.
    "{\"a\":1,\"b\"}",
    "[\"a\":1]",
    "{\"a\":[1,2],\"b\"}",
    "[[1,2],\"b\":3]",
    "{\"a\":[1,2],3}",
    "[[1,2],\"b\"",
    "[[1,2}]",
    "{\"a\":[1,2}}",
    "[1,2}",
    "{\"a\":1,\"b\":2]",
    "[[1,2],{\"a\":1]]",
    "[1,\"a\":1,\"b\" ]",
    "{\"x\":[1,2],\"a\":1,\"b\" }",
    "[[1,2],\"a\" : 1]",
    "{\"a\":[1,2]]",
    "[{\"a\":[1,2]}}",
    "{\"a\":{\"b\":[1,2]]}",
    "[[{\"a\":[1,2]}],[]}",
    "[1,2] x",
    "[1,2],3",
    "[1,2] ,",
    "[1,2]]",
    "[1,2]}",
    "[1,2][]",
    "{\"a\":1,\"b\":2} {}",
    "{\"a\":1,\"b\":2},",
    "[1,2] [",
    "[1,2",
    "{\"a\":1,\"b\":2",
    "[1,,2]",
    "[1,]",
    "{\"a\":1,}",
    "[1,\x01]",
    "[1,\"a\x01\"]",
    "[1,tru]",
    "[1,tru",
    "{\"a\":1,\"b\":\x80}",
    "[1,\"abc",
    "[1,\"a\\",
    "[1,-]",
    "[1,2.]",
    "[1,01]",
    "\"a,b\"",
    "1,2",
    "\"a\",1",
    "[1,2,\"\\u12\"]",
    // Numbers at the cut, and near the range of a double.
    "[1,2.5e10,-0,1e400]",
    "[1,-1e308,17976931348623159" + std::string(292, '0') + "]",
    "{\"a\":0,\"b\":1.7976931348623157e308}",
    "{\"a\":0,\"b\":1.7976931348623159e308}",
};

TEST(TextChecker, AnswersTheSameInTwoPartsWhereverTheCut) {
  int joined = 0;
  for (const std::string& text : kCutTexts) {
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      for (NumberRange range : {NumberRange::kAny, NumberRange::kFiniteDouble}) {
        joined += JoinsLikeOneChecker(text, cut, range) ? 1 : 0;
      }
    }
  }
  // Cuts right after a separating "," in a text the join can settle are not read again.
  EXPECT_GT(joined, 100);
  for (const auto& [text, cut] : std::vector<std::pair<std::string, size_t>>{
           {"[1,2]", 3}, {"{\"a\":[1,2],\"b\":3}", 11}, {"[[1,2],\"x\"]", 4}}) {
    EXPECT_TRUE(JoinsLikeOneChecker(text, cut, NumberRange::kAny)) << text;
  }
  // Inside a string, or where the second part goes on past the end of the text, the first part's
  // checker reads on itself.
  EXPECT_FALSE(JoinsLikeOneChecker("[\"a,b\"]", 4, NumberRange::kAny));
  EXPECT_FALSE(JoinsLikeOneChecker("[1,2] x", 3, NumberRange::kAny));
}

// Three to eight parts, each read apart and joined part by part, or read on from the first part
// that does not join: always one checker's answer, fault place and reason.
TEST(TextChecker, AnswersTheSameInManyPartsWhereverTheCuts) {
  int joined = 0;
  unsigned seed = 1;
  for (const std::string& text : kCutTexts) {
    for (const std::vector<size_t>& cuts : RandomCuts(text, 300, seed++)) {
      for (NumberRange range : {NumberRange::kAny, NumberRange::kFiniteDouble}) {
        joined += JoinsPartsLikeOneChecker(text, cuts, range) >= 2 ? 1 : 0;
      }
    }
    // Every pair of cuts: three parts.
    for (size_t a = 0; a <= text.size(); ++a) {
      for (size_t b = a; b <= text.size(); ++b)
        JoinsPartsLikeOneChecker(text, {a, b}, NumberRange::kAny);
    }
  }
  // Most cut sets join in more than one place.
  EXPECT_GT(joined, 2000);
}

// A middle part that is only white space, or a string undecided between a name and a value when
// it ends, or a number or literal cut in two.
TEST(TextChecker, JoinsMiddlePartsOfEveryKind) {
  for (const auto& [text, cuts] : std::vector<std::pair<std::string, std::vector<size_t>>>{
           {"[1,   ,2]", {3, 5}},
           {"[1,  2]", {3, 5}},
           {"[1,\"ab\",2]", {3, 5}},
           {"[1,\"ab\" ,2]", {3, 7}},
           {"{\"x\":1,\"ab\":2}", {7, 10}},
           {"{\"x\":1,\"ab\" :2}", {7, 11}},
           {"[1,\"a\\u00e9\",2]", {3, 8}},
           {"[1,\"a\\n\",2]", {3, 6}},
           {"[1,12345,2]", {3, 6}},
           {"[1,1.5e10,2]", {3, 7}},
           {"[1,true,2]", {3, 5}},
           {"{\"a\":[1,2],\"b\":{\"c\":[3,4]}}", {9, 13, 26}},
           {"[[1,2],[3,[4,5]],6]", {4, 10, 13}},
           {"[[1,2],[3,[4,5]],6]]", {4, 10, 13}},
           {"[[1,2],[3,[4,5]}],6]", {4, 10, 13}},
       }) {
    SCOPED_TRACE(text);
    for (NumberRange range : {NumberRange::kAny, NumberRange::kFiniteDouble}) {
      JoinsPartsLikeOneChecker(text, cuts, range);
    }
  }
  EXPECT_EQ(JoinsPartsLikeOneChecker("[1,\"ab\",2]", {3, 8}, NumberRange::kAny), 2);
  EXPECT_EQ(JoinsPartsLikeOneChecker("{\"x\":1,\"ab\":2,\"c\":3}", {7, 14}, NumberRange::kAny), 2);
  // A part that ends inside a string is joined, but the next one is read on.
  EXPECT_EQ(JoinsPartsLikeOneChecker("[1,\"ab\",2]", {3, 5}, NumberRange::kAny), 1);
  EXPECT_EQ(JoinsPartsLikeOneChecker("[[1,2],[3,[4,5]],6]", {4, 10, 13}, NumberRange::kAny), 3);
}

// Nesting near the limit, with the second part closing containers opened before the cut and
// opening new ones: the deepest point may lie on either side.
TEST(TextChecker, LimitsNestingAcrossTheCut) {
  struct Shape {
    int before;  // open before the cut
    int closed;  // of those, closed after it
    int after;   // opened after that
  };
  int joined = 0;
  for (const Shape& s :
       {Shape{kMaxDepth, 3, 3}, Shape{kMaxDepth, 3, 4}, Shape{kMaxDepth - 1, 0, 1},
        Shape{kMaxDepth - 1, 0, 2}, Shape{5, 4, kMaxDepth - 1}, Shape{5, 4, kMaxDepth},
        Shape{kMaxDepth / 2, 1, kMaxDepth / 2 + 1}, Shape{kMaxDepth / 2, 1, kMaxDepth / 2 + 2}}) {
    const auto n = [](int count, char c) { return std::string(static_cast<size_t>(count), c); };
    const std::string text = n(s.before, '[') + "0,1" + n(s.closed, ']') + "," + n(s.after, '[') +
                             n(s.after, ']') + n(s.before - s.closed, ']');
    ASSERT_EQ(TextChecker::Check(text),
              std::max(s.before, s.before - s.closed + s.after) <= kMaxDepth);
    for (size_t cut = 0; cut < text.size(); ++cut) {
      if (text[cut] == ',') joined += JoinsLikeOneChecker(text, cut + 1, NumberRange::kAny) ? 1 : 0;
    }
  }
  // Only the shapes within the limit join; the others are read on to the first fault.
  EXPECT_EQ(joined, 8);
}

TEST(TextChecker, IgnoresInputAfterAFailure) {
  TextChecker checker;
  EXPECT_FALSE(checker.Feed("[1,,"));
  EXPECT_FALSE(checker.Feed("2]"));
  EXPECT_FALSE(checker.Finish());
}

TEST(CheckFile, ReadsTheWholeFileInPieces) {
  testing_support::TempDir dir;
  std::string big = "[";
  for (int i = 0; i < 50000; ++i) big += "\"entry number " + std::to_string(i) + "\",";
  big += "0]";
  Result<bool> good = CheckFile(dir.Write("big.json", big));
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(*good);
  Result<bool> bad = CheckFile(dir.Write("bad.json", big + ","));
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(*bad);
  Result<bool> empty = CheckFile(dir.Write("empty.json", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(*empty);
}

// The reason is the failing call's own, not whatever errno held after a stream gave up.
TEST(CheckFile, NamesTheFileAndTheReasonOfAFailure) {
  testing_support::TempDir dir;
  const std::string missing = PathToUTF8(dir.path() / "missing.json");
  Result<bool> absent = CheckFile(dir.path() / "missing.json");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().text(), "open " + missing + ": no such file or directory");
  Result<bool> folder = CheckFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "read " + PathToUTF8(dir.path()) + ": is a directory");
}

}  // namespace
}  // namespace base::json

namespace base::json {
namespace {

TEST(TextChecker, TellsWhereAndWhyTheTextFails) {
  const struct {
    std::string text;
    uint64_t offset;
    std::string reason;
  } cases[] = {
      {"", 0, "unexpected end of text"},
      {"{\"a\": [1, 2", 11, "unexpected end of text"},
      {"\xEF\xBB\xBF{}", 0, "unexpected byte 0xEF"},
      {"{\"a\": \"x\ty\"}", 8, "control character U+0009 in text"},
      {"{} {}", 3, "more than one JSON text"},
      {"[1, 2]]", 6, "more than one JSON text"},
      {"[1, 2}", 5, "unexpected '}'"},
      {"{\"a\" 1}", 5, "unexpected '1'"},
      {"[\"\\q\"]", 3, "invalid escape \\q"},
      {"[\"\\u12G4\"]", 6, "invalid escape \\G"},
      {"[tru e]", 4, "unexpected ' '"},
      {"[-x]", 2, "unexpected 'x'"},
      {"[1.]", 3, "unexpected ']'"},
      {"\x7F", 0, "unexpected byte 0x7F"},
      {"[\x01]", 1, "control character U+0001 in text"},
      {std::string(static_cast<size_t>(kMaxDepth) + 1, '['), static_cast<uint64_t>(kMaxDepth),
       "nesting deeper than " + std::to_string(kMaxDepth) + " levels"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1UL, 3UL, 1000UL}) {
      TextChecker checker;
      bool ok = true;
      for (size_t from = 0; ok && from < c.text.size(); from += piece) {
        ok = checker.Feed(std::string_view(c.text).substr(from, piece));
      }
      if (ok) ok = checker.Finish();
      ASSERT_FALSE(ok) << c.text;
      EXPECT_EQ(checker.FaultOffset(), c.offset) << c.text << " piece " << piece;
      EXPECT_EQ(checker.FaultReason(), c.reason) << c.text << " piece " << piece;
    }
  }
}

}  // namespace
}  // namespace base::json

namespace base::json {
namespace {

// Where the second part's checker names a fault for the whole input, it is the fault one checker
// reading everything finds.
TEST(TextChecker, NamesAFaultOfTheSecondPartAsOneCheckerWould) {
  const std::string texts[] = {
      "[1, 2, {\"a\": [3, 4]}, 5 6, 7]",
      "{\"a\": 1, \"b\": [1, 2], \"c\": tru, \"d\": 4}",
      "{\"a\": 1, \"b\": {\"x\": [1, \"\x01\"]}, \"c\": 3}",
      "[[1, 2], [3, 4], [5, 6]]]",
      "[{\"a\": 1}, {\"b\": 2}, {\"c\": 3,}]",
      "{\"a\": [1, 2], \"b\" 3}",
      "[\"a\", \"b\": 1]",
      "{\"a\": 1, 2}",
      "[1, 2, 3}",
      "[1, 2, 3] x",
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  const std::string valid =
      "{\"a\": [1, 2, {\"b\": \"x\"}], \"c\": {\"d\": [true, null]}, \"e\": 5}";
  for (size_t at = 0; at < valid.size(); ++at) {
    for (char c : std::string("x]},:\"\x01[{ ")) {
      std::string changed = valid;
      changed[at] = c;
      if (!TextChecker::Check(changed)) all.push_back(changed);
    }
  }
  int answered = 0;
  for (const std::string& text : all) {
    TextChecker whole;
    ASSERT_FALSE(whole.Feed(text) && whole.Finish()) << text;
    for (size_t cut = 1; cut < text.size(); ++cut) {
      if (text[cut - 1] != ',') continue;
      TextChecker first;
      if (!first.Feed(std::string_view(text).substr(0, cut))) continue;
      TextChecker rest = TextChecker::Rest();
      if (rest.Feed(std::string_view(text).substr(cut))) continue;
      std::optional<uint64_t> at = first.RestFault(rest);
      if (!at) continue;
      ++answered;
      EXPECT_EQ(cut + *at, whole.FaultOffset()) << text << " cut " << cut;
      EXPECT_EQ(rest.FaultReason(), whole.FaultReason()) << text << " cut " << cut;
    }
  }
  EXPECT_GE(answered, 100);
}

}  // namespace
}  // namespace base::json
