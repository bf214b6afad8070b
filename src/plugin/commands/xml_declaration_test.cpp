// SPDX-License-Identifier: Apache-2.0
// Tests of the encoding labels and of the reading of a document's start; the whole check's
// answers to the same starts are in xmlcheck_test.cpp.
#include "plugin/commands/xml_declaration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "plugin/commands/xmlcheck.h"

namespace tfd::commands {
namespace {

// Case and surrounding ASCII white space do not matter to a match, but a space inside a label
// does. Several labels may lead to one encoding, and an encoding's own name need not be a label:
// "hz-gb-2312" gives "replacement", while "replacement" itself gives nothing.
TEST(EncodingForLabel, FindsEveryFormOfALabel) {
  const struct {
    const char* label;
    const char* want;  // nullptr: no label
  } kLabels[] = {
      {" Latin1 ", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"ascii", "windows-1252"},
      {"\t\n\f\rutf-8 ", "utf-8"},
      {"UTF-16", "utf-16le"},
      {"unicodeFFFE", "utf-16be"},
      {"x-user-defined", "x-user-defined"},
      {"Shift_JIS", "shift_jis"},
      {"ms932", "shift_jis"},
      {"GB2312", "gbk"},
      {"koi8-ru", "koi8-u"},
      {"hz-gb-2312", "replacement"},
      {"latin 1", nullptr},
      {"", nullptr},
      {"utf-7", nullptr},
      {"replacement", nullptr},
      {"\v latin1", nullptr},  // a vertical tab is not ASCII white space
  };
  for (const auto& l : kLabels) {
    SCOPED_TRACE(l.label);
    const std::optional<std::string_view> got = EncodingForLabel(l.label);
    // The null check has to come first, since comparing a string_view with a null pointer is
    // undefined.
    if (l.want == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      // A label that is not found shows up as a mismatch with "(none)", so the optional is never
      // read while empty.
      EXPECT_EQ(got.value_or("(none)"), l.want);
    }
  }
}

// ASCII text as UTF-16 without a byte-order mark.
std::string utf16(std::string_view ascii, bool big_endian) {
  // Each character becomes two bytes, the high one zero: "<" is 00 3C in big-endian order and 3C
  // 00 in little-endian. This holds for ASCII input only.
  std::string out;
  for (char c : ascii) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

TEST(SniffStart, TellsTheEncodingOrWhyTheStartIsNoDocument) {
  const std::string kDeclared = R"(<?xml version="1.0" encoding="latin1"?><a/>)";
  const struct {
    const char* name;
    // A std::string keeps its length, so the zero bytes of the UTF-16 cases do not cut the input
    // short.
    std::string bytes;
    // The same cut declaration, <?xml version="1.0", is kNeedMore while more may follow and
    // kInvalid once this is true.
    bool final;
    xml::Sniff want;
    std::string_view encoding;  // when decided
    size_t skip;
    std::string_view fault;  // when not a document
  } cases[] = {
      {"no declaration", "<a/>", false, xml::Sniff::kDecided, "utf-8", 0, ""},
      {"a declaration without an encoding", R"(<?xml version="1.0"?><a/>)", false,
       xml::Sniff::kDecided, "utf-8", 0, ""},
      {"a label", kDeclared, false, xml::Sniff::kDecided, "windows-1252", 0, ""},
      {"too few bytes to tell", "<?x", false, xml::Sniff::kNeedMore, "", 0, ""},
      {"a short document", "<a/", true, xml::Sniff::kDecided, "utf-8", 0, ""},
      {"a declaration still to come", R"(<?xml version="1.0")", false, xml::Sniff::kNeedMore, "", 0,
       ""},
      {"a declaration cut by the end", R"(<?xml version="1.0")", true, xml::Sniff::kInvalid, "", 0,
       "a malformed XML declaration"},
      {"an unquoted value", R"(<?xml version="1.0" encoding=utf-8?>)", false, xml::Sniff::kInvalid,
       "", 0, "a malformed XML declaration"},
      {"no label", R"(<?xml version="1.0" encoding="utf-7"?>)", false, xml::Sniff::kInvalid, "", 0,
       "an unknown encoding name"},
      {"a declaration that does not end", "<?xml " + std::string(xml::kMaxHead, ' '), false,
       xml::Sniff::kInvalid, "", 0, "an XML declaration that does not end"},
      {"the UTF-8 mark", "\xEF\xBB\xBF<a/>", false, xml::Sniff::kDecided, "utf-8", 3, ""},
      {"UTF-16BE told by its declaration", utf16(R"(<?xml version="1.0"?><a/>)", true), false,
       xml::Sniff::kDecided, "utf-16be", 0, ""},
      {"the UTF-16LE mark with a name of either order",
       "\xFF\xFE" + utf16(R"(<?xml version="1.0" encoding="UTF-16"?>)", false), false,
       xml::Sniff::kDecided, "utf-16le", 2, ""},
      {"the UTF-16LE mark against a big-endian name",
       "\xFF\xFE" + utf16(R"(<?xml version="1.0" encoding="UTF-16BE"?>)", false), false,
       xml::Sniff::kInvalid, "", 2, "an encoding name that the byte-order mark contradicts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Start for each case keeps one case's fault or skip from showing in the next.
    xml::Start start;
    EXPECT_EQ(xml::SniffStart(c.bytes, c.final, &start), c.want);
    EXPECT_EQ(start.fault, c.fault);
    // Checked for every outcome: the contradicted UTF-16LE mark still reports its 2 bytes although
    // the start is invalid.
    EXPECT_EQ(start.skip, c.skip);
    if (c.want == xml::Sniff::kDecided) {
      EXPECT_EQ(start.encoding, c.encoding);
    }
  }
  // The declared name is where the parser, which reads UTF-8, gets "UTF-8" in its place.
  xml::Start start;
  // ASSERT stops the test here, as the offsets below mean nothing unless the start was decided.
  ASSERT_EQ(xml::SniffStart(kDeclared, false, &start), xml::Sniff::kDecided);
  EXPECT_TRUE(start.splice);
  // The range is half-open and leaves out the quotes: the value begins at 30 and ends at 36,
  // covering the label as written, not the "windows-1252" it resolves to. With no byte-order mark,
  // the offsets index the string directly.
  EXPECT_EQ(kDeclared.substr(start.value_begin, start.value_end - start.value_begin), "latin1");
}

}  // namespace
}  // namespace tfd::commands
