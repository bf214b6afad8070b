// SPDX-License-Identifier: Apache-2.0
// End to end: buildrecord-publish and deployrecord-publish run as the built tfd
// against the emulator's lifecycle data service: the bodies as the service
// received them, the URLs, the job link and every ending.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

// Publishes build and deployment records through the command line and inspects the single POST
// each successful run sends: path, headers, JSON body and, in some tests, what the emulator
// stored. The tests with many cases loop over a table and reuse one emulator, so requests have to
// be cleared before each run or OneRecord would count earlier ones. Stored builds survive that
// clearing, which lets a build added once serve all the deployment cases of a test.
const std::string kBuilds =
    std::string("/kelm/v3/toolchainids/") + kE2EToolchain + "/buildartifacts/";

// A whole-seconds local RFC 3339 time stamp, as the records carry it.
const std::regex kTimestamp(
    R"re("timestamp":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})")re");

// Build and Deploy supply a complete set of flags, and a test passes just those it wants to
// differ. Repeating a flag is expected to replace the default: Deploy with -S Fail sends Fail, not
// pass, and an empty value counts as not specified.
class Records : public E2ETest {
 protected:
  ProcessResult Build(std::vector<std::string> extra = {}) {
    return RunTfd(BuildRecordCommandLine(extra));
  }

  ProcessResult Deploy(std::vector<std::string> extra = {}) {
    return RunTfd(CommandLine("deployrecord-publish",
                              {"-E", "prod", "-S", "pass", "-L", "app", "-N", "42"}, extra));
  }

  // The one record request of a run, its time stamp checked and replaced by
  // "<T>".
  std::optional<emulator::RecordedRequest> OneRecord() {
    std::vector<emulator::RecordedRequest> records = ServiceRequests(server());
    EXPECT_EQ(records.size(), 1u);
    // The ASSERT macros return without a value and so can't be used in this function. It returns
    // nullopt instead, and callers must assert on the result before reading it.
    if (records.size() != 1) return std::nullopt;
    emulator::RecordedRequest r = records[0];
    EXPECT_EQ(r.Method, "POST");
    EXPECT_EQ(r.Header("Authorization"), server().AccessToken());
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_TRUE(std::regex_search(r.Body, kTimestamp)) << r.Body;
    // With the changing time stamp replaced by fixed text, callers can compare the whole body as a
    // string.
    r.Body = std::regex_replace(r.Body, kTimestamp, R"("timestamp":"<T>")");
    return r;
  }

  // Dropping programmed answers as well as requests keeps an answer set for one case from leaking
  // into the next. A test whose answer must last for the whole loop can't call this.
  void Restart() {
    server().ClearRequests();
    server().ClearAnswers();
  }
};

TEST_F(Records, BuildRecordArrivesByteForByte) {
  ProcessResult result = Build({"-B", "feature/a&b", "-S", "PASS"});
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_EQ(result.Stdout, "tfd: Build record uploaded successfully\nOK\n");
  EXPECT_EQ(result.Stderr, "");
  std::optional<emulator::RecordedRequest> r = OneRecord();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Path, kBuilds + "app/builds");
  EXPECT_EQ(r->Query, "");
  EXPECT_EQ(r->Body, R"({"build_id":"42","custom_metadata":{"event_source":"TFD_CLI"},)"
                     R"("repository":{"branch":"feature/a\u0026b","commit_id":"c0ffee",)"
                     R"("repository_url":"https://git.example.com/app.git"},"status":"PASS",)"
                     R"("timestamp":"<T>"})");
  std::vector<emulator::StoredBuild> builds = server().Builds(kE2EToolchain);
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(builds[0].App, "app");
  EXPECT_EQ(builds[0].BuildID, "42");
}

