// SPDX-License-Identifier: Apache-2.0
// The build's identity from the CI's variables and files, then from the git checkout.
#include "plugin/tfd/ci_detect.h"

#include <initializer_list>
#include <utility>

#include "base/os.h"

namespace tfd {
namespace {

// What one provider's variables give; a field is absent when a variable it needs is empty.
class ProviderReader {
 public:
  ProviderReader(CIProvider provider, const VariableLookup& lookup)
      : provider_(provider), lookup_(lookup) {}

  std::optional<std::string> Get(const char* name) const {
    std::optional<std::string> value = lookup_(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  }

  // The value of the first of `names` that is set.
  std::optional<FoundValue> First(std::initializer_list<const char*> names) const {
    for (const char* name : names) {
      if (std::optional<std::string> value = Get(name)) return From(std::move(*value), {name});
    }
    return std::nullopt;
  }

  // The texts of `names` joined by `joins` (one fewer), when every one of them is set.
  std::optional<FoundValue> Joined(std::initializer_list<const char*> names,
                                   std::initializer_list<const char*> joins) const {
    std::string value;
    auto join = joins.begin();
    bool first = true;
    for (const char* name : names) {
      std::optional<std::string> part = Get(name);
      if (!part) return std::nullopt;
      if (!first) value += *join++;
      first = false;
      value += *part;
    }
    return From(std::move(value), names);
  }

  FoundValue From(std::string value, std::initializer_list<const char*> names) const {
    std::string source;
    for (const char* name : names) {
      if (!source.empty()) source += ", ";
      source += name;
    }
    return FoundValue{std::move(value),
                      source + " (" + std::string(CIProviderName(provider_)) + ")"};
  }

  // A source that is not a variable: "the event file (GitHub Actions)".
  FoundValue FromFile(std::string value, std::string_view what) const {
    return FoundValue{std::move(value),
                      std::string(what) + " (" + std::string(CIProviderName(provider_)) + ")"};
  }

 private:
  CIProvider provider_;
  const VariableLookup& lookup_;
};

// A text that is a whole number, as GITHUB_RUN_ATTEMPT is.
std::optional<long> wholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isHexText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<std::string> readFile(const std::string& path) {
  base::Result<std::string> text = base::ReadRegularFile(path, kCISourceCap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void gitHub(const ProviderReader& ci, BuildIdentity& id) {
  const std::optional<std::string> event = ci.Get("GITHUB_EVENT_NAME");
  if (event == "pull_request" || event == "pull_request_target") {
    // GITHUB_SHA is the merge of the pull request into its base, a commit nobody pushed.
    if (std::optional<std::string> path = ci.Get("GITHUB_EVENT_PATH")) {
      std::optional<std::string> text = readFile(*path);
      std::optional<std::string> head =
          text ? JSONStringAt(*text, {"pull_request", "head", "sha"}) : std::nullopt;
      if (head && !head->empty()) id.Commit = ci.FromFile(std::move(*head), "the event file");
    }
  } else {
    id.Commit = ci.First({"GITHUB_SHA"});
  }
  id.Branch = ci.First({"GITHUB_HEAD_REF", "GITHUB_REF_NAME"});
  id.Repository = ci.Joined({"GITHUB_SERVER_URL", "GITHUB_REPOSITORY"}, {"/"});
  id.BuildNumber = ci.First({"GITHUB_RUN_NUMBER"});
  id.JobURL = ci.Joined({"GITHUB_SERVER_URL", "GITHUB_REPOSITORY", "GITHUB_RUN_ID"},
                        {"/", "/actions/runs/"});
  if (id.JobURL) {
    std::optional<std::string> attempt = ci.Get("GITHUB_RUN_ATTEMPT");
    std::optional<long> number = attempt ? wholeNumber(*attempt) : std::nullopt;
    if (number && *number > 1) {
      id.JobURL = ci.From(
          id.JobURL->Value + "/attempts/" + *attempt,
          {"GITHUB_SERVER_URL", "GITHUB_REPOSITORY", "GITHUB_RUN_ID", "GITHUB_RUN_ATTEMPT"});
    }
  }
}

void gitLab(const ProviderReader& ci, BuildIdentity& id) {
  id.Commit = ci.First({"CI_MERGE_REQUEST_SOURCE_BRANCH_SHA", "CI_COMMIT_SHA"});
  id.Branch = ci.First({"CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "CI_COMMIT_REF_NAME"});
  // Never CI_REPOSITORY_URL: it carries the job's token.
  id.Repository = ci.First({"CI_PROJECT_URL"});
  id.BuildNumber = ci.First({"CI_PIPELINE_IID"});
  id.JobURL = ci.First({"CI_JOB_URL"});
}

void jenkins(const ProviderReader& ci, BuildIdentity& id) {
  id.Commit = ci.First({"GIT_COMMIT"});
  id.Branch = ci.First({"CHANGE_BRANCH", "BRANCH_NAME"});
  if (!id.Branch) {
    if (std::optional<FoundValue> remote = ci.First({"GIT_BRANCH"})) {
      // The git plug-in names the remote-tracking branch.
      if (remote->Value.starts_with("origin/")) remote->Value.erase(0, 7);
      if (!remote->Value.empty()) id.Branch = std::move(remote);
    }
  }
  id.Repository = ci.First({"GIT_URL"});
  id.BuildNumber = ci.First({"BUILD_NUMBER"});
  id.JobURL = ci.First({"BUILD_URL"});
}

void azure(const ProviderReader& ci, BuildIdentity& id) {
  id.Commit = ci.First({"SYSTEM_PULLREQUEST_SOURCECOMMITID", "BUILD_SOURCEVERSION"});
  id.Branch = ci.First({"SYSTEM_PULLREQUEST_SOURCEBRANCH", "BUILD_SOURCEBRANCH"});
  id.Repository = ci.First({"BUILD_REPOSITORY_URI"});
  id.BuildNumber = ci.First({"BUILD_BUILDNUMBER"});
  id.JobURL = ci.Joined({"SYSTEM_TEAMFOUNDATIONSERVERURI", "SYSTEM_TEAMPROJECTID", "BUILD_BUILDID"},
                        {"", "/_build/results?buildId="});
}

void circleCI(const ProviderReader& ci, BuildIdentity& id) {
  id.Commit = ci.First({"CIRCLE_SHA1"});
  id.Branch = ci.First({"CIRCLE_BRANCH"});
  id.Repository = ci.First({"CIRCLE_REPOSITORY_URL"});
  id.BuildNumber = ci.First({"CIRCLE_BUILD_NUM"});
  id.JobURL = ci.First({"CIRCLE_BUILD_URL"});
}

void buildkite(const ProviderReader& ci, BuildIdentity& id) {
  id.Commit = ci.First({"BUILDKITE_COMMIT"});
  // A build started for "whatever the branch holds" names no commit.
  if (id.Commit && id.Commit->Value == "HEAD") id.Commit.reset();
  id.Branch = ci.First({"BUILDKITE_BRANCH"});
  id.Repository = ci.First({"BUILDKITE_REPO"});
  id.BuildNumber = ci.First({"BUILDKITE_BUILD_NUMBER"});
  id.JobURL = ci.Joined({"BUILDKITE_BUILD_URL", "BUILDKITE_JOB_ID"}, {"#"});
  if (!id.JobURL) id.JobURL = ci.First({"BUILDKITE_BUILD_URL"});
}

void bitbucket(const ProviderReader& ci, BuildIdentity& id, bool commit_wanted,
               const std::function<GitCheckout&()>& git) {
  id.Commit = ci.First({"BITBUCKET_COMMIT"});
  if (commit_wanted && id.Commit && id.Commit->Value.size() < 40 && isHexText(id.Commit->Value)) {
    // Some of its variables give the short form; the checkout knows the whole id.
    const GitCheckout& checkout = git();
    if (checkout.Commit && checkout.Commit->starts_with(id.Commit->Value)) {
      id.Commit = FoundValue{*checkout.Commit, "the git checkout"};
    }
  }
  id.Branch = ci.First({"BITBUCKET_BRANCH"});
  id.Repository = ci.First({"BITBUCKET_GIT_HTTP_ORIGIN"});
  id.BuildNumber = ci.First({"BITBUCKET_BUILD_NUMBER"});
  id.JobURL = ci.Joined({"BITBUCKET_GIT_HTTP_ORIGIN", "BITBUCKET_BUILD_NUMBER"},
                        {"/addon/pipelines/home#!/results/"});
}

void teamCity(const ProviderReader& ci, BuildIdentity& id) {
  id.Commit = ci.First({"BUILD_VCS_NUMBER"});
  if (std::optional<std::string> path = ci.Get("TEAMCITY_BUILD_PROPERTIES_FILE")) {
    std::optional<std::string> text = readFile(*path);
    std::optional<std::string> branch =
        text ? JavaPropertiesValue(*text, "teamcity.build.branch") : std::nullopt;
    if (branch && !branch->empty() && *branch != "<default>") {
      id.Branch = ci.FromFile(std::move(*branch), "the properties file");
    }
  }
  id.BuildNumber = ci.First({"BUILD_NUMBER"});
}

void tekton(const ProviderReader& ci, BuildIdentity& id) {
  id.Commit = ci.First({"TEKTON_COMMIT_SHA"});
  id.Branch = ci.First({"TEKTON_BRANCH"});
  id.Repository = ci.First({"TEKTON_REPO_URL"});
  id.BuildNumber = ci.First({"TEKTON_BUILD_NUMBER", "TEKTON_PIPELINE_RUN"});
  id.JobURL = ci.First({"TEKTON_JOB_URL"});
}

// Empty values count as absent, branches and URLs as records carry them.
void clean(std::optional<FoundValue>& value, bool branch, bool url) {
  if (!value) return;
  if (branch) value->Value = CleanBranch(std::move(value->Value));
  if (url) {
    if (std::optional<std::string> bare = WithoutCredentials(value->Value)) value->Value = *bare;
  }
  if (value->Value.empty()) value.reset();
}

}  // namespace

std::string CleanBranch(std::string branch) {
  constexpr std::string_view kHeads = "refs/heads/";
  if (branch.starts_with(kHeads)) branch.erase(0, kHeads.size());
  constexpr std::string_view kQueue = "gh-readonly-queue/";
  if (branch.starts_with(kQueue)) {
    size_t last = branch.rfind('/');
    if (last > kQueue.size()) branch = branch.substr(kQueue.size(), last - kQueue.size());
  }
  return branch;
}

BuildIdentity DetectBuildIdentity(const WantedIdentity& wanted, const VariableLookup& lookup,
                                  const CheckoutReader& checkout) {
  std::optional<GitCheckout> read;
  std::function<GitCheckout&()> git = [&]() -> GitCheckout& {
    if (!read) read = checkout();
    return *read;
  };
  BuildIdentity id;
  const CIProvider provider = DetectCIProvider(lookup);
  const ProviderReader ci(provider, lookup);
  switch (provider) {
    case CIProvider::kNone:
      break;
    case CIProvider::kGitHubActions:
      gitHub(ci, id);
      break;
    case CIProvider::kGitLabCI:
      gitLab(ci, id);
      break;
    case CIProvider::kJenkins:
      jenkins(ci, id);
      break;
    case CIProvider::kAzurePipelines:
      azure(ci, id);
      break;
    case CIProvider::kCircleCI:
      circleCI(ci, id);
      break;
    case CIProvider::kBuildkite:
      buildkite(ci, id);
      break;
    case CIProvider::kBitbucketPipelines:
      bitbucket(ci, id, wanted.Commit, git);
      break;
    case CIProvider::kTeamCity:
      teamCity(ci, id);
      break;
    case CIProvider::kTekton:
      tekton(ci, id);
      break;
  }
  clean(id.Commit, false, false);
  clean(id.Branch, true, false);
  clean(id.Repository, false, true);
  clean(id.BuildNumber, false, false);
  clean(id.JobURL, false, true);

  const bool from_checkout = (wanted.Commit && !id.Commit) || (wanted.Branch && !id.Branch) ||
                             (wanted.Repository && !id.Repository);
  if (from_checkout) {
    const GitCheckout& local = git();
    auto take = [](std::optional<FoundValue>& field, const std::optional<std::string>& value) {
      if (!field && value) field = FoundValue{*value, "the git checkout"};
    };
    take(id.Commit, local.Commit);
    take(id.Branch, local.Branch);
    take(id.Repository, local.RepositoryURL);
    clean(id.Commit, false, false);
    clean(id.Branch, true, false);
    clean(id.Repository, false, true);
  }
  if (!wanted.Commit) id.Commit.reset();
  if (!wanted.Branch) id.Branch.reset();
  if (!wanted.Repository) id.Repository.reset();
  if (!wanted.BuildNumber) id.BuildNumber.reset();
  if (!wanted.JobURL) id.JobURL.reset();
  return id;
}

}  // namespace tfd
