// SPDX-License-Identifier: Apache-2.0
// End to end: TFD_CI_DETECT fills the build's identity from the CI's variables and the git
// checkout, TFD_PROFILE=ci switches the pipeline settings on at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace json = base::json;

constexpr char kSHA[] = "0123456789abcdef0123456789abcdef01234567";
constexpr char kHeadSHA[] = "89abcdef0123456789abcdef0123456789abcdef";
constexpr char kGitSHA[] = "fedcba9876543210fedcba9876543210fedcba98";

// The identity a build record carried.
struct Identity {
  std::string branch, repository, commit, build, job;
  bool operator==(const Identity&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Identity& id) {
  return out << "{" << id.branch << " | " << id.repository << " | " << id.commit << " | "
             << id.build << " | " << id.job << "}";
}

class CIDetect : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    // A checkout nobody can read: the tests that want one write their own.
    temp().Write("work/.git", "not a checkout\n");
  }

  ProcessResult Build(const std::vector<std::string>& extra = {}) {
    return RunTfd(CommandLine("buildrecord-publish", {"-S", "pass", "-L", "app"}, extra));
  }

  void SetAll(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) SetEnv(name, value);
  }

  // A repository at work/<at> with HEAD, refs and config as given.
  void Checkout(const std::string& git_dir, const std::string& head,
                const std::map<std::string, std::string>& files) {
    std::filesystem::remove(workdir() / ".git");
    temp().Write("work/" + git_dir + "/HEAD", head);
    for (const auto& [name, content] : files) temp().Write("work/" + git_dir + "/" + name, content);
  }

  // The identity the one build record received holds; empty when none arrived.
  Identity Sent() {
    std::vector<emulator::RecordedRequest> sent = ServiceRequests(server());
    if (sent.size() != 1) return {};
    base::Result<json::Value> record = json::Parse(sent[0].Body);
    if (!record || !record->is_object()) return {};
    auto text = [](const json::Value* v) { return v && v->is_string() ? v->as_string() : ""; };
    const json::Value* repository = record->Find("repository");
    return Identity{text(repository->Find("branch")), text(repository->Find("repository_url")),
                    text(repository->Find("commit_id")), text(record->Find("build_id")),
                    text(record->Find("job_url"))};
  }
};

constexpr char kConfig[] =
    "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://bot:s3cret@git.example.com/"
    "org/app.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n";

