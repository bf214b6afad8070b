// SPDX-License-Identifier: Apache-2.0
// Tests of the XML validity check.
#include "plugin/commands/xmlcheck.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

// Puts documents through the validity check and compares its verdicts, and under inspection also
// the reason, the place and the test counts. One table of documents serves two tests, fed whole in
// the first and byte by byte in the second, so an answer that depends on where the input is cut
// shows up as a difference between them. Further tests cover input after a failure, a declaration
// without end, a large document and files on disk. The inspecting tests go through a helper that
// feeds a document in pieces of a given size and hands back what was found.
struct Case {
  const char* name;
  // A std::string and not a C string, because the UTF-16 documents hold zero bytes and their
  // length must survive.
  std::string document;
  bool valid;
};

// ASCII text as UTF-16LE without a byte-order mark.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    // The low byte goes first, so 'a' becomes 61 00. The fixed zero as high byte is right for
    // ASCII only; a char above 0x7F would not give the character it stands for in another
    // encoding.
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// ASCII text as UTF-16BE without a byte-order mark.
std::string utf16be(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    // The high byte goes first here, so 'a' becomes 00 61.
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// Entity a is ten characters long and each entity from b to i names the one before it ten times,
// so &i; stands for 10 * 10^8 = 10^9 characters. The document breaks no rule of syntax; it is
// refused only because the parser limits how far entities may expand.
const std::string kBillionLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
    "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
    "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
    "]><l>&i;</l>";

// Must stay below kBillionLaughs: both are built at run time in the order they are written, and
// one entry copies that string. Documents with zero bytes pass an explicit length, as a plain
// literal would end at the first zero. Some literals are split after a hex escape because the
// escape takes in all hex digits that follow, so "\x80" and "a" in one literal would be read as
// \x80a. In the case of the end tag spelling a code point, U+0100 is rewritten to U+00C0 and
// 000100, while the literal U+00C0 becomes a unit itself, which keeps the two names apart.
const Case kCases[] = {
    {"one element", "<a/>", true},
    {"declaration", "<?xml version=\"1.0\"?>\n<a x='1' y=\"2\">text</a>\n", true},
    {"comments and instructions around", "<!-- c --><?pi x?><a/>\n<!-- after -->\n<?pi y?>\n",
     true},
    {"predefined and character references", "<a>&lt;&gt;&amp;&apos;&quot;&#233;&#xE9;</a>", true},
    {"CDATA", "<a><![CDATA[<not a tag> & no entity]]></a>", true},
    {"processing instruction named xml-", "<?xml-stylesheet href=\"s.xsl\"?><a/>", true},
    {"internal entity", "<!DOCTYPE a [<!ENTITY e \"x &amp; y\">]><a b=\"&e;\">&e;</a>", true},
    {"empty", "", false},
    {"white space and comments only", "  \n<!-- nothing -->\n", false},
    {"two top-level elements", "<a/><b/>", false},
    {"text after the element", "<a/>text", false},
    {"cut off inside an element", "<a><b>text</b>", false},
    {"end tag closing another element", "<a><b></a></b>", false},
    {"end tag without open element", "<a/></a>", false},
    {"unquoted attribute", "<a x=1/>", false},
    {"attribute without value", "<a x/>", false},
    {"control character", "<a>\x01</a>", false},
    {"control character reference", "<a>&#x1;</a>", false},
    {"undeclared entity", "<a>&nbsp;</a>", false},
    {"entity an external DTD might declare", "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&nbsp;</a>", false},
    {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>",
     false},
    {"entity expansion bomb", kBillionLaughs, false},
    {"declaration not at the start", " <?xml version=\"1.0\"?><a/>", false},
    {"declaration not closed", "<?xml version=\"1.0\" encoding=\"utf-8\"<a/>", false},
    {"declaration attribute without quotes", "<?xml version=1.0?><a/>", false},
    // Encodings.
    {"utf-8 in any case", "<?xml version=\"1.0\" encoding=\"Utf-8\"?><a>\xC3\xA9</a>", true},
    {"another label of UTF-8", "<?xml version=\"1.0\" encoding=\"utf8\"?><a>\xC3\xA9</a>", true},
    {"bad UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\x28</a>", false},
    {"bad UTF-8 without declaration", "<a>\xE9</a>", false},
    {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>", false},
    {"UTF-8 overlong", "<a>\xC0\xAF</a>", false},
    {"U+FFFE", "<a>\xEF\xBF\xBE</a>", false},
    {"windows-1252 high bytes",
     "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9\x80\x81</a>", true},
    {"us-ascii reads as windows-1252", "<?xml version='1.0' encoding='US-ASCII'?><a>\xE9</a>",
     true},
    {"label with blanks and capitals", "<?xml version=\"1.0\" encoding=\" Latin1 \"?><a>\xE9</a>",
     true},
    {"label with tab", "<?xml version=\"1.0\" encoding=\"\tISO-8859-2\"?><a>\xB1</a>", true},
    {"standalone after encoding",
     "<?xml version='1.0' encoding='windows-1252' standalone='yes'?><a>\xE9</a>", true},
    {"x-user-defined", "<?xml version=\"1.0\" encoding=\"x-user-defined\"?><a>\x80\xFF</a>", true},
    {"koi8-u", "<?xml version=\"1.0\" encoding=\"koi8-u\"?><a>\xC1\xA4</a>", true},
    {"gbk", "<?xml version=\"1.0\" encoding=\"GB2312\"?><a>\xD6\xD0\xCE\xC4</a>", true},
    {"euc-kr", "<?xml version=\"1.0\" encoding=\"euc-kr\"?><a>\xC7\xD1</a>", true},
    {"big5", "<?xml version=\"1.0\" encoding=\"big5\"?><a>\xA4\xA4</a>", true},
    {"iso-2022-jp", "<?xml version=\"1.0\" encoding=\"iso-2022-jp\"?><a>\x1B$BF|\x1B(B</a>", true},
    // A byte sequence the encoding does not define is an error, never U+FFFD.
    {"shift_jis undefined byte", "<?xml version=\"1.0\" encoding=\"shift_jis\"?><a>\xA0</a>",
     false},
    {"euc-kr code the index lacks", "<?xml version=\"1.0\" encoding=\"euc-kr\"?><a>\xA2\xE8</a>",
     false},
    {"windows-1253 undefined byte", "<?xml version='1.0' encoding='windows-1253'?><a>\xAA</a>",
     false},
    {"windows-874 undefined byte", "<?xml version='1.0' encoding='windows-874'?><a>\xDB</a>",
     false},
    {"big5 lead byte before markup", "<?xml version='1.0' encoding='big5'?><a>\xA4</a>", false},
    {"gb18030 four bytes", "<?xml version='1.0' encoding='gb18030'?><a>\x90\x30\x81\x30</a>", true},
    {"gb18030 four bytes past the ranges",
     "<?xml version='1.0' encoding='gb18030'?><a>\x84\x31\xA5\x30</a>", false},
    // The pinned index reads A6D9 as U+E78D, a later edition as U+FE10: a character either way.
    {"gb18030 code a later edition maps elsewhere",
     "<?xml version='1.0' encoding='gb18030'?><a>\xA6\xD9</a>", true},
    {"gb18030 U+FFFF, no XML character",
     "<?xml version='1.0' encoding='gb18030'?><a>\x84\x31\xA4\x39</a>", false},
    {"iso-2022-jp two escape sequences in a row",
     "<?xml version='1.0' encoding='iso-2022-jp'?><a>\x1B(J\x1B(B</a>", false},
    {"iso-2022-jp line break in JIS X 0208",
     "<?xml version='1.0' encoding='iso-2022-jp'?><a>\x1B$BF|\n\x1B(B</a>", false},
    {"utf-16le lone surrogate",
     utf16le("<?xml version='1.0' encoding='utf-16le'?><a>") + std::string("\x00\xD8", 2) +
         utf16le("</a>"),
     false},
    {"iso-2022-jp escape byte that starts no sequence",
     "<?xml version=\"1.0\" encoding=\"iso-2022-jp\"?><a>\x1B"
     "AB</a>",
     false},
    {"windows-1258 letter and mark", "<?xml version='1.0' encoding='windows-1258'?><A\xEC/>", true},
    {"unknown label", "<?xml version=\"1.0\" encoding=\"klingon-8\"?><a/>", false},
    {"label that is no WHATWG label", "<?xml version=\"1.0\" encoding=\"latin 1\"?><a/>", false},
    {"utf-7 is no label", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><a/>", false},
    {"replacement encoding", "<?xml version=\"1.0\" encoding=\"iso-2022-kr\"?><a/>", false},
    {"empty label", "<?xml version=\"1.0\" encoding=\"\"?><a/>", false},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", true},
    {"byte-order mark contradicting the declaration",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xC3\xA9</a>", false},
    {"UTF-8 byte-order mark with UTF-8 declared",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>", true},
    {"UTF-8 byte-order mark with UTF-16 declared",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", false},
    {"UTF-16BE mark with UTF-16 declared",
     "\xFE\xFF" + utf16be("<?xml version='1.0' encoding='UTF-16'?><a/>"), true},
    {"UTF-16LE mark with UTF-16 declared",
     "\xFF\xFE" + utf16le("<?xml version='1.0' encoding='utf-16'?><a/>"), true},
    {"UTF-16BE mark with UTF-16BE declared",
     "\xFE\xFF" + utf16be("<?xml version='1.0' encoding='UTF-16BE'?><a/>"), true},
    {"UTF-16LE mark with UTF-16BE declared",
     "\xFF\xFE" + utf16le("<?xml version='1.0' encoding='UTF-16BE'?><a/>"), false},
    {"UTF-16 mark with UTF-8 declared",
     "\xFE\xFF" + utf16be("<?xml version='1.0' encoding='utf-8'?><a/>"), false},
    {"UTF-16LE with mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), true},
    {"UTF-16BE with mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10), true},
    {"UTF-16 cut in a unit", std::string("\xFF\xFE<\0a\0/\0>\0\n", 11), false},
    {"UTF-16LE declared, no mark", utf16le("<?xml version='1.0' encoding='utf-16'?><a/>"), true},
    {"UTF-16 declared, bytes in UTF-8", "<?xml version='1.0' encoding='utf-16'?><a/>", false},
    // Names as XML 1.0 allows them today, in UTF-8 and in other encodings.
    {"letters of today's name rules", "<\xC4\xB2 \xCB\xBF='1'>\xE4\xB3\xBF</\xC4\xB2>", true},
    {"name above U+FFFF", "<\xF0\x90\x80\x80 a\xF3\xAF\xBF\xBF='1'/>", true},
    {"combining mark inside a name", "<a\xCC\x80\xC2\xB7\xE2\x80\xBF/>", true},
    {"name starting with a combining mark",
     "<\xCC\x80"
     "a/>",
     false},
    {"name starting with U+00B7",
     "<\xC2\xB7"
     "a/>",
     false},
    {"multiplication sign in a name", "<a\xC3\x97/>", false},
    {"name with a private-use character", "<a\xEE\x80\x80/>", false},
    {"end tag naming another letter", "<\xC4\xB2></\xC4\xBF>", false},
    {"end tag spelling the first name's code point",
     "<\xC4\x80></\xC3\x80"
     "000100>",
     false},
    {"attribute twice with a letter of today", "<a \xC4\xB2='1' \xC4\xB2='2'/>", false},
    {"name in windows-1252", "<?xml version='1.0' encoding='windows-1252'?><\x8C\xE9/>", true},
    {"name in UTF-16", std::string("\xFE\xFF\0<\x4C\xFF\0/\0>", 10), true},
    {"C1 control character in text", "<a>\xC2\x80</a>", true},
    {"character above U+FFFF in text", "<a>\xF0\x9F\x98\x80</a>", true},
    {"cut inside a character", "<a>\xF0\x9F\x98", false},
    // Entity values are read as markup again where they are referenced.
    {"entity value naming an element by reference",
     "<!DOCTYPE d [<!ENTITY e \"<&#x309A;></&#12442;>\">]><d>&e;</d>", true},
    {"entity value naming an element by reference and literally",
     "<!DOCTYPE d [<!ENTITY e '<&#x100;></\xC4\x80>'>]><d>&e;</d>", true},
    {"entity value whose end tag names another element",
     "<!DOCTYPE d [<!ENTITY e \"<&#xC0;000100></&#x100;>\">]><d>&e;</d>", false},
    {"entity value with a reference that is no name character",
     "<!DOCTYPE d [<!ENTITY e \"<a&#xD7;/>\">]><d>&e;</d>", false},
    {"entity value with an entity reference named by digits",
     "<!DOCTYPE d [<!ENTITY e \"<a>&1234;</a>\">]><d/>", false},
    {"entity value with a reference with many leading zeros",
     "<!DOCTYPE d [<!ENTITY e \"<&#x" + std::string(100, '0') + "309A;/><a&#" +
         std::string(100, '0') + "65;/>\">]><d>&e;</d>",
     true},
    {"entity value with a reference beyond U+10FFFF",
     "<!DOCTYPE d [<!ENTITY e \"&#x" + std::string(100, '0') + "110000;\">]><d/>", false},
    {"entity value with a reference without digits", "<!DOCTYPE d [<!ENTITY e \"&#x;\">]><d/>",
     false},
    {"entity value with a reference of zeros", "<!DOCTYPE d [<!ENTITY e \"&#0000;\">]><d/>", false},
    {"entity value with a reference to no character", "<!DOCTYPE d [<!ENTITY e \"&#xD800;\">]><d/>",
     false},
    {"entity after a comment that looks like a declaration",
     "<!DOCTYPE d [<!---> <!ENTITY x \" --> <!ENTITY f \"<&#x309A;/>\">]><d>&f;</d>", true},
    {"entity after an instruction and a literal holding markup",
     "<!DOCTYPE d SYSTEM 'x[' [<?pi '?><!NOTATION n SYSTEM '> <!ENTITY x \"'>"
     "<!ENTITY f \"<&#x309A;/>\">]><d>&f;</d>",
     true},
    {"reference where a name must be", "<!DOCTYPE d [<!ENTITY e \"x\">]><d &#x309A;='1'/>", false},
};

TEST(IsValidXML, JudgesWellFormedness) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // IsValidXML drops the result of its Feed and answers with Finish alone, which stays false
    // after a failed Feed.
    EXPECT_EQ(IsValidXML(c.document), c.valid);
  }
}

// With one byte per call, cuts fall inside characters, tags, references, escape sequences and the
// XML declaration. The first bytes are collected until the encoding is known; from then on every
// byte is decoded, rewritten and parsed as a piece of its own.
TEST(XMLValidator, GivesTheSameAnswerFedByteByByte) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    XMLValidator validator;
    // The results are ignored on purpose: after a failure the later calls return false and change
    // nothing, and Finish repeats the verdict. The empty document gets no Feed at all, so Finish
    // alone has to refuse it.
    for (char b : c.document) validator.Feed(&b, 1);
    EXPECT_EQ(validator.Finish(), c.valid);
  }
}

TEST(XMLValidator, ChecksALargeDocumentInPieces) {
  XMLValidator validator;
  ASSERT_TRUE(validator.Feed("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<testsuite>\n"));
  // The piece is 73 bytes long, so 100000 of them make about 7.3 million bytes that are never in
  // memory together. The byte 0xE9 before a quote is a letter in windows-1252 but broken UTF-8, so
  // each piece also shows that the declared encoding is still in use.
  const std::string piece =
      "<testcase name=\"caf\xE9\" time=\"0.001\"><system-out>x</system-out>"
      "</testcase>\n";
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(validator.Feed(piece));
  ASSERT_TRUE(validator.Feed("</testsuite>\n"));
  EXPECT_TRUE(validator.Finish());
}

// The text <c/> would be a valid document by itself, yet it must not revive the check. The failure
// releases the parser and the decoder, so Feed and Finish have to look at the invalid flag before
// they touch either.
TEST(XMLValidator, IgnoresInputAfterAnError) {
  XMLValidator validator;
  EXPECT_FALSE(validator.Feed("<a></b>"));
  EXPECT_FALSE(validator.Feed("<c/>"));
  EXPECT_FALSE(validator.Finish());
}

// The declaration never reaches its closing mark, so the encoding stays unknown and the bytes pile
// up in the validator's head buffer. That buffer is capped at xml::kMaxHead, and the refusal has
// to come by then.
TEST(XMLValidator, RefusesAnEndlessDeclaration) {
  XMLValidator validator;
  bool ok = validator.Feed("<?xml version=\"1.0\"");
  // Offers at most 100 * 4096 = 409600 blanks and stops at the first refusal. The cap has to be
  // below that total for the test to pass.
  for (int i = 0; ok && i < 100; ++i) ok = validator.Feed(std::string(4096, ' '));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(validator.Finish());
}

TEST(IsValidXMLFile, ChecksTheResultFixtures) {
  const struct {
    const char* file;
    bool valid;
  } kFiles[] = {
      {"junit-utf8.xml", true},
      {"windows-1252.xml", true},
      {"latin1-label-with-blanks.xml", true},
      {"utf16le-bom.xml", true},
      {"utf16be-bom.xml", true},
      {"shift_jis.xml", true},
      {"mismatched-tags.xml", false},
      {"undeclared-entity.xml", false},
      {"bad-utf8.xml", false},
      {"unknown-encoding.xml", false},
      {"cut-off.xml", false},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.file);
    // TFD_FIXTURE_DIR has to be a string literal, since it is joined with "/results/" at compile
    // time.
    base::Result<bool> valid = IsValidXMLFile(std::string(TFD_FIXTURE_DIR "/results/") + f.file);
    // A file that was read and found not valid still gives a value, namely false; only a failed
    // read gives an error. The assertion must come before the dereference below, which needs a
    // value.
    ASSERT_TRUE(valid.has_value()) << valid.error().text();
    EXPECT_EQ(*valid, f.valid);
  }
}

TEST(IsValidXMLFile, ReportsAFileThatCannotBeRead) {
  testing_support::TempDir dir;
  // The temporary directory is new, so the name cannot exist in it and opening the file fails.
  base::Result<bool> missing = IsValidXMLFile(dir.path() / "missing.xml");
  ASSERT_FALSE(missing.has_value());
  // This is the system's own wording for ENOENT, taken from strerror, so it depends on the
  // platform and the locale.
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

}  // namespace
}  // namespace tfd::commands

namespace tfd::commands {
namespace {

// Feeds the document in pieces of `piece` bytes, the last one shorter where the length is no
// multiple. `piece` must not be 0, or the loop would never move on in a document that has any
// bytes. An empty document skips the loop and is judged by Finish alone.
XMLInspection inspect(const std::string& document, size_t piece, bool* valid) {
  XMLValidator validator(/*inspect=*/true);
  bool ok = true;
  for (size_t from = 0; ok && from < document.size(); from += piece) {
    ok = validator.Feed(std::string_view(document).substr(from, piece));
  }
  // Finish is called only while no Feed has failed, so the inspection of a failed document is the
  // one the failing Feed left.
  if (ok) ok = validator.Finish();
  *valid = ok;
  // Returned by value because the validator, which owns the inspection, is gone when the function
  // ends.
  return validator.Inspection();
}

// Places count from 1 in characters of the decoded document, not in bytes of what the parser is
// given. For a mismatched end tag the place is the name after "</", hence column 3 for </a> at a
// line's start. In the iso-8859-1 case the declaration takes 43 columns, <a> ends at 46, the
// letter is 47 and "</" is 48 and 49, so b is at 50. The parser itself sees "UTF-8" in place of
// the ten-letter name, five characters fewer, and the check adds them back. A lone \r and a \r\n
// each count as one line break.
TEST(XMLValidator, TellsWhereAndWhyADocumentFails) {
  const struct {
    std::string document;
    uint64_t line;
    uint64_t column;
    std::string reason;
  } cases[] = {
      {"<a>\n  <b>\n</a>", 3, 3, "mismatched end tag"},
      {"<testsuites>\n<testsuite>\n", 3, 1, "unclosed <testsuite>"},
      {"", 1, 1, "no root element"},
      {"<a>&nbsp;</a>", 1, 4, "undeclared entity nbsp"},
      {"<a>\n<b>x\x1by</b></a>", 2, 5, "control character U+001B in text"},
      {"<a b=\"\x02\"/>", 1, 7, "control character U+0002 in text"},
      {"<a>caf\xE9</a>", 1, 7, "byte 0xE9 is not UTF-8"},
      {"<\xC3\xA9l\xC3\xA9ment>\n\xC3\xA9\xC3\xA9<x></\xC3\xA9l\xC3\xA9ment>", 2, 8,
       "mismatched end tag"},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xE9</b>", 1, 50, "mismatched end tag"},
      {"<?xml version=\"1.0\" encoding=\"nope\"?><a/>", 1, 1, "an unknown encoding name"},
      {"<a/><b/>", 1, 5, "text after the root element"},
      {"\r\n\r\n<a>\r</b>", 4, 3, "mismatched end tag"},
      {"<a", 1, 3, "unexpected end of text"},
      {"<\xC3\xA9l>\n", 2, 1, "unclosed <\xC3\xA9l>"},
  };
  for (const auto& c : cases) {
    // One byte at a time, a few bytes and the whole document in one call must give the same reason
    // and place. With small pieces the faulty token often began in an earlier piece, so its place
    // has to be worked out from text that was kept after it was parsed.
    for (size_t piece : {1UL, 5UL, 100000UL}) {
      bool valid = true;
      const XMLInspection found = inspect(c.document, piece, &valid);
      // Stops the test here, since an accepted document has an empty reason and place 0, and the
      // checks below would only repeat the same failure.
      ASSERT_FALSE(valid) << c.document;
      EXPECT_EQ(found.Reason, c.reason) << c.document << " piece " << piece;
      EXPECT_EQ(found.Line, c.line) << c.document << " piece " << piece;
      EXPECT_EQ(found.Column, c.column) << c.document << " piece " << piece;
    }
  }
}

TEST(XMLValidator, CountsTheTestCasesOfAJUnitReport) {
  // Each test case falls into one group at most, and the strongest mark wins: error, then failure,
  // skipped, flaky. So the case with both <error/> and <failure/> is an error, and two
  // <rerunFailure/> children make one failed case. In "nested" the <failure/> is a grandchild and
  // does not count, which leaves it in the total only, like "pass". The disabled case has no child
  // and is skipped because of status="notrun". That gives 10 = 2 failed + 2 errors + 2 skipped + 2
  // flaky + 2 without a mark. The attribute tests="99" plays no part.
  const std::string report =
      "<testsuites tests=\"99\"><testsuite name=\"s\">"
      "<testcase name=\"pass\"/>"
      "<testcase name=\"fail\"><failure message=\"x\"/></testcase>"
      "<testcase name=\"rerun-fail\"><rerunFailure/><rerunFailure/></testcase>"
      "<testcase name=\"error\"><error/><failure/></testcase>"
      "<testcase name=\"rerun-error\"><rerunError/></testcase>"
      "<testcase name=\"skip\"><skipped/></testcase>"
      "<testcase name=\"flaky\"><flakyFailure/><system-out>x</system-out></testcase>"
      "<testcase name=\"flaky-error\"><flakyError/></testcase>"
      "<testcase name=\"nested\"><properties><failure/></properties></testcase>"
      "<testcase name=\"DISABLED_x\" status=\"notrun\" result=\"suppressed\"/>"
      "</testsuite></testsuites>";
  bool valid = false;
  // Pieces of 7 bytes cut through element names and attributes, so the counts must not depend on a
  // tag arriving whole.
  const XMLInspection found = inspect(report, 7, &valid);
  ASSERT_TRUE(valid);
  EXPECT_TRUE(found.JUnit);
  EXPECT_EQ(found.Tests.Total, 10u);
  EXPECT_EQ(found.Tests.Failed, 2u);
  EXPECT_EQ(found.Tests.Errors, 2u);
  EXPECT_EQ(found.Tests.Skipped, 2u);
  EXPECT_EQ(found.Tests.Flaky, 2u);

  // The root element alone decides whether this is a JUnit report, so a testcase under another
  // root is parsed but not counted.
  const XMLInspection other = inspect("<coverage><testcase/></coverage>", 100, &valid);
  EXPECT_TRUE(valid);
  EXPECT_FALSE(other.JUnit);
  EXPECT_EQ(other.Tests.Total, 0u);
  // A report without cases is still a report: the JUnit flag is what tells its total of 0 from the
  // 0 of the coverage document above.
  const XMLInspection none = inspect("<testsuites/>", 100, &valid);
  EXPECT_TRUE(none.JUnit);
  EXPECT_EQ(none.Tests.Total, 0u);
}

}  // namespace
}  // namespace tfd::commands
