// SPDX-License-Identifier: Apache-2.0
// Tests of the visible escapes for control characters from outside.
#include "kit/terminal/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace kit::terminal {
namespace {

TEST(EscapeControls, WritesControlCharactersVisiblyAndKeepsEverythingElse) {
  const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"plain text, tabs\tand\nline breaks", "plain text, tabs\tand\nline breaks"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"\x1b[2J\x1b[8mhidden", "\\x1b[2J\\x1b[8mhidden"},
      {"cr\rnul" + std::string(1, '\0') + "del\x7f", "cr\\x0dnul\\x00del\\x7f"},
      {"csi \xC2\x9B"
       "31m, nel \xC2\x85",
       "csi \\u009b31m, nel \\u0085"},
      // Letters of UTF-8 stay; so do bytes that are not UTF-8, even the C1 range on its own.
      {"caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC", "caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC"},
      {"raw \x9B and \xC2", "raw \x9B and \xC2"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.want);
    EXPECT_EQ(HasControls(c.in), c.in != c.want);
  }
}

}  // namespace
}  // namespace kit::terminal