TEST_F(CIDetect, EachProviderFillsTheRecordFromItsVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Identity want;
    std::string lines;
  };
  const std::string sha = kSHA;
  const Case cases[] = {
      {"GitHub Actions",
       {{"GITHUB_ACTIONS", "true"},
        {"GITHUB_SHA", sha},
        {"GITHUB_EVENT_NAME", "push"},
        {"GITHUB_REF_NAME", "main"},
        {"GITHUB_HEAD_REF", ""},
        {"GITHUB_SERVER_URL", "https://github.com"},
        {"GITHUB_REPOSITORY", "org/app"},
        {"GITHUB_RUN_NUMBER", "17"},
        {"GITHUB_RUN_ID", "9001"},
        {"GITHUB_RUN_ATTEMPT", "2"}},
       {"main", "https://github.com/org/app", sha, "17",
        "https://github.com/org/app/actions/runs/9001/attempts/2"},
       "tfd: using --branch \"main\" from GITHUB_REF_NAME (GitHub Actions)\n"
       "tfd: using --repositoryurl \"https://github.com/org/app\" from GITHUB_SERVER_URL, "
       "GITHUB_REPOSITORY (GitHub Actions)\n"
       "tfd: using --commitid \"" +
           sha +
           "\" from GITHUB_SHA (GitHub Actions)\n"
           "tfd: using --buildnumber \"17\" from GITHUB_RUN_NUMBER (GitHub Actions)\n"
           "tfd: using --joburl \"https://github.com/org/app/actions/runs/9001/attempts/2\" from "
           "GITHUB_SERVER_URL, GITHUB_REPOSITORY, GITHUB_RUN_ID, GITHUB_RUN_ATTEMPT (GitHub "
           "Actions)\n"},
      {"GitLab CI",
       {{"GITLAB_CI", "true"},
        {"CI_COMMIT_SHA", sha},
        {"CI_COMMIT_REF_NAME", "main"},
        {"CI_PROJECT_URL", "https://gitlab.example.com/org/app"},
        {"CI_REPOSITORY_URL", "https://gitlab-ci-token:glcbt-xyz@gitlab.example.com/org/app.git"},
        {"CI_PIPELINE_IID", "88"},
        {"CI_JOB_URL", "https://gitlab.example.com/org/app/-/jobs/4242"}},
       {"main", "https://gitlab.example.com/org/app", sha, "88",
        "https://gitlab.example.com/org/app/-/jobs/4242"},
       "tfd: using --branch \"main\" from CI_COMMIT_REF_NAME (GitLab CI)\n"
       "tfd: using --repositoryurl \"https://gitlab.example.com/org/app\" from CI_PROJECT_URL "
       "(GitLab CI)\n"
       "tfd: using --commitid \"" +
           sha +
           "\" from CI_COMMIT_SHA (GitLab CI)\n"
           "tfd: using --buildnumber \"88\" from CI_PIPELINE_IID (GitLab CI)\n"
           "tfd: using --joburl \"https://gitlab.example.com/org/app/-/jobs/4242\" from "
           "CI_JOB_URL (GitLab CI)\n"},
      {"Jenkins",
       {{"JENKINS_URL", "https://jenkins.example.com/"},
        {"EXECUTOR_NUMBER", "1"},
        {"GIT_COMMIT", sha},
        {"GIT_BRANCH", "origin/main"},
        {"GIT_URL", "git@git.example.com:org/app.git"},
        {"BUILD_NUMBER", "5"},
        {"BUILD_URL", "https://jenkins.example.com/job/app/5/"}},
       {"main", "git@git.example.com:org/app.git", sha, "5",
        "https://jenkins.example.com/job/app/5/"},
       "tfd: using --branch \"main\" from GIT_BRANCH (Jenkins)\n"
       "tfd: using --repositoryurl \"git@git.example.com:org/app.git\" from GIT_URL (Jenkins)\n"
       "tfd: using --commitid \"" +
           sha +
           "\" from GIT_COMMIT (Jenkins)\n"
           "tfd: using --buildnumber \"5\" from BUILD_NUMBER (Jenkins)\n"
           "tfd: using --joburl \"https://jenkins.example.com/job/app/5/\" from BUILD_URL "
           "(Jenkins)\n"},
      {"Azure Pipelines",
       {{"TF_BUILD", "True"},
        {"BUILD_SOURCEVERSION", sha},
        {"BUILD_SOURCEBRANCH", "refs/heads/main"},
        {"BUILD_REPOSITORY_URI", "https://dev.azure.com/org/proj/_git/app"},
        {"BUILD_BUILDNUMBER", "20261215.3"},
        {"SYSTEM_TEAMFOUNDATIONSERVERURI", "https://dev.azure.com/org/"},
        {"SYSTEM_TEAMPROJECTID", "proj"},
        {"BUILD_BUILDID", "311"}},
       {"main", "https://dev.azure.com/org/proj/_git/app", sha, "20261215.3",
        "https://dev.azure.com/org/proj/_build/results?buildId=311"},
       "tfd: using --branch \"main\" from BUILD_SOURCEBRANCH (Azure Pipelines)\n"
       "tfd: using --repositoryurl \"https://dev.azure.com/org/proj/_git/app\" from "
       "BUILD_REPOSITORY_URI (Azure Pipelines)\n"
       "tfd: using --commitid \"" +
           sha +
           "\" from BUILD_SOURCEVERSION (Azure Pipelines)\n"
           "tfd: using --buildnumber \"20261215.3\" from BUILD_BUILDNUMBER (Azure Pipelines)\n"
           "tfd: using --joburl \"https://dev.azure.com/org/proj/_build/results?buildId=311\" "
           "from SYSTEM_TEAMFOUNDATIONSERVERURI, SYSTEM_TEAMPROJECTID, BUILD_BUILDID (Azure "
           "Pipelines)\n"},
      {"CircleCI",
       {{"CIRCLECI", "true"},
        {"CIRCLE_SHA1", sha},
        {"CIRCLE_BRANCH", "main"},
        {"CIRCLE_REPOSITORY_URL", "git@github.com:org/app.git"},
        {"CIRCLE_BUILD_NUM", "12"},
        {"CIRCLE_BUILD_URL", "https://circleci.com/gh/org/app/12"}},
       {"main", "git@github.com:org/app.git", sha, "12", "https://circleci.com/gh/org/app/12"},
       "tfd: using --branch \"main\" from CIRCLE_BRANCH (CircleCI)\n"
       "tfd: using --repositoryurl \"git@github.com:org/app.git\" from CIRCLE_REPOSITORY_URL "
       "(CircleCI)\n"
       "tfd: using --commitid \"" +
           sha +
           "\" from CIRCLE_SHA1 (CircleCI)\n"
           "tfd: using --buildnumber \"12\" from CIRCLE_BUILD_NUM (CircleCI)\n"
           "tfd: using --joburl \"https://circleci.com/gh/org/app/12\" from CIRCLE_BUILD_URL "
           "(CircleCI)\n"},
      {"Buildkite",
       {{"BUILDKITE", "true"},
        {"BUILDKITE_COMMIT", sha},
        {"BUILDKITE_BRANCH", "main"},
        {"BUILDKITE_REPO", "https://github.com/org/app.git"},
        {"BUILDKITE_BUILD_NUMBER", "3"},
        {"BUILDKITE_BUILD_URL", "https://buildkite.com/org/app/builds/3"},
        {"BUILDKITE_JOB_ID", "j-1"}},
       {"main", "https://github.com/org/app.git", sha, "3",
        "https://buildkite.com/org/app/builds/3#j-1"},
       "tfd: using --branch \"main\" from BUILDKITE_BRANCH (Buildkite)\n"
       "tfd: using --repositoryurl \"https://github.com/org/app.git\" from BUILDKITE_REPO "
       "(Buildkite)\n"
       "tfd: using --commitid \"" +
           sha +
           "\" from BUILDKITE_COMMIT (Buildkite)\n"
           "tfd: using --buildnumber \"3\" from BUILDKITE_BUILD_NUMBER (Buildkite)\n"
           "tfd: using --joburl \"https://buildkite.com/org/app/builds/3#j-1\" from "
           "BUILDKITE_BUILD_URL, BUILDKITE_JOB_ID (Buildkite)\n"},
      {"Bitbucket Pipelines",
       {{"BITBUCKET_BUILD_NUMBER", "9"},
        {"BITBUCKET_COMMIT", sha},
        {"BITBUCKET_BRANCH", "main"},
        {"BITBUCKET_GIT_HTTP_ORIGIN", "http://bitbucket.org/org/app"}},
       {"main", "http://bitbucket.org/org/app", sha, "9",
        "http://bitbucket.org/org/app/addon/pipelines/home#!/results/9"},
       "tfd: using --branch \"main\" from BITBUCKET_BRANCH (Bitbucket Pipelines)\n"
       "tfd: using --repositoryurl \"http://bitbucket.org/org/app\" from "
       "BITBUCKET_GIT_HTTP_ORIGIN (Bitbucket Pipelines)\n"
       "tfd: using --commitid \"" +
           sha +
           "\" from BITBUCKET_COMMIT (Bitbucket Pipelines)\n"
           "tfd: using --buildnumber \"9\" from BITBUCKET_BUILD_NUMBER (Bitbucket Pipelines)\n"
           "tfd: using --joburl \"http://bitbucket.org/org/app/addon/pipelines/home#!/results/9\" "
           "from BITBUCKET_GIT_HTTP_ORIGIN, BITBUCKET_BUILD_NUMBER (Bitbucket Pipelines)\n"},
      {"Tekton",
       {{"TEKTON_PIPELINE_RUN", "build-7x2k"},
        {"TEKTON_COMMIT_SHA", sha},
        {"TEKTON_BRANCH", "refs/heads/main"},
        {"TEKTON_REPO_URL", "https://git.example.com/org/app.git"},
        {"TEKTON_JOB_URL", "https://tekton.example.com/#/pipelineruns/build-7x2k"}},
       {"main", "https://git.example.com/org/app.git", sha, "build-7x2k",
        "https://tekton.example.com/#/pipelineruns/build-7x2k"},
       "tfd: using --branch \"main\" from TEKTON_BRANCH (Tekton)\n"
       "tfd: using --repositoryurl \"https://git.example.com/org/app.git\" from TEKTON_REPO_URL "
       "(Tekton)\n"
       "tfd: using --commitid \"" +
           sha +
           "\" from TEKTON_COMMIT_SHA (Tekton)\n"
           "tfd: using --buildnumber \"build-7x2k\" from TEKTON_PIPELINE_RUN (Tekton)\n"
           "tfd: using --joburl \"https://tekton.example.com/#/pipelineruns/build-7x2k\" from "
           "TEKTON_JOB_URL (Tekton)\n"},
  };
  SetEnv("TFD_CI_DETECT", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRequests();
    SetAll(c.env);
    ProcessResult result = Build();
    for (const auto& [name, value] : c.env) UnsetEnv(name);
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stdout, "tfd: Build record uploaded successfully\nOK\n");
    EXPECT_EQ(result.Stderr, c.lines);
    EXPECT_EQ(Sent(), c.want);
  }
}

