// SPDX-License-Identifier: Apache-2.0
// Tests of the URL helpers of service calls.
#include "plugin/tfd/service_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace tfd {
namespace {

using testing_support::ScopedEnv;

// Runs ServiceBaseURL under different values of TALLYFOLD_CLUSTER_URL, and
// EscapeServicePathSegment on names that could alter a path. Both tests are tables whose rows are
// traced by name, so a failure points to its case.
TEST(ServiceBaseURL, WritesTheBaseBackOrUsesTheClusterURL) {
  struct Case {
    const char* name;
    // nullopt leaves the variable unset, while "" sets it to an empty text; both must lead to the
    // context's base.
    std::optional<std::string> cluster;
    std::string base;
    std::string want;  // "" when an error is expected
  };
  // The context's base is parsed before the variable is read, so a bad one fails even when the
  // cluster URL would replace it. The cluster URL is joined as plain text: its trailing slash plus
  // "/kelm" gives "//kelm".
  const Case cases[] = {
      {"plain base", std::nullopt, "https://kelm.example.com", "https://kelm.example.com"},
      {"trailing slash kept", std::nullopt, "https://kelm.example.com/",
       "https://kelm.example.com/"},
      {"canonical form", std::nullopt, "HTTPS://Kelm.Example.com/a b",
       "https://Kelm.Example.com/a%20b"},
      {"cluster replaces the base", "https://cluster.test", "https://kelm.example.com",
       "https://cluster.test/kelm"},
      {"cluster used unchanged", "https://cluster.test/", "https://kelm.example.com",
       "https://cluster.test//kelm"},
      {"empty cluster counts as unset", "", "https://kelm.example.com", "https://kelm.example.com"},
      {"bad base fails", std::nullopt, "://x", ""},
      {"bad base fails even with a cluster", "https://cluster.test", "://x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv cluster("TALLYFOLD_CLUSTER_URL", c.cluster);
    base::Result<std::string> got = ServiceBaseURL(c.base, kKelmSegment);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "parse \"://x\": missing protocol scheme");
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(EscapeServicePathSegment, EscapesLikeASegmentAndNeverClimbs) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Only the exact names "." and ".." get their dots escaped; "..." and ".hidden" have no special
  // meaning in a path and pass unchanged. The slash in "a/b" becomes "%2F", which keeps the name
  // one segment.
  const Case cases[] = {
      {"my-app", "my-app"},   {"a/b", "a%2Fb"}, {"release candidate", "release%20candidate"},
      {".", "%2E"},           {"..", "%2E%2E"}, {"...", "..."},
      {".hidden", ".hidden"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeServicePathSegment(c.name), c.want);
  }
}

}  // namespace
}  // namespace tfd
