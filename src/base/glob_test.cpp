// SPDX-License-Identifier: Apache-2.0
// Tests of file-name pattern matching and expansion.
#include "base/glob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace base {
namespace {

// Table-driven checks of matching, path cleaning and expansion. The matching and cleaning cases
// are pure string work and pass the path style explicitly, so both styles run on any platform. The
// expansion cases need real files: the fixture builds a small tree before each test, and a result
// is flattened to one string for comparison. Relative patterns depend on the working folder, which
// is shared by the whole process, so those tests switch it through a guard object that switches it
// back before the fixture's tree is destroyed.
enum class Want { kMatch, kNoMatch, kError };

struct MatchCase {
  const char* pattern;
  const char* name;
  Want want;
};

// The error text is checked here too, so a table row only needs to say kError. A wrong text is
// recorded as a failure without stopping the remaining rows.
Want outcome(const Result<bool>& r) {
  if (!r) {
    EXPECT_EQ(r.error().text(), "syntax error in pattern");
    return Want::kError;
  }
  return *r ? Want::kMatch : Want::kNoMatch;
}

TEST(Match, FollowsThePatternRules) {
  // The malformed rows pin down how far a pattern is read. "a[" against "b" is one chunk, read to
  // its end after the mismatch, so it is an error. "x*[" is two chunks: against "abc" the chunk
  // "x" fails and "[" is not looked at, while "xbc" gets past "x" and reaches the error.
  const MatchCase kCases[] = {
      {"*.json", "a.json", Want::kMatch},
      {"*.json", ".hidden.json", Want::kMatch},
      {"*", "a/b", Want::kNoMatch},
      {"*", "", Want::kMatch},
      {"a*/b", "abc/b", Want::kMatch},
      {"a*b", "a/b", Want::kNoMatch},
      {"?", "\xC3\xA9", Want::kMatch},
      {"??", "\xC3\xA9", Want::kNoMatch},
      {"?", "/", Want::kNoMatch},
      {"[a-c]x", "bx", Want::kMatch},
      {"[^a-c]x", "bx", Want::kNoMatch},
      {"[^a-c]x", "dx", Want::kMatch},
      {"[!a]x", "!x", Want::kMatch},
      {"[!a]x", "bx", Want::kNoMatch},
      {"[^a]", "/", Want::kNoMatch},
      {"[\xC3\xA0-\xC3\xAA]", "\xC3\xA9", Want::kMatch},
      {"[\\]]", "]", Want::kMatch},
      {"[\\-]", "-", Want::kMatch},
      {"\\*", "*", Want::kMatch},
      {"\\*", "a", Want::kNoMatch},
      {"*.JSON", "a.json", Want::kNoMatch},
      {"[z-a]", "m", Want::kNoMatch},
      {"[]a]", "a", Want::kError},
      {"[-a]", "a", Want::kError},
      {"[a-]", "a", Want::kError},
      {"[a-c-e]", "a", Want::kError},
      {"[]", "a", Want::kError},
      {"[^]", "a", Want::kError},
      {"[abc", "a", Want::kError},
      {"a[", "b", Want::kError},
      {"a\\", "a", Want::kError},
      {"x*[", "abc", Want::kNoMatch},
      {"x*[", "xbc", Want::kError},
      {"a*b*c", "axxbyyc", Want::kMatch},
      {"a*b*c", "axxbyy", Want::kNoMatch},
      {"*c", "abcbc", Want::kMatch},
      {"**", "abc", Want::kMatch},
      {"a?c", "abc", Want::kMatch},
      {"a?c", "ac", Want::kNoMatch},
      {"", "", Want::kMatch},
      {"", "a", Want::kNoMatch},
  };
  for (const MatchCase& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(outcome(Match(c.pattern, c.name, PathStyle::kPosix)), c.want);
  }
}

TEST(Match, BackslashSeparatesAndEscapesNothingOnWindows) {
  // In "[\]" the backslash is a plain member of the set, so the "]" closes it and the pattern is
  // well formed. It still does not match, because a set refuses the separator whatever it lists.
  const MatchCase kCases[] = {
      {"*", "a\\b", Want::kNoMatch}, {"a\\*", "a\\b", Want::kMatch}, {"a\\", "a\\", Want::kMatch},
      {"?", "\\", Want::kNoMatch},   {"[\\]", "\\", Want::kNoMatch},
  };
  for (const MatchCase& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(outcome(Match(c.pattern, c.name, PathStyle::kWindows)), c.want);
  }
}

TEST(CleanPath, ShortensLexically) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"", "."},        {"./x", "x"},           {"a//b", "a/b"}, {"a/../b", "b"}, {"/../a", "/a"},
      {"../a", "../a"}, {"a/b/../../..", ".."}, {"/", "/"},      {"res/", "res"}, {"./", "."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in, PathStyle::kPosix), c.want);
  }
  // "a/../c:" shrinks to "c:", which would read as a drive, so ".\" goes in front. "\a\..\c:"
  // needs no such prefix because its leading separator already keeps it from reading as one.
  const struct {
    const char* in;
    const char* want;
  } kWindowsCases[] = {
      {"C:/a\\..\\b", "C:\\b"},  {"c:", "c:."},       {"a/../c:", ".\\c:"},
      {"a/../c:/x", ".\\c:\\x"}, {"./c:x", ".\\c:x"}, {"\\a\\..\\c:", "\\c:"},
  };
  for (const auto& c : kWindowsCases) {
    SCOPED_TRACE(c.in);
    const std::string once = CleanPath(c.in, PathStyle::kWindows);
    EXPECT_EQ(once, c.want);
    EXPECT_EQ(CleanPath(once, PathStyle::kWindows), once);  // a second cleaning changes nothing
  }
}