TEST_F(CIDetect, TheFaultsOfEachCIAreMended) {
  const std::string sha = kSHA;
  const std::string head = kHeadSHA;
  temp().Write("event.json", std::string(R"({"action":"synchronize","pull_request":{"head":)") +
                                 R"({"ref":"feature","sha":")" + head + R"("}}})");
  temp().Write("build.properties",
               "#TeamCity build properties\nteamcity.build.id=7\n"
               "teamcity.build.branch=feature\\u002Fsp\\\\ace\\:x \\\n    continued\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> flags;
    Identity want;
  };
  const std::map<std::string, std::string> github = {{"GITHUB_ACTIONS", "true"},
                                                     {"GITHUB_SHA", sha},
                                                     {"GITHUB_SERVER_URL", "https://github.com"},
                                                     {"GITHUB_REPOSITORY", "org/app"},
                                                     {"GITHUB_RUN_NUMBER", "17"},
                                                     {"GITHUB_RUN_ID", "9001"},
                                                     {"GITHUB_RUN_ATTEMPT", "1"}};
  auto with = [](std::map<std::string, std::string> env,
                 const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) env[k] = v;
    return env;
  };
  const std::string job = "https://github.com/org/app/actions/runs/9001";
  const Case cases[] = {
      {"pull request: its head, not the merge commit",
       with(github, {{"GITHUB_EVENT_NAME", "pull_request"},
                     {"GITHUB_EVENT_PATH", (temp().path() / "event.json").string()},
                     {"GITHUB_HEAD_REF", "feature"},
                     {"GITHUB_REF_NAME", "5/merge"}}),
       {},
       {"feature", "https://github.com/org/app", head, "17", job}},
      {"merge queue: the queued branch",
       with(github, {{"GITHUB_EVENT_NAME", "merge_group"},
                     {"GITHUB_REF_NAME", "gh-readonly-queue/main/pr-5-" + sha}}),
       {},
       {"main", "https://github.com/org/app", sha, "17", job}},
      {"Jenkins pull request: the change's branch",
       {{"JENKINS_URL", "https://j/"},
        {"EXECUTOR_NUMBER", "0"},
        {"GIT_COMMIT", sha},
        {"CHANGE_BRANCH", "feature"},
        {"BRANCH_NAME", "PR-5"},
        {"GIT_BRANCH", "origin/PR-5"},
        {"GIT_URL", "https://u:p@git.example.com/app.git"},
        {"BUILD_NUMBER", "5"}},
       {"--joburl", "https://given.example.com/5"},
       {"feature", "https://git.example.com/app.git", sha, "5", "https://given.example.com/5"}},
      {"GitLab merge request: its source, never the token URL",
       {{"GITLAB_CI", "true"},
        {"CI_COMMIT_SHA", sha},
        {"CI_MERGE_REQUEST_SOURCE_BRANCH_SHA", head},
        {"CI_COMMIT_REF_NAME", "main"},
        {"CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "feature"},
        {"CI_REPOSITORY_URL", "https://gitlab-ci-token:glcbt-xyz@gitlab.example.com/app.git"},
        {"CI_PIPELINE_IID", "88"}},
       {"-R", "https://gitlab.example.com/app"},
       {"feature", "https://gitlab.example.com/app", head, "88", ""}},
      {"Buildkite HEAD: the checkout's commit",
       {{"BUILDKITE", "true"},
        {"BUILDKITE_COMMIT", "HEAD"},
        {"BUILDKITE_BRANCH", "main"},
        {"BUILDKITE_REPO", "https://github.com/org/app.git"},
        {"BUILDKITE_BUILD_NUMBER", "3"}},
       {},
       {"main", "https://github.com/org/app.git", kGitSHA, "3", ""}},
      {"Bitbucket short id: the checkout's full one",
       {{"BITBUCKET_BUILD_NUMBER", "9"},
        {"BITBUCKET_COMMIT", std::string(kGitSHA).substr(0, 12)},
        {"BITBUCKET_BRANCH", "main"},
        {"BITBUCKET_GIT_HTTP_ORIGIN", "http://bitbucket.org/org/app"}},
       {"-J", "https://given.example.com/"},
       {"main", "http://bitbucket.org/org/app", kGitSHA, "9", "https://given.example.com/"}},
      {"Bitbucket short id the checkout does not have: taken as it is",
       {{"BITBUCKET_BUILD_NUMBER", "9"},
        {"BITBUCKET_COMMIT", "abc1234"},
        {"BITBUCKET_BRANCH", "main"},
        {"BITBUCKET_GIT_HTTP_ORIGIN", "http://bitbucket.org/org/app"}},
       {"-J", "https://given.example.com/"},
       {"main", "http://bitbucket.org/org/app", "abc1234", "9", "https://given.example.com/"}},
      {"TeamCity: the branch from the properties file, the repository from the checkout",
       {{"TEAMCITY_VERSION", "2024.03"},
        {"BUILD_VCS_NUMBER", sha},
        {"BUILD_NUMBER", "61"},
        {"TEAMCITY_BUILD_PROPERTIES_FILE", (temp().path() / "build.properties").string()}},
       {},
       {"feature/sp\\ace:x continued", "https://git.example.com/org/app.git", sha, "61", ""}},
  };
  Checkout(".git", "ref: refs/heads/local\n",
           {{"refs/heads/local", std::string(kGitSHA) + "\n"}, {"config", kConfig}});
  SetEnv("TFD_CI_DETECT", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRequests();
    SetAll(c.env);
    ProcessResult result = Build(c.flags);
    for (const auto& [name, value] : c.env) UnsetEnv(name);
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    EXPECT_EQ(result.Stdout, "tfd: Build record uploaded successfully\nOK\n");
    EXPECT_EQ(Sent(), c.want) << result.Stderr;
  }
}