TEST_F(Records, DeploymentRecordArrivesByteForByte) {
  // A deployment belongs to an existing build, so app and 42 must be stored first. Otherwise the
  // emulator answers with the not_found message seen in the failure cases.
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  ProcessResult result =
      Deploy({"-E", "prod&eu", "-S", "Fail", "-A", "https://app.example.com/?a&b"});
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_EQ(result.Stdout, "tfd: Deployment record uploaded successfully\nOK\n");
  EXPECT_EQ(result.Stderr, "");
  std::optional<emulator::RecordedRequest> r = OneRecord();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Path, kBuilds + "app/builds/42/deployments");
  // The build id is not in this body; it travels in the path, unlike in a build record.
  EXPECT_EQ(r->Body,
            R"({"app_url":"https://app.example.com/?a\u0026b",)"
            R"("custom_metadata":{"event_source":"TFD_CLI"},"environment_name":"prod\u0026eu",)"
            R"("status":"Fail","timestamp":"<T>"})");
  std::vector<emulator::StoredDeployment> deployments = server().Deployments(kE2EToolchain);
  ASSERT_EQ(deployments.size(), 1u);
  EXPECT_EQ(deployments[0].Environment, "prod&eu");
}

// Names become single path segments, so a slash inside one must not split it: 1.0/rc turns into
// 1.0%2Frc. The last case shows which characters are escaped (semicolon, comma, question mark,
// percent, and é as its two UTF-8 bytes C3 A9) and which stay as they are (& = + : @ $).
TEST_F(Records, NamesAreEscapedAsPathSegments) {
  server().AddBuild(kE2EToolchain, "my app/one", "1.0/rc", "pass");
  struct Case {
    const char* name;
    bool deploy;
    std::vector<std::string> flags;
    std::string path;
  };
  const Case cases[] = {
      {"build", false, {"-L", "my app/one", "-N", "1.0/rc"}, kBuilds + "my%20app%2Fone/builds"},
      {"deployment",
       true,
       {"-L", "my app/one", "-N", "1.0/rc"},
       kBuilds + "my%20app%2Fone/builds/1.0%2Frc/deployments"},
      {"unicode and reserved",
       false,
       {"-L", "é;a,b?c%d&e=f+g:h@i$j"},
       kBuilds + "%C3%A9%3Ba%2Cb%3Fc%25d&e=f+g:h@i$j/builds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ProcessResult result = c.deploy ? Deploy(c.flags) : Build(c.flags);
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stderr, "");
    std::optional<emulator::RecordedRequest> r = OneRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Path, c.path);
  }
  // One case deploys, so one deployment is stored. This also shows that the escaped path was
  // matched to the build added under its unescaped names.
  EXPECT_EQ(server().Deployments(kE2EToolchain).size(), 1u);
}

