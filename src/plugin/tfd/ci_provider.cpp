// SPDX-License-Identifier: Apache-2.0
// Which CI service runs the job, from its marker variables.
#include "plugin/tfd/ci_provider.h"

#include <optional>
#include <string>

#include "base/os.h"

namespace tfd {
namespace {

// Marker variables are tried in a fixed order and the first match returns, so that order settles
// which CI is reported when a job carries several markers. The three helpers differ in strictness:
// any non-empty value, one exact value, or one value regardless of ASCII case; an absent variable
// fails all of them. Variables are read through the lookup passed in, and the overload without
// arguments merely binds it to the process environment.
bool isSet(const VariableLookup& lookup, const char* name) {
  std::optional<std::string> value = lookup(name);
  return value && !value->empty();
}

bool equals(const VariableLookup& lookup, const char* name, std::string_view want) {
  std::optional<std::string> value = lookup(name);
  return value && *value == want;
}

bool equalsIgnoringCase(const VariableLookup& lookup, const char* name, std::string_view want) {
  std::optional<std::string> value = lookup(name);
  // Equal sizes let the loop index both strings with one counter; "yes" is refused here against
  // "true".
  if (!value || value->size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char w = want[i];
    if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
    if (c != w) return false;
  }
  return true;
}

}  // namespace

CIProvider DetectCIProvider(const VariableLookup& lookup) {
  // The value has to be exactly "true": GITHUB_ACTIONS=1 falls through to the later markers.
  if (equals(lookup, "GITHUB_ACTIONS", "true")) return CIProvider::kGitHubActions;
  if (equals(lookup, "GITLAB_CI", "true")) return CIProvider::kGitLabCI;
  // JENKINS_URL alone is also set by tools that merely talk to a Jenkins; an executor number
  // is given only to a running build.
  if (isSet(lookup, "JENKINS_URL") && isSet(lookup, "EXECUTOR_NUMBER")) {
    return CIProvider::kJenkins;
  }
  // Azure Pipelines writes this value as "True", so an exact comparison with "true" would miss it.
  if (equalsIgnoringCase(lookup, "TF_BUILD", "true")) return CIProvider::kAzurePipelines;
  if (equals(lookup, "CIRCLECI", "true")) return CIProvider::kCircleCI;
  if (equals(lookup, "BUILDKITE", "true")) return CIProvider::kBuildkite;
  // From here on the markers carry a number, version or run name that varies, so being non-empty
  // is the whole test.
  if (isSet(lookup, "BITBUCKET_BUILD_NUMBER")) return CIProvider::kBitbucketPipelines;
  if (isSet(lookup, "TEAMCITY_VERSION")) return CIProvider::kTeamCity;
  if (isSet(lookup, "TEKTON_PIPELINE_RUN")) return CIProvider::kTekton;
  return CIProvider::kNone;
}

CIProvider DetectCIProvider() {
  return DetectCIProvider([](const char* name) { return base::GetEnv(name); });
}

std::string_view CIProviderName(CIProvider provider) {
  switch (provider) {
    case CIProvider::kNone:
      return "";
    case CIProvider::kGitHubActions:
      return "GitHub Actions";
    case CIProvider::kGitLabCI:
      return "GitLab CI";
    case CIProvider::kJenkins:
      return "Jenkins";
    case CIProvider::kAzurePipelines:
      return "Azure Pipelines";
    case CIProvider::kCircleCI:
      return "CircleCI";
    case CIProvider::kBuildkite:
      return "Buildkite";
    case CIProvider::kBitbucketPipelines:
      return "Bitbucket Pipelines";
    case CIProvider::kTeamCity:
      return "TeamCity";
    case CIProvider::kTekton:
      return "Tekton";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of a non-void function.
  return "";
}

}  // namespace tfd