TEST_F(CIDetect, TheGitCheckoutAlone) {
  const std::string git = kGitSHA;
  struct Case {
    const char* name;
    std::string git_dir;  // where HEAD lives, below work/
    std::string head;
    std::map<std::string, std::string> files;  // below work/
    std::string subfolder;                     // where the job runs, below work/
    Identity want;
    std::string lines;
  };
  const std::string config_url = "https://git.example.com/org/app.git";
  const std::string from_git =
      "tfd: using --branch \"main\" from the git checkout\n"
      "tfd: using --repositoryurl \"https://git.example.com/org/app.git\" from the git "
      "checkout\n"
      "tfd: using --commitid \"" +
      git + "\" from the git checkout\n";
  const Case cases[] = {
      {"loose ref",
       ".git",
       "ref: refs/heads/main\n",
       {{".git/refs/heads/main", git + "\n"}, {".git/config", kConfig}},
       "",
       {"main", config_url, git, "1", ""},
       from_git},
      {"packed ref",
       ".git",
       "ref: refs/heads/main\n",
       {{".git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + std::string(kSHA) +
                                 " refs/heads/other\n" + git + " refs/heads/main\n^" +
                                 std::string(kHeadSHA) + "\n"},
        {".git/config", kConfig}},
       "",
       {"main", config_url, git, "1", ""},
       from_git},
      {"worktree: a .git file, and refs where commondir says",
       "../main-checkout/.git/worktrees/wt",
       "ref: refs/heads/main\n",
       {{".git", "gitdir: ../main-checkout/.git/worktrees/wt\n"},
        {"../main-checkout/.git/worktrees/wt/commondir", "../..\n"},
        {"../main-checkout/.git/refs/heads/main", git + "\n"},
        {"../main-checkout/.git/config", kConfig}},
       "",
       {"main", config_url, git, "1", ""},
       from_git},
      {"job started in a subfolder",
       ".git",
       "ref: refs/heads/main\n",
       {{".git/refs/heads/main", git + "\n"}, {".git/config", kConfig}, {"src/deep/.keep", ""}},
       "src/deep",
       {"main", config_url, git, "1", ""},
       from_git},
  };
  SetEnv("TFD_CI_DETECT", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRequests();
    std::filesystem::remove_all(workdir());
    std::filesystem::remove_all(temp().path() / "main-checkout");
    temp().Write("work/" + c.git_dir + "/HEAD", c.head);
    for (const auto& [name, content] : c.files) temp().Write("work/" + name, content);
    std::vector<std::string> args =
        CommandLine("buildrecord-publish", {"-S", "pass", "-L", "app", "-N", "1"});
    ProcessResult result;
    if (c.subfolder.empty()) {
      result = RunTfd(args);
    } else if (TestsWindowsBinary()) {
      continue;  // the shell that changes folder is a POSIX one
    } else {
      // The child runs in the subfolder through a shell.
      std::string line = "cd " + c.subfolder + " && exec";
      for (const std::string& a : TfdCommand(args)) line += " '" + a + "'";
      result = Run({"/bin/sh", "-c", line});
    }
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    EXPECT_EQ(result.Stderr, c.lines);
    EXPECT_EQ(Sent(), c.want);
  }
}

