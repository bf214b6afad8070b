// SPDX-License-Identifier: Apache-2.0
// Tests of the name rewrite's pieces; the whole check's answers to names are in xmlcheck_test.cpp.
#include "plugin/commands/xml_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tfd::commands::xml {
namespace {

// Runs short texts through the name rewrite, its reversal and the place count that goes with it. A
// non-ASCII character in a name becomes a marker and the six hex digits of its code point: U+00C0
// marks one that may start a name, U+00B7 one that may only follow, so U+0301 turns into U+00B7
// and 000301. A rewriter carries a cut character over to the next piece, so one text needs one
// rewriter for all its pieces and then Finish.
TEST(NameRewriter, RewritesNameCharactersAndRefusesWhatIsNoDocument) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    bool ok;
    std::string want;        // what is written (up to the fault)
    std::string want_fault;  // when not ok
  } cases[] = {
      {"ASCII as it is", {"<a>x</a>"}, true, "<a>x</a>", ""},
      {"a name's start",
       {"<\xC3\xA9/>"},
       true,
       "<\xC3\x80"
       "0000E9/>",
       ""},
      {"a name's part",
       {"<a\xCC\x81/>"},
       true,
       "<a\xC2\xB7"
       "000301/>",
       ""},
      {"no name character", {"<a>\xC3\x97</a>"}, true, "<a>\xC3\x97</a>", ""},
      {"a character cut by a piece's end",
       {"<\xC3", "\xA9/>"},
       true,
       "<\xC3\x80"
       "0000E9/>",
       ""},
      {"no UTF-8", {"<a>\xFF"}, false, "<a>", "byte 0xFF is not UTF-8"},
      {"no XML character",
       {"<a>\xEF\xBF\xBE"},
       false,
       "<a>",
       "character U+FFFE, which XML does not allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NameRewriter rewriter;
    std::string out;
    bool ok = true;
    for (const std::string& piece : c.pieces) ok = ok && rewriter.Rewrite(piece, out);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_TRUE(rewriter.Finish());
      EXPECT_EQ(out, c.want);
    } else {
      // FaultOut() is the length of the output that precedes the fault, so only that much is
      // compared.
      EXPECT_EQ(out.substr(0, rewriter.FaultOut()), c.want);
      EXPECT_EQ(rewriter.Fault(), c.want_fault);
    }
  }
  // 0xC3 opens a two-byte character, so Rewrite has to wait for more; only Finish can tell that
  // nothing follows.
  NameRewriter cut;
  std::string out;
  ASSERT_TRUE(cut.Rewrite("<\xC3", out));
  EXPECT_FALSE(cut.Finish());
}

TEST(RestoreName, TurnsTheUnitsBack) {
  EXPECT_EQ(RestoreName("\xC3\x80"
                        "0000E9x\xC2\xB7"
                        "000301"),
            "\xC3\xA9x\xCC\x81");
  EXPECT_EQ(RestoreName("ab"), "ab");
  EXPECT_EQ(RestoreName("\xC3\x80"
                        "00E9"),
            "\xC3\x80"
            "00E9");  // too short for a unit
}

TEST(XMLPlace, CountsAUnitAsOneCharacterInAnyPieces) {
  const std::string text =
      "a\xC3\x80"
      "0000E9b\r\ncd";
  // The cut falls between the bytes of U+00C0, among the six digits and between \r and \n, and the
  // place must not change: one line break, then c and d.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Place place;
    place.Advance(std::string_view(text).substr(0, cut));
    place.Advance(std::string_view(text).substr(cut));
    EXPECT_EQ(place.lines, 1u);
    EXPECT_EQ(place.column, 2u);
  }
  Place place;
  place.Advance(
      "a\xC3\x80"
      "0000E9b");
  EXPECT_EQ(place.lines, 0u);
  EXPECT_EQ(place.column, 3u);
}

}  // namespace
}  // namespace tfd::commands::xml
