// SPDX-License-Identifier: Apache-2.0
#include "base/glob_recursive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace base {
namespace {

namespace fs = std::filesystem;

std::string joined(const Result<std::vector<std::string>>& paths) {
  if (!paths) return "error: " + paths.error().text();
  std::string out;
  for (const std::string& p : *paths) out += (out.empty() ? "" : " ") + p;
  return out;
}

TEST(GlobRecursive, AnyDepthInDepthFirstOrder) {
  testing_support::TempDir dir;
  for (const char* file : {"r/a/b/y.xml", "r/a/c.xml", "r/a/b/deep/er/z.xml", "r/top.xml",
                           "r/.hidden/h.xml", "r/a/notes.txt"}) {
    dir.Write(file, "<x/>");
  }
#ifndef _WIN32
  // A link back up would loop for ever if it were followed (Windows needs a privilege for one).
  fs::create_directory_symlink("..", dir.path() / "r" / "a" / "up");
#endif
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const struct {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"r/**/*.xml", "r/a/b/deep/er/z.xml r/a/b/y.xml r/a/c.xml r/top.xml"},
      {"r/**/**/*.xml", "r/a/b/deep/er/z.xml r/a/b/y.xml r/a/c.xml r/top.xml"},
      {"r/**/b/*.xml", "r/a/b/y.xml"},
      {"r/.hidden/**/*.xml", "r/.hidden/h.xml"},
      {"r/**", "r r/a r/a/b r/a/b/deep r/a/b/deep/er"},
      {"./r/a/**/y.xml", "r/a/b/y.xml"},
      {"nothere/**/*.xml", ""},
      {"r/**/[", "error: syntax error in pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(joined(GlobRecursive(c.pattern)), testing_support::NativeSeparators(c.want));
  }
  const std::string root = dir.path().string();
  EXPECT_EQ(joined(GlobRecursive(root + "/r/**/c.xml")),
            testing_support::NativeSeparators(root + "/r/a/c.xml"));
#ifdef _WIN32
  // Either separator splits a pattern; what comes back uses the platform's.
  EXPECT_EQ(joined(GlobRecursive("r\\**/b\\*.xml")), "r\\a\\b\\y.xml");
  EXPECT_EQ(joined(GlobRecursive(root + "\\r\\**\\c.xml")), root + "\\r\\a\\c.xml");
#endif
  fs::current_path(previous);
}

TEST(GlobRecursive, ManyAnyDepthElementsCostWhatTheTreeHolds) {
  // 25 folders in a chain: split among eight "**", a depth of 25 can be had in millions of ways,
  // each a walk of its own unless a folder reached again for the same element is left alone.
  testing_support::TempDir dir;
  std::string deep = "t";
  for (int i = 0; i < 25; ++i) {
    deep += "/d";
    if (i == 11) dir.Write(deep + "/m.xml", "<x/>");
  }
  dir.Write(deep + "/z.xml", "<x/>");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  std::string middle = "t";
  for (int i = 0; i < 12; ++i) middle += "/d";
  // Depth first: a folder's "d" comes before its "m.xml".
  const std::string want = deep + "/z.xml " + middle + "/m.xml";
  const struct {
    std::string pattern;
    size_t elements;  // after a run of "**" counts as one
  } cases[] = {
      {"t/**/**/**/**/**/**/**/**/*.xml", 3},
      {"t/**/d/**/d/**/d/**/d/**/d/**/d/**/d/**/*.xml", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    size_t visits = 0;
    EXPECT_EQ(joined(GlobRecursive(c.pattern, &visits)), testing_support::NativeSeparators(want));
    // At most once per entry of the tree (26 folders, 2 files, and the start) and element.
    EXPECT_LE(visits, 29 * (c.elements + 1));
  }
  fs::current_path(previous);
}

TEST(GlobRecursive, TellsWhichPatternsNeedIt) {
  EXPECT_TRUE(HasRecursiveElement("a/**/b"));
  EXPECT_TRUE(HasRecursiveElement("**"));
  // Two stars inside a longer element do not count: the element must be exactly "**".
  EXPECT_FALSE(HasRecursiveElement("a/**b/c"));
  EXPECT_FALSE(HasRecursiveElement("a/*/b"));
}

}  // namespace
}  // namespace base