TEST_F(CIDetect, ADetachedHeadHasNoBranchAndAMissingFlagIsReportedAsToday) {
  Checkout(".git", std::string(kGitSHA) + "\n", {{"config", kConfig}});
  SetEnv("TFD_CI_DETECT", "1");
  ProcessResult result = Build({"-N", "1"});
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Stderr,
            "tfd: using --repositoryurl \"https://git.example.com/org/app.git\" from the git "
            "checkout\n"
            "tfd: using --commitid \"" +
                std::string(kGitSHA) +
                "\" from the git checkout\n"
                "FAILED\ntfd: branch flag not specified\n\n");
  EXPECT_TRUE(ServiceRequests(server()).empty());
}

TEST_F(CIDetect, GivenFlagsWinOverEverySource) {
  Checkout(".git", "ref: refs/heads/local\n",
           {{"refs/heads/local", std::string(kGitSHA) + "\n"}, {"config", kConfig}});
  SetAll({{"GITHUB_ACTIONS", "true"},
          {"GITHUB_SHA", kSHA},
          {"GITHUB_REF_NAME", "main"},
          {"GITHUB_SERVER_URL", "https://github.com"},
          {"GITHUB_REPOSITORY", "org/app"},
          {"GITHUB_RUN_NUMBER", "17"},
          {"GITHUB_RUN_ID", "9001"}});
  SetEnv("TFD_CI_DETECT", "1");
  ProcessResult result = Build({"-B", "given", "-R", "https://given.example.com/app.git", "-C",
                                "c0ffee", "-N", "42", "-J", "https://given.example.com/job"});
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(Sent(), (Identity{"given", "https://given.example.com/app.git", "c0ffee", "42",
                              "https://given.example.com/job"}));
}

