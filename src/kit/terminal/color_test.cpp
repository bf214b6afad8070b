// SPDX-License-Identifier: Apache-2.0
// Tests for the colour decision and the colour functions.
#include "kit/terminal/color.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace kit::terminal {
namespace {

using testing_support::ScopedEnv;

// Checks how the two environment variables and the terminal test combine into one decision, then
// what the colour functions return with the switch forced on or off. The decision is tested
// through the overload that takes the terminal result, so it neither reads nor fixes the
// process-wide switch. The later tests do share that switch and change it only through
// ScopedColors, which puts it back when each scope ends.
TEST(ColorsEnabled, FollowsTheSettingThenTheTerminal) {
  struct Case {
    std::optional<std::string> nimbra;
    std::optional<std::string> cirrane;
    bool terminal;
    bool want;
  };
  const Case kCases[] = {
      {std::nullopt, std::nullopt, true, true},
      {std::nullopt, std::nullopt, false, false},
      {"false", std::nullopt, true, false},
      {"true", std::nullopt, false, true},
      {"TRUE", std::nullopt, false, false},
      {"TRUE", std::nullopt, true, true},
      {"1", std::nullopt, false, false},
      {"FALSE", std::nullopt, true, true},
      {"", "false", true, false},
      {std::nullopt, "false", true, false},
      {std::nullopt, "true", false, true},
      {"true", "false", false, true},
      {"false", "true", true, false},
      {"yes", "false", true, true},
      {"", "", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.nimbra.value_or("(unset)") + " / " + c.cirrane.value_or("(unset)") +
                 (c.terminal ? " / terminal" : " / redirected"));
    ScopedEnv nimbra("NIMBRA_COLOR", c.nimbra);
    ScopedEnv cirrane("CIRRANE_COLOR", c.cirrane);
    EXPECT_EQ(ColorsEnabled(c.terminal), c.want);
  }
}

TEST(ColorFunctions, WrapInTheirCodesWhenColouringIsOn) {
  // Forced on, because the test run's own output may be redirected, which could otherwise leave
  // the text plain.
  ScopedColors colors(/*enabled=*/true);
  EXPECT_EQ(HeaderColor("h"), "\x1b[1mh\x1b[0m");
  EXPECT_EQ(CommandColor("c"), "\x1b[33;1mc\x1b[0m");
  EXPECT_EQ(FailureColor("FAILED"), "\x1b[31;1mFAILED\x1b[0m");
  EXPECT_EQ(SuccessColor("OK"), "\x1b[32;1mOK\x1b[0m");
  EXPECT_EQ(PromptColor("p"), "\x1b[36;1mp\x1b[0m");
  EXPECT_EQ(TableContentHeaderColor("t"), "\x1b[36;1mt\x1b[0m");
  EXPECT_EQ(WarningColor("w"), "\x1b[35;1mw\x1b[0m");
}

TEST(ColorFunctions, ReturnTheTextUnchangedWhenColouringIsOff) {
  ScopedColors colors(/*enabled=*/false);
  // The list deduces one function pointer type, so a colour function added here must have the same
  // signature as the others.
  for (auto color : {HeaderColor, CommandColor, FailureColor, SuccessColor, PromptColor,
                     TableContentHeaderColor, WarningColor}) {
    // The percent sign shows that the text is not treated as a format.
    EXPECT_EQ(color("text 100%"), "text 100%");
  }
}

TEST(ScopedColors, RestoresTheSwitch) {
  // This call also fixes the switch if it was still undecided, so the object below saves a
  // definite value.
  bool before = ColorsDisabled();
  {
    // Passing the "disabled" value as "enabled" flips the switch whatever it was: with before
    // true, colouring is turned on and ColorsDisabled() gives false.
    ScopedColors colors(/*enabled=*/before);
    EXPECT_EQ(ColorsDisabled(), !before);
  }
  EXPECT_EQ(ColorsDisabled(), before);
}

}  // namespace
}  // namespace kit::terminal
