// SPDX-License-Identifier: Apache-2.0
// Tests of the home and configuration directory rules.
#include "kit/configuration/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/os.h"
#include "tests/support/test_support.h"

namespace kit::configuration {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// Runs the path functions against a real temp folder and a controlled process environment. Each
// case first creates its files, then sets the variables through HomeEnvironment, and only then
// calls the functions, because they read both disk and environment anew on each call. The paths
// built on ConfigDir() are compared with the same expected folder, so one table covers the chain
// from variable to file name. This list has to name each variable the rules read: one left out
// would let the value of the machine running the tests decide the result.
constexpr const char* kHomeVariables[] = {"NIMBRA_HOME", "CIRRANE_HOME", "NIMBRA_CONFIG_HOME",
                                          "HOMEDRIVE",   "HOMEPATH",     "USERPROFILE",
                                          "HOME"};

// Sets exactly the given variables (relative values are taken under the temp folder); every
// other home variable is unset.
class HomeEnvironment {
 public:
  HomeEnvironment(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& set) {
    for (const char* name : kHomeVariables) {
      std::optional<std::string> value;
      for (const auto& [n, v] : set) {
        // An empty value stays empty, so a case can tell "set but empty" from "unset". A value
        // with a leading slash is also kept as given: HOMEDRIVE "d" becomes "<temp>/d", and
        // HOMEPATH "/p" can then be appended to give "<temp>/d/p".
        if (n == name) value = v.empty() || v[0] == '/' ? v : (dir.path() / v).string();
      }
      envs_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }

 private:
  // Kept as members so the settings outlast the constructor's loop and hold for the calls that
  // follow.
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

TEST(ConfigDir, FollowsTheDirectoryRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> existing;  // folders (or "f:" files) under the temp folder
    std::string want;                   // relative to the temp folder
  };
  const Case kCases[] = {
      {"nothing exists: .cirrane", {{"HOME", "h"}}, {}, "h/.cirrane"},
      {".nimbra wins over .cirrane", {{"HOME", "h"}}, {"h/.nimbra", "h/.cirrane"}, "h/.nimbra"},
      {".nimbra as a file counts", {{"HOME", "h"}}, {"f:h/.nimbra"}, "h/.nimbra"},
      {"NIMBRA_CONFIG_HOME unchanged, even when missing",
       {{"NIMBRA_CONFIG_HOME", "custom"}, {"NIMBRA_HOME", "n"}},
       {"n/.nimbra"},
       "custom"},
      {"NIMBRA_HOME wins over HOME", {{"NIMBRA_HOME", "n"}, {"HOME", "h"}}, {}, "n/.cirrane"},
      {"empty NIMBRA_HOME lets CIRRANE_HOME decide",
       {{"NIMBRA_HOME", ""}, {"CIRRANE_HOME", "c"}, {"HOME", "h"}},
       {},
       "c/.cirrane"},
      {"HOMEDRIVE alone", {{"HOMEDRIVE", "d"}, {"HOME", "h"}}, {}, "d/.cirrane"},
      {"HOMEDRIVE then HOMEPATH",
       {{"HOMEDRIVE", "d"}, {"HOMEPATH", "/p"}, {"USERPROFILE", "u"}},
       {},
       "d/p/.cirrane"},
      {"USERPROFILE before HOME", {{"USERPROFILE", "u"}, {"HOME", "h"}}, {}, "u/.cirrane"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& existing : c.existing) {
      if (existing.starts_with("f:")) {
        dir.Write(existing.substr(2), "x");
      } else {
        std::filesystem::create_directories(dir.path() / existing);
      }
    }
    HomeEnvironment env(dir, c.env);
    using testing_support::NativeSeparators;
    // JoinPath() returns the platform's separators, so the expected text is converted before the
    // comparison.
    std::string want = NativeSeparators((dir.path() / c.want).string());
    EXPECT_EQ(ConfigDir(), want);
    EXPECT_EQ(ConfigFilePath(), want + NativeSeparators("/config.json"));
    EXPECT_EQ(CFConfigFilePath(), want + NativeSeparators("/.cf/config.json"));
    EXPECT_EQ(PluginDir("tfd"), want + NativeSeparators("/plugins/tfd"));
    // The choice creates nothing.
    if (c.existing.empty()) {
      EXPECT_FALSE(FileExists(want));
    }
  }
}

TEST(UserHomeDir, FallsBackToThePasswordDatabase) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no user database";
#endif
  TempDir dir;
  HomeEnvironment env(dir, {});
  const std::string home = base::UserHomeFromPasswordDatabase();
  // Without this check an account lacking a home entry would compare "" with "" and prove nothing.
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(UserHomeDir(), home);
}

TEST(JoinPath, CleansTheResult) {
  using testing_support::NativeSeparators;
  // The joined text normalises to "/a/b/d/", and the loop after it strips the last separator.
  EXPECT_EQ(JoinPath({"/a//b/", "./c/../d/"}), NativeSeparators("/a/b/d"));
  EXPECT_EQ(JoinPath({"", ".cirrane"}), ".cirrane");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"/", "config.json"}), NativeSeparators("/config.json"));
#ifdef _WIN32
  // Either separator comes in; the platform's goes out, after the drive.
  EXPECT_EQ(JoinPath({"C:\\Users/u/", ".nimbra/plugins"}), "C:\\Users\\u\\.nimbra\\plugins");
  // A bare drive means that drive's current folder, so no separator may be added: "C:\.cirrane"
  // would be a different place.
  EXPECT_EQ(JoinPath({"C:", ".cirrane"}), "C:.cirrane");
#endif
}

TEST(FileExists, IsFalseForMissingPathsAndDanglingLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
  TempDir dir;
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "link");
  EXPECT_TRUE(FileExists(dir.path().string()));
  EXPECT_FALSE(FileExists((dir.path() / "missing").string()));
  // The link itself is there, but the status lookup follows it to a target that was never created.
  EXPECT_FALSE(FileExists((dir.path() / "link").string()));
}

}  // namespace
}  // namespace kit::configuration