TEST_F(CIDetect, TheHostsOwnJobLinkComesBeforeTheProviders) {
  SetAll({{"CIRCLECI", "true"},
          {"CIRCLE_BUILD_NUM", "12"},
          {"CIRCLE_BUILD_URL", "https://circleci.com/gh/org/app/12"},
          {"QVS_URL", "https://pipelines.example.com"},
          {"PIPELINE_ID", "p1"},
          {"PIPELINE_STAGE_ID", "s1"},
          {"QVS_JOB_ID", "j1"},
          {"TFD_CI_DETECT", "1"}});
  server().AddBuild(kE2EToolchain, "app", "12", "pass");
  ProcessResult result =
      RunTfd(CommandLine("deployrecord-publish", {"-E", "prod", "-S", "pass", "-L", "app"}));
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "tfd: using --buildnumber \"12\" from CIRCLE_BUILD_NUM (CircleCI)\n");
  std::vector<emulator::RecordedRequest> sent = ServiceRequests(server());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].Body.find("/devops/pipelines/p1/s1/j1"), std::string::npos) << sent[0].Body;
}

TEST_F(CIDetect, WithoutTheVariableNothingIsRead) {
  Checkout(".git", "ref: refs/heads/main\n",
           {{"refs/heads/main", std::string(kGitSHA) + "\n"}, {"config", kConfig}});
  SetAll({{"GITHUB_ACTIONS", "true"}, {"GITHUB_SHA", kSHA}, {"GITHUB_RUN_NUMBER", "17"}});
  for (const char* value : {"", "0", "off"}) {
    SCOPED_TRACE(value);
    SetEnv("TFD_CI_DETECT", value);
    ProcessResult result =
        RunTfd(CommandLine("buildrecord-publish", {"-S", "pass", "-L", "app", "-N", "1"}));
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stderr, "FAILED\ntfd: branch flag not specified\n\n");
  }
  EXPECT_TRUE(ServiceRequests(server()).empty());
}