// Runs the test inside a folder and returns to the old working folder afterwards.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir)
      : old_(std::filesystem::current_path()) {
    // The old folder is saved in the initializer list, before this call replaces it.
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDir() {
    // The error_code overload keeps a failed switch from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  // A copy would switch the folder back a second time, at the end of its own lifetime.
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path old_;
};

class GlobTest : public ::testing::Test {
 protected:
  // The names cover the byte order that results must follow: "." sorts before digits, then
  // capitals, "_", small letters and the bytes of non-ASCII characters. "10.json" precedes
  // "9.json" because names are compared as text, not as numbers.
  void SetUp() override {
    for (const char* name : {".h.json", "10.json", "9.json", "B.json", "Z.json", "_x.json",
                             "a b.json", "a.json", "b.json", "\xC3\xA9.json", "sub/c.json"}) {
      dir_.Write(std::string("res/") + name, "{}");
    }
    dir_.Write("A-dir/y.xml", "<a/>");
    dir_.Write("b-dir/z.xml", "<a/>");
#ifndef _WIN32
    // The target does not exist, so the link can be named literally but not entered as a folder.
    std::filesystem::create_symlink("nowhere", dir_.path() / "dangling");
#endif
  }

  testing_support::TempDir dir_;
};

// The "error: " prefix keeps a failed expansion distinct from one that found nothing, which gives
// an empty string.
std::string joined(const Result<std::vector<std::string>>& r) {
  if (!r) return "error: " + r.error().text();
  std::string out;
  for (const std::string& path : *r) {
    if (!out.empty()) out += ' ';
    out += path;
  }
  return out;
}

TEST_F(GlobTest, ExpandsElementByElement) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX patterns (a backslash escapes); Windows has its own case";
#endif
  ScopedWorkingDir cwd(dir_.path());
  const std::string all_json =
      "res/.h.json res/10.json res/9.json res/B.json res/Z.json res/_x.json res/a b.json "
      "res/a.json res/b.json res/\xC3\xA9.json";
  const struct {
    const char* pattern;
    std::string want;
  } kCases[] = {
      {"res/*.json", all_json},
      {"./res/*.json", all_json},
      {"res//*.json", all_json},
      {"res/../res/a*.json", "res/a b.json res/a.json"},
      {"*/*.xml", "A-dir/y.xml b-dir/z.xml"},
      {"*/[^A]*/*.json", "res/sub/c.json"},
      {"res/?.json", "res/9.json res/B.json res/Z.json res/a.json res/b.json res/\xC3\xA9.json"},
      {"res", "res"},
      {"res/", "res/"},
      {"./res", "./res"},
      {"dangling", "dangling"},
      {"res/nothere", ""},
      {"nodir/*", ""},
      {"res/a.json/*", ""},
      {"dangling/*", ""},
      {"[", "error: syntax error in pattern"},
      {"res/[", "error: syntax error in pattern"},
      {"nodir/[", "error: syntax error in pattern"},
      {"res/\\a.json", "res/a.json"},
      {"x*[", ""},
      {"r*[", "error: syntax error in pattern"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(joined(Glob(c.pattern)), c.want);
  }
}

TEST_F(GlobTest, DeepPatternsNeedNoStackOrPrefixCopies) {
  ScopedWorkingDir cwd(dir_.path());
  std::string deep;
  // The tree runs out after three levels ("res/sub/c.json"), so the fourth "*" finds nothing and
  // expansion stops there, though the pattern is still split into all its elements first.
  for (int i = 0; i < 100000; ++i) deep += "*/";
  EXPECT_EQ(joined(Glob(deep)), "");
  EXPECT_EQ(joined(Glob(deep + "*.json")), "");
  EXPECT_EQ(joined(Glob("res/" + deep.substr(0, 2000) + "*.json")), "");
  EXPECT_EQ(joined(Glob("*/*/*.json")), testing_support::NativeSeparators("res/sub/c.json"));
}

TEST_F(GlobTest, ExpandsWithEitherSeparatorOnWindows) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows only";
#endif
  // Results built by matching come back with "\" whichever separator the pattern used, because
  // each joined path is cleaned.
  ScopedWorkingDir cwd(dir_.path());
  const struct {
    const char* pattern;
    std::string want;
  } kCases[] = {
      // File names ignore letter case here: "b.json" is "B.json".
      {"res\\?.json", "res\\9.json res\\B.json res\\Z.json res\\a.json res\\\xC3\xA9.json"},
      {"res/?.json", "res\\9.json res\\B.json res\\Z.json res\\a.json res\\\xC3\xA9.json"},
      {"*\\*.xml", "A-dir\\y.xml b-dir\\z.xml"},
      {"*/[^A]*\\*.json", "res\\sub\\c.json"},
      {".\\res\\..\\res/a*.json", "res\\a b.json res\\a.json"},
      {"res\\a.json", "res\\a.json"},
      {"res/nothere", ""},
      {"res\\[", "error: syntax error in pattern"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(joined(Glob(c.pattern)), c.want);
  }
}

TEST_F(GlobTest, AbsolutePatternsKeepTheirRoot) {
  // The temporary folder's own path becomes part of the pattern, so it is taken literally only
  // while it holds no meta characters.
  const std::string base = dir_.path().string();
  EXPECT_EQ(joined(Glob(base + "/*-dir/*.xml")),
            testing_support::NativeSeparators(base + "/A-dir/y.xml " + base + "/b-dir/z.xml"));
}

TEST_F(GlobTest, UnreadableDirectoryContributesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "folder modes are POSIX only";
#else
  // The superuser bypasses folder modes, so the locked folder would be listed and the expectations
  // below would fail.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
#endif
  // The file has to be written before the permissions are removed, since nothing can be created in
  // the folder afterwards.
  dir_.Write("locked/x.json", "{}");
  std::filesystem::permissions(dir_.path() / "locked", std::filesystem::perms::none);
  ScopedWorkingDir cwd(dir_.path());
  // The folder itself can still be recognised as one; opening it for listing fails, and that
  // counts as no entries rather than an error.
  EXPECT_EQ(joined(Glob("locked/*")), "");
  EXPECT_EQ(joined(Glob("locked/x.json")), "");  // not even its entries can be looked at
}

}  // namespace
}  // namespace base
