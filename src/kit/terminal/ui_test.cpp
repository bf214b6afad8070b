// SPDX-License-Identifier: Apache-2.0
// Tests for the terminal UI's message forms.
#include "kit/terminal/ui.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/json.h"
#include "kit/i18n/i18n.h"
#include "kit/terminal/color.h"

namespace kit::terminal {
namespace {

// Pins the exact bytes a terminalUI writes, by handing it two string streams in place of the real
// outputs and comparing their whole contents after a few calls. Failed and Error end up in err,
// while Say, Ok, Warn and the table end up in out. Colour is set by a ScopedColors before the
// first message, so expected texts don't depend on the terminal running the tests.
struct Streams {
  std::ostringstream out;
  std::ostringstream err;
  // Must stay below out and err: members are initialised in declaration order, and ui is built
  // from both.
  terminalUI ui{out, err};
};

TEST(TerminalUI, FailedWritesTheWordTheMessageAndAnEmptyLineToTheErrorOutput) {
  ScopedColors colors(/*enabled=*/false);
  Streams s;
  s.ui.Failed("tfd: %s flag not specified", "branch");
  EXPECT_EQ(s.err.str(), "FAILED\ntfd: branch flag not specified\n\n");
  EXPECT_EQ(s.out.str(), "");
}

TEST(TerminalUI, FailedWithoutValuesPrintsAPercentSignLiterally) {
  ScopedColors colors(/*enabled=*/false);
  Streams s;
  s.ui.Failed("coverage fell below 80% of %s");
  EXPECT_EQ(s.err.str(), "FAILED\ncoverage fell below 80% of %s\n\n");
}

TEST(TerminalUI, OutsideTextsCannotDriveTheTerminal) {
  ScopedColors colors(/*enabled=*/false);
  Streams s;
  base::Result<base::json::Value> body = base::json::Parse(R"({"message":"\u001b]0;x\u0007"})");
  ASSERT_TRUE(body.has_value());
  const base::Error err = base::Error::New("bad\x1b[2J");
  s.ui.Failed("upload %s: %v %v", "a\x1b[8m.json", body->as_object(), err);
  // C2 9B is the UTF-8 form of U+009B, a one-character control sequence introducer. The literal is
  // split because "\x9B1m" would take the 1 as another hex digit.
  s.ui.Say("%s|%q|%d",
           "\xC2\x9B"
           "1m",
           "\r", 7);
  s.ui.Warn("type %s", std::string("x\x7f"));
  EXPECT_EQ(s.err.str(),
            "FAILED\nupload a\\x1b[8m.json: map[message:\\x1b]0;x\\x07] bad\\x1b[2J\n\n");
  // The control byte is escaped before %q quotes the text, so the backslash of \x0d comes out
  // doubled.
  EXPECT_EQ(s.out.str(), "\\u009b1m|\"\\\\x0d\"|7\ntype x\\x7f\n");
}

TEST(TerminalUI, StyledValuesAreShownAsGiven) {
  ScopedColors colors(/*enabled=*/true);
  Streams s;
  s.ui.Failed("run %s", Styled{CommandColor("nimbra login")});
  EXPECT_EQ(s.err.str(), FailureColor("FAILED") + "\nrun " + CommandColor("nimbra login") + "\n\n");
}

TEST(TerminalUI, MessagesInColour) {
  ScopedColors colors(/*enabled=*/true);
  Streams s;
  s.ui.Failed("bad %s", Styled{CommandColor("thing")});
  s.ui.Ok();
  s.ui.Warn("careful %d", 2);
  s.ui.Say("plain");
  // Spelled out as raw sequences, so a changed colour code fails here even though the test above,
  // which builds its text with the colour helpers, would still pass.
  EXPECT_EQ(s.err.str(), "\x1b[31;1mFAILED\x1b[0m\nbad \x1b[33;1mthing\x1b[0m\n\n");
  EXPECT_EQ(s.out.str(), "\x1b[32;1mOK\x1b[0m\n\x1b[35;1mcareful 2\x1b[0m\nplain\n");
}

TEST(TerminalUI, SayAndErrorFillTheFormatOnlyWhenGivenValues) {
  ScopedColors colors(/*enabled=*/false);
  Streams s;
  s.ui.Say("100% done");
  s.ui.Say("%d%% of %s", 50, "tests");
  s.ui.Error("to %s", "stderr");
  s.ui.Error("50%");
  EXPECT_EQ(s.out.str(), "100% done\n50% of tests\n");
  EXPECT_EQ(s.err.str(), "to stderr\n50%\n");
}

TEST(TerminalUI, SayShowsDecodedJSONInTheValueNotation) {
  ScopedColors colors(/*enabled=*/false);
  Streams s;
  base::json::Value body(base::json::Object{{"status", 400}, {"message", "bad"}});
  s.ui.Say("Body:%v", body);
  // Keys come out sorted, message before status, not in the order given.
  EXPECT_EQ(s.out.str(), "Body:map[message:bad status:400]\n");
}

TEST(TerminalUI, WarnAlwaysFillsTheFormat) {
  ScopedColors colors(/*enabled=*/false);
  Streams s;
  // Unlike Say and Error, Warn formats even without values, so a literal percent sign has to be
  // doubled.
  s.ui.Warn("100%% sure");
  EXPECT_EQ(s.out.str(), "100% sure\n");
}

TEST(TerminalUI, FixedWordsFollowTheTranslation) {
  ScopedColors colors(/*enabled=*/false);
  i18n::ScopedT german(i18n::Tfunc({"de_DE"}));
  Streams s;
  s.ui.Ok();
  s.ui.Failed("x");
  EXPECT_EQ(s.out.str(), "OK\n");
  EXPECT_EQ(s.err.str(), "FEHLGESCHLAGEN\nx\n\n");
}

TEST(TerminalUI, WriterAndTableUseTheOutput) {
  ScopedColors colors(/*enabled=*/false);
  Streams s;
  EXPECT_EQ(&s.ui.Writer(), &s.out);
  auto table = s.ui.Table({"name", "state"});
  table->Add({"a", "ok"});
  table->Print();
  // The first column is padded to its widest cell plus three blanks (4 + 3 = 7); the last cell
  // gets just the three blanks.
  EXPECT_EQ(s.out.str(), "name   state   \na      ok   \n");
}

}  // namespace
}  // namespace kit::terminal