TEST_F(CIDetect, ValuesFromFilesCannotAddALine) {
  Checkout(".git", "ref: refs/heads/feat\x1b[31m\n",
           {{"config", "[remote \"origin\"]\n\turl = \"https://git.example.com/a\\nb\"\n"}});
  SetAll({{"TFD_CI_DETECT", "1"},
          {"TEKTON_PIPELINE_RUN", "run-1"},
          {"TEKTON_COMMIT_SHA", kSHA},
          {"TEKTON_BRANCH", "main"}});
  ProcessResult result = Build();
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr,
            "tfd: using --branch \"main\" from TEKTON_BRANCH (Tekton)\n"
            "tfd: using --repositoryurl \"https://git.example.com/a\\nb\" from the git checkout\n"
            "tfd: using --commitid \"" +
                std::string(kSHA) +
                "\" from TEKTON_COMMIT_SHA (Tekton)\n"
                "tfd: using --buildnumber \"run-1\" from TEKTON_PIPELINE_RUN (Tekton)\n");
}

TEST_F(CIDetect, TheSummaryRecordsWhatWasDetected) {
  const std::filesystem::path summary = temp().path() / "summary.json";
  SetAll({{"TFD_CI_DETECT", "yes"},
          {"TFD_SUMMARY", summary.string()},
          {"GITLAB_CI", "true"},
          {"CI_PIPELINE_IID", "88"}});
  server().AddBuild(kE2EToolchain, "app", "88", "pass");
  server().AddPolicy(kE2EToolchain, "gold", R"({"rules":[{"stage":"unittest"}]})");
  ProcessResult result = RunTfd(CommandLine("gate-evaluate", {"-P", "gold", "-L", "app"}));
  ExpectRan(result);
  base::Result<json::Value> parsed = json::Parse(ReadFile(summary));
  ASSERT_TRUE(parsed && parsed->is_object());
  ASSERT_NE(parsed->Find("detected"), nullptr);
  EXPECT_EQ(json::Write(*parsed->Find("detected")),
            R"j({"buildnumber":{"source":"CI_PIPELINE_IID (GitLab CI)","value":"88"}})j");
}