TEST_F(Records, StatusIsCheckedInAnyCaseAndNothingIsSentForOthers) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  struct Case {
    bool deploy;
    const char* status;
    std::string stdout_text;
    std::string stderr_text;
  };
  // An empty stderr_text marks an accepted status; the check below uses it to decide whether a
  // request is expected.
  const Case cases[] = {
      {false, "PASS", "tfd: Build record uploaded successfully\nOK\n", ""},
      {false, "fail", "tfd: Build record uploaded successfully\nOK\n", ""},
      {false, "passed", "",
       "FAILED\ntfd: buildrecord-publish failed, Invalid status value "
       "provided\n\n"},
      {true, "Fail", "tfd: Deployment record uploaded successfully\nOK\n", ""},
      {true, "passed", "",
       "FAILED\ntfd: deployrecord-publish failed, Invalid status value "
       "provided\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Restart();
    ProcessResult result = c.deploy ? Deploy({"-S", c.status}) : Build({"-S", c.status});
    ExpectRan(result);
    // A refused status also ends with 0, so the printed text and the absence of a request are what
    // tell the two outcomes apart.
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stdout, c.stdout_text);
    EXPECT_EQ(result.Stderr, c.stderr_text);
    std::vector<emulator::RecordedRequest> records = ServiceRequests(server());
    if (c.stderr_text.empty()) {
      ASSERT_EQ(records.size(), 1u);
      // The status is compared without regard to case but sent as typed: PASS arrives as PASS, not
      // pass.
      EXPECT_NE(records[0].Body.find(std::string("\"status\":\"") + c.status + "\""),
                std::string::npos);
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

// Two kinds of failure are covered. Trouble while publishing is printed but ends with 0, whereas a
// missing flag ends with 1, prints the help and sends nothing.
TEST_F(Records, FailuresArePrintedAndEndWithTheirStatus) {
  const std::string builds = kBuilds + "app/builds";
  struct Case {
    const char* name;
    bool deploy;
    std::vector<std::string> flags;
    // Without a value the emulator gives its own answer, as for build 9, which was never added.
    std::optional<emulator::Answer> answer;
    int exit_status;
    std::string stderr_text;  // a regular expression
  };
  // A 201 counts as a failure for the command, even with a body that reports success.
  emulator::Answer created{201, R"({"build_id":"42","note":"created"})"};
  emulator::Answer closed;
  // The error text for a dropped connection isn't fixed, so those patterns accept any non-empty
  // text on the line after the known start.
  closed.CloseWithoutAnswer = true;
  const Case cases[] = {
      {"201 is a failure",
       false,
       {},
       created,
       0,
       R"(FAILED\ntfd: Failed to publish build record to Tallyfold, Body:map\[build_id:42 note:created\]\n\n)"},
      {"refused build",
       false,
       {},
       emulator::Answer{400, R"({"message":"bad request"})"},
       0,
       R"(FAILED\ntfd: Failed to publish build record to Tallyfold, Body:map\[message:bad request\]\n\n)"},
      {"no answer",
       false,
       {},
       closed,
       0,
       R"(FAILED\ntfd: Failed to publish build record to Tallyfold [^\n]+\n\n)"},
      {"unknown build",
       true,
       {"-N", "9"},
       std::nullopt,
       0,
       R"(FAILED\ntfd: Failed to publish deploy record to Tallyfold map\[message:Build 9 of application app was not found status:not_found\]\n\n)"},
      {"deployment no answer",
       true,
       {},
       closed,
       0,
       R"(FAILED\ntfd: Failed to publish deploy record to Tallyfold [^\n]+\n\n)"},
      {"missing flag",
       false,
       {"-R", ""},
       std::nullopt,
       1,
       R"(FAILED\ntfd: repositoryurl flag not specified\n\n)"},
      {"missing deployment flag",
       true,
       {"-E", ""},
       std::nullopt,
       1,
       R"(FAILED\ntfd: env flag not specified\n\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    // The wildcard covers the build and the deployment paths alike, so one call serves both
    // commands.
    if (c.answer) server().Program("POST", "/kelm/*", *c.answer);
    ProcessResult result = c.deploy ? Deploy(c.flags) : Build(c.flags);
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, c.exit_status);
    // regex_match must cover the whole of stderr, so extra output before or after the message
    // fails the case.
    EXPECT_TRUE(std::regex_match(result.Stderr, std::regex(c.stderr_text))) << result.Stderr;
    if (c.exit_status == 0) {
      // Neither a success line nor the closing OK may appear when publishing failed, although the
      // exit status is 0.
      EXPECT_EQ(result.Stdout, "");
    } else {
      EXPECT_NE(result.Stdout.find("NAME:"), std::string::npos) << result.Stdout;  // the help
      EXPECT_TRUE(ServiceRequests(server()).empty());
    }
  }
}

TEST_F(Records, TheClusterURLReplacesTheServiceBaseWhenNotEmpty) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  // A prefix of its own shows that the cluster URL, not the broker's, was used.
  server().Program("POST", "/cluster/kelm/*", {200, "{}"});
  struct Case {
    const char* name;
    bool deploy;
    const char* cluster;
    std::string path;
  };
  const Case cases[] = {
      {"build, set", false, "/cluster", "/cluster" + kBuilds + "app/builds"},
      {"deployment, set", true, "/cluster", "/cluster" + kBuilds + "app/builds/42/deployments"},
      {"build, set empty", false, nullptr, kBuilds + "app/builds"},
      {"deployment, set empty", true, nullptr, kBuilds + "app/builds/42/deployments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the requests are cleared here. Restart would also remove the /cluster answer programmed
    // before the loop.
    server().ClearRequests();
    // A null cluster sets the variable to an empty string instead of removing it, and the expected
    // path is then the one without a prefix.
    SetEnv("TALLYFOLD_CLUSTER_URL", c.cluster ? server().BaseURL() + c.cluster : "");
    ProcessResult result = c.deploy ? Deploy() : Build();
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stderr, "");
    std::optional<emulator::RecordedRequest> r = OneRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Path, c.path);
  }
}

