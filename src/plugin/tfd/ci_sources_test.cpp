// SPDX-License-Identifier: Apache-2.0
#include "plugin/tfd/ci_sources.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plugin/tfd/ci_detect.h"

namespace tfd {
namespace {

// Feeds literal text to the functions that read CI inputs (a Java properties file, a Git config, a
// HEAD file, branch names, JSON) and compares what they return. The tests share no state, so they
// can run in any order. In the tables std::nullopt means that nothing may be found, which is not
// the same as finding an empty text, and the input is printed when a row fails.
TEST(JavaPropertiesValue, DecodesAsJavaDoes) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"teamcity.build.branch=main\n", "main"},
      {"teamcity.build.branch = main", "main"},
      {"teamcity.build.branch:main", "main"},
      {"teamcity.build.branch main", "main"},
      {"  teamcity.build.branch=a\\:b\\=c\\\\d\\u00e9\n", "a:b=c\\d\xC3\xA9"},
      {"teamcity.build.branch=feat\\\n    ure\r\n", "feature"},
      {"teamcity.build.branch=\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"teamcity.build.branch=\\ud83dx", "\xEF\xBF\xBDx"},
      {"teamcity.build.branch=a\\u12", "a12"},
      {"# teamcity.build.branch=no\n! teamcity.build.branch=no", std::nullopt},
      {"teamcity\\.build.branch=escaped key\n", "escaped key"},
      {"teamcity.build.branch=first\nteamcity.build.branch=last", "last"},
      {"teamcity.build.branch.x=other", std::nullopt},
      {"teamcity.build.branch=ends with a backslash\\", "ends with a backslash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JavaPropertiesValue(c.text, "teamcity.build.branch"), c.want) << c.text;
  }
}

TEST(GitOriginURL, ReadsTheConfigAsGitDoes) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Section and key names match in any case, but the quoted "Origin" is not "origin". An unknown
  // escape or an open quote gives no value at all, and of two url lines the first counts.
  const Case cases[] = {
      {"[remote \"origin\"]\n\turl = https://h/a.git\n", "https://h/a.git"},
      {"[Remote \"origin\"]\n\tURL=https://h/a.git ; note\n", "https://h/a.git"},
      {"[remote \"Origin\"]\n\turl = https://h/a.git\n", std::nullopt},
      {"[remote.origin]\nurl = old\n", "old"},
      {"[remote \"origin\"]\n\turl = \"a # b\" # c\n", "a # b"},
      {"[remote \"origin\"]\n\turl = a\\\nb\n", "ab"},
      {"[remote \"origin\"]\n\turl = a\\qb\n", std::nullopt},
      {"[remote \"origin\"]\n\turl = \"open\n", std::nullopt},
      {"[remote \"upstream\"]\n\turl = u\n[remote \"origin\"] url = o\n", "o"},
      {"[remote \"origin\"]\n\tfetch = f\n\turl = one\n\turl = two\n", "one"},
      {"[core]\n\tbare\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GitOriginURL(c.text), c.want) << c.text;
}

TEST(ParseGitHead, NamesOnlyRefsThatStayInTheRepository) {
  const std::string sha = "fedcba9876543210fedcba9876543210fedcba98";
  struct Case {
    std::string text;
    std::optional<std::string> ref;
    std::optional<std::string> commit;
  };
  // A refused line leaves both fields empty, so it cannot pass for a commit. The 12-digit prefix
  // is refused as well: a commit needs the full 40 digits.
  const Case cases[] = {
      {"ref: refs/heads/main\n", "refs/heads/main", std::nullopt},
      {"ref:refs/heads/a/b", "refs/heads/a/b", std::nullopt},
      {sha + "\n", std::nullopt, sha},
      {sha.substr(0, 12), std::nullopt, std::nullopt},
      {"ref: refs/heads/../../../etc/passwd", std::nullopt, std::nullopt},
      {"ref: /etc/passwd", std::nullopt, std::nullopt},
      {"ref: refs/heads/.hidden", std::nullopt, std::nullopt},
      {"ref: refs/heads/a\\b", std::nullopt, std::nullopt},
      {"ref: refs/heads/C:x", std::nullopt, std::nullopt},
      {"ref: refs//heads", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    GitHead head = ParseGitHead(c.text);
    EXPECT_EQ(head.SymbolicRef, c.ref) << c.text;
    EXPECT_EQ(head.Commit, c.commit) << c.text;
  }
}

TEST(CleanBranch, AsRecordsCarryIt) {
  EXPECT_EQ(CleanBranch("refs/heads/main"), "main");
  EXPECT_EQ(CleanBranch("gh-readonly-queue/main/pr-5-abc"), "main");
  // The target branch may hold slashes itself, so just the queue prefix and the last segment go.
  // Without a segment after the target, as in the next check, the name stays whole.
  EXPECT_EQ(CleanBranch("gh-readonly-queue/release/1.x/pr-5-abc"), "release/1.x");
  EXPECT_EQ(CleanBranch("gh-readonly-queue/odd"), "gh-readonly-queue/odd");
  EXPECT_EQ(CleanBranch("feature/refs/heads/x"), "feature/refs/heads/x");
}

TEST(JSONStringAt, FollowsObjectKeysOnly) {
  EXPECT_EQ(JSONStringAt(R"({"a":{"b":"c"}})", {"a", "b"}), "c");
  EXPECT_EQ(JSONStringAt(R"({"a":{"b":1}})", {"a", "b"}), std::nullopt);
  // An array on the path ends the search, even when it holds the wanted text.
  EXPECT_EQ(JSONStringAt(R"({"a":["b"]})", {"a", "b"}), std::nullopt);
  EXPECT_EQ(JSONStringAt(R"({"a":)", {"a"}), std::nullopt);
}

}  // namespace
}  // namespace tfd