TEST_F(CIDetect, TheProfileSwitchesThePipelineSettingsOn) {
  const std::filesystem::path summary = temp().path() / "summary.json";
  SetAll({{"TFD_PROFILE", "ci"},
          {"TFD_SUMMARY", summary.string()},
          {"GITLAB_CI", "true"},
          {"CI_PIPELINE_IID", "42"}});
  const std::vector<std::string> tests =
      CommandLine("testrecord-publish", {"-L", "app", "-T", "unittest", "-F", "results/*.none"});
  ProcessResult strict = RunTfd(tests);
  ExpectRan(strict);
  EXPECT_EQ(strict.ExitStatus, 1);
  EXPECT_TRUE(strict.Stderr.starts_with(
      "tfd: using --buildnumber \"42\" from CI_PIPELINE_IID (GitLab CI)\n"))
      << strict.Stderr;
  EXPECT_TRUE(strict.Stderr.ends_with("tfd: strict mode: 1 of 1 items not delivered\n"))
      << strict.Stderr;

  SetEnv("TFD_STRICT", "0");
  ProcessResult lenient = RunTfd(tests);
  ExpectRan(lenient);
  EXPECT_EQ(lenient.ExitStatus, 0);
  EXPECT_EQ(lenient.Stderr.find("strict mode"), std::string::npos) << lenient.Stderr;

  // Both runs were added to one summary.
  base::Result<json::Value> parsed = json::Parse(ReadFile(summary));
  ASSERT_TRUE(parsed && parsed->is_object());
  EXPECT_EQ(json::Write(*parsed->Find("version")), "2");
  ASSERT_EQ(parsed->Find("runs")->as_array().size(), 2u);
  EXPECT_EQ(json::Write(*parsed->Find("runs")->as_array()[0].Find("exit_status")), "1");
  EXPECT_EQ(json::Write(*parsed->Find("runs")->as_array()[1].Find("exit_status")), "0");
}

TEST_F(CIDetect, SwitchesTakeEveryCommonSpelling) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"1", true},  {"true", true},   {"TRUE", true}, {"Yes", true}, {"on", true},
                        {"0", false}, {"False", false}, {"no", false},  {"OFF", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetEnv("TFD_DRYRUN", c.value);
    ProcessResult result = RunTfd(BuildRecordCommandLine());
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stdout.starts_with("tfd: dry run: would POST "), c.on) << result.Stdout;
  }
}

}  // namespace
}  // namespace testing_support
