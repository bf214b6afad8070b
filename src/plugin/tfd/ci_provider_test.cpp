// SPDX-License-Identifier: Apache-2.0
#include "plugin/tfd/ci_provider.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tfd {
namespace {

// Detection is checked against small in-memory environments, so the variables of the machine
// running the tests play no part. Each row of the table gives an environment, the provider
// expected and its display name; the loop wraps the environment in a lookup, detects, and then
// feeds the detected provider to CIProviderName, covering both functions in one pass.
VariableLookup lookupIn(const std::map<std::string, std::string>& env) {
  // The map is captured by copy, so the returned lookup stays valid after the caller's map is
  // gone. An absent name gives nullopt and a present empty one gives "", which the rows with empty
  // markers depend on.
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(CIProvider, NamedByItsMarkerVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    CIProvider want;
    const char* name;
  };
  const Case cases[] = {
      {{}, CIProvider::kNone, ""},
      {{{"GITHUB_ACTIONS", "true"}}, CIProvider::kGitHubActions, "GitHub Actions"},
      {{{"GITHUB_ACTIONS", "1"}}, CIProvider::kNone, ""},
      {{{"GITLAB_CI", "true"}}, CIProvider::kGitLabCI, "GitLab CI"},
      {{{"JENKINS_URL", "https://ci.example/"}, {"EXECUTOR_NUMBER", "0"}},
       CIProvider::kJenkins,
       "Jenkins"},
      {{{"JENKINS_URL", "https://ci.example/"}}, CIProvider::kNone, ""},
      {{{"JENKINS_URL", "https://ci.example/"}, {"EXECUTOR_NUMBER", ""}}, CIProvider::kNone, ""},
      {{{"TF_BUILD", "True"}}, CIProvider::kAzurePipelines, "Azure Pipelines"},
      {{{"TF_BUILD", "TRUE"}}, CIProvider::kAzurePipelines, "Azure Pipelines"},
      {{{"TF_BUILD", "yes"}}, CIProvider::kNone, ""},
      {{{"CIRCLECI", "true"}}, CIProvider::kCircleCI, "CircleCI"},
      {{{"BUILDKITE", "true"}}, CIProvider::kBuildkite, "Buildkite"},
      {{{"BITBUCKET_BUILD_NUMBER", "17"}}, CIProvider::kBitbucketPipelines, "Bitbucket Pipelines"},
      {{{"BITBUCKET_BUILD_NUMBER", ""}}, CIProvider::kNone, ""},
      {{{"TEAMCITY_VERSION", "2024.03"}}, CIProvider::kTeamCity, "TeamCity"},
      {{{"TEKTON_PIPELINE_RUN", "build-7x2k"}}, CIProvider::kTekton, "Tekton"},
      // A job of one CI that starts tools configured for another keeps the first marker found.
      {{{"GITLAB_CI", "true"}, {"TEAMCITY_VERSION", "2024.03"}},
       CIProvider::kGitLabCI,
       "GitLab CI"},
  };
  for (const Case& c : cases) {
    CIProvider got = DetectCIProvider(lookupIn(c.env));
    EXPECT_EQ(got, c.want) << c.name;
    // The left side is a string_view, so this compares characters and not pointers.
    EXPECT_EQ(CIProviderName(got), c.name);
  }
}

}  // namespace
}  // namespace tfd