// A link given by flag wins over the pipeline variables. Otherwise the link is built from them, in
// a longer form when TASK_ID is set, and is left out if QVS_URL or QVS_JOB_ID is empty.
TEST_F(Records, TheJobLinkComesFromTheFlagOrThePipeline) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  // Expected links start with the emulator's address and not with the value of QVS_URL, so that
  // variable must be non-empty but doesn't supply the host.
  const std::string console = "https://127.0.0.1:" + std::to_string(server().Port());
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::pair<std::string, std::string>> env;
    std::string job_url;  // empty: no job_url key
  };
  const std::vector<std::pair<std::string, std::string>> pipeline = {
      {"QVS_URL", "https://qvs.example.com"},
      {"PIPELINE_ID", "p1"},
      {"PIPELINE_STAGE_ID", "s1"},
      {"QVS_JOB_ID", "j1"}};
  // The pipeline values go in front and SetEnv runs in list order, so a later entry wins: with
  // QVS_URL set to empty, the variable is first given the example address and then emptied.
  auto with = [&pipeline](std::vector<std::pair<std::string, std::string>> more) {
    more.insert(more.begin(), pipeline.begin(), pipeline.end());
    return more;
  };
  const Case cases[] = {
      {"none", {}, {}, ""},
      {"flag over pipeline",
       {"-J", "https://ci.example.com/job?id=1&x"},
       with({{"TASK_ID", "t1"}}),
       R"(https://ci.example.com/job?id=1\u0026x)"},
      {"short form", {}, pipeline, console + "/devops/pipelines/p1/s1/j1?env_id=emulator-env"},
      {"long form",
       {},
       with({{"PIPELINE_STAGE_EXECUTION_ID", "e1"}, {"TASK_ID", "t1"}}),
       console + "/devops/pipelines/p1/s1/j1/e1/t1?env_id=emulator-env"},
      {"long form without execution",
       {},
       with({{"TASK_ID", "t1"}}),
       console + "/devops/pipelines/p1/s1/j1//t1?env_id=emulator-env"},
      {"empty QVS_URL", {}, with({{"QVS_URL", ""}, {"TASK_ID", "t1"}}), ""},
      {"empty job id", {}, with({{"QVS_JOB_ID", ""}}), ""},
  };
  const char* variables[] = {
      "QVS_URL", "PIPELINE_ID", "PIPELINE_STAGE_ID", "QVS_JOB_ID", "PIPELINE_STAGE_EXECUTION_ID",
      "TASK_ID"};
  for (const Case& c : cases) {
    for (bool deploy : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (deploy ? ", deployment" : ", build"));
      server().ClearRequests();
      // Removing all six variables first keeps values from earlier cases, or from the surrounding
      // environment, out of this one. The short form, for example, would turn into the long form
      // if TASK_ID were left over.
      for (const char* name : variables) UnsetEnv(name);
      for (const auto& [name, value] : c.env) SetEnv(name, value);
      ProcessResult result = deploy ? Deploy(c.flags) : Build(c.flags);
      ExpectRan(result);
      EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
      EXPECT_EQ(result.Stderr, "");
      std::optional<emulator::RecordedRequest> r = OneRecord();
      ASSERT_TRUE(r);
      // The text stops where job_url would come next in the body, so the link can simply be
      // appended and the whole compared as a prefix.
      std::string want =
          deploy ? R"({"custom_metadata":{"event_source":"TFD_CLI"},"environment_name":"prod",)"
                 : R"({"build_id":"42","custom_metadata":{"event_source":"TFD_CLI"},)";
      if (!c.job_url.empty()) want += R"("job_url":")" + c.job_url + "\",";
      EXPECT_EQ(r->Body.substr(0, want.size()), want);
      // The prefix alone can't show that the link is absent, so the key is also searched for in
      // the whole body.
      EXPECT_EQ(r->Body.find("job_url") != std::string::npos, !c.job_url.empty()) << r->Body;
    }
  }
}

}  // namespace
}  // namespace testing_support
