// SPDX-License-Identifier: Apache-2.0
// Tests of the deployment record command against the fake transport: the record byte for byte,
// the job link and the URL (the steps it shares with the build record are in
// publishrecord_test.cpp).
#include "plugin/commands/deployrecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "plugin/commands/tables.h"
#include "tests/support/command_test.h"
#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

using testing_support::CommandTest;
using testing_support::ScopedEnv;

// The part after the scheme doubles as a marker: the first test searches the trace for it and
// expects no match.
constexpr char kToken[] = "Bearer deploy-s3cr3t";
// Fixed time text in place of the clock, so that whole record bodies can be compared as strings.
constexpr char kTimestamp[] = "2024-05-01T12:34:56Z";
constexpr char kDeploymentsURL[] =
    "https://kelm.example.com/v3/toolchainids/tc-1/buildartifacts/my-app/"
    "builds/42/deployments";

class DeployRecordTest : public CommandTest {
 protected:
  DeployRecordTest() {
    // The port, path and query are there on purpose: the expected job links keep the scheme, host
    // and port but lose "/x?y=1".
    context_.ControlCenterURL = "https://console.example.com:8443/x?y=1";
    context_.EnvID = "env-1";
    context_.IamToken = kToken;
  }

  // The flags of a complete command line, with `extra` appended (a later flag
  // wins).
  base::Error Run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-E", "prod", "-S", "pass", "-L", "my-app", "-N", "42"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunArgs(args);
  }

  // The lambda stands in for the clock, and ui_ sends what is printed to Out() and Err(). context_
  // goes in by reference, so what the run stores in it stays visible to the test afterwards.
  base::Error RunArgs(const std::vector<std::string>& args) {
    base::cli::Context flags = ParseFlags(kDeployRecordPublish, args);
    return DeployRecord([] { return std::string(kTimestamp); }).Run(flags, context_, ui_);
  }
};

TEST_F(DeployRecordTest, PostsTheRecordWithSortedKeysAndEscapes) {
  fake_.Answer(200, R"({"status":"pass"})");
  // The second -E overrides "prod". The mixed-case "Fail" shows that the status is accepted in
  // that form and reaches the record as typed.
  base::Error err =
      Run({"-E", "prod&<eu>", "-S", "Fail", "-A", "https://app.example.com/?a=1&b=2"});

  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(Out(), "tfd: Deployment record uploaded successfully\nOK\n");
  EXPECT_EQ(Err(), "");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Method, "POST");
  EXPECT_EQ(Requests()[0].URL, kDeploymentsURL);
  EXPECT_EQ(Requests()[0].Authorization, kToken);
  EXPECT_EQ(Requests()[0].Body, R"({"app_url":"https://app.example.com/?a=1\u0026b=2",)"
                                R"("custom_metadata":{"event_source":"TFD_CLI"},)"
                                R"("environment_name":"prod\u0026\u003ceu\u003e","status":"Fail",)"
                                R"("timestamp":"2024-05-01T12:34:56Z"})");
  // The URL is built from these two context fields and not from the flags, so the run has to fill
  // them before it sends.
  EXPECT_EQ(context_.LogicalAppName, "my-app");
  EXPECT_EQ(context_.BuildNumber, "42");
  std::string trace = Trace();
  EXPECT_NE(trace.find("deployrecord-publish called\n"), std::string::npos);
  EXPECT_EQ(trace.find("deploy-s3cr3t"), std::string::npos);
}

TEST_F(DeployRecordTest, CarriesTheJobLinkInEveryForm) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    const char* task;       // nullptr: TASK_ID unset
    const char* execution;  // nullptr: PIPELINE_STAGE_EXECUTION_ID unset
    const char* qvs;
    const char* want;  // nullptr: no job_url key
  };
  // TASK_ID picks the form of the link. Without it the path stops at j1, even though e1 is set;
  // with it the execution and the task follow. A missing execution leaves an empty segment, hence
  // "j1//t1". An empty QVS_URL suppresses the link although every other variable is set. Text from
  // -J wins over all of them.
  const Case cases[] = {
      {"flag wins", {"-J", "job link"}, "t1", "e1", "https://qvs", "job link"},
      {"short form",
       {},
       nullptr,
       "e1",
       "https://qvs",
       "https://console.example.com:8443/devops/pipelines/p1/s1/"
       "j1?env_id=env-1"},
      {"long form",
       {},
       "t1",
       "e1",
       "https://qvs",
       "https://console.example.com:8443/devops/pipelines/p1/s1/j1/e1/"
       "t1?env_id=env-1"},
      {"long form without execution",
       {},
       "t1",
       nullptr,
       "https://qvs",
       "https://console.example.com:8443/devops/pipelines/p1/s1/j1//"
       "t1?env_id=env-1"},
      {"empty QVS_URL", {}, "t1", "e1", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These guards live inside the loop body, so each case's settings end before the next case
    // starts.
    ScopedEnv qvs("QVS_URL", c.qvs);
    ScopedEnv pipeline("PIPELINE_ID", "p1");
    ScopedEnv stage("PIPELINE_STAGE_ID", "s1");
    ScopedEnv job("QVS_JOB_ID", "j1");
    // The null check comes first because building a std::string from a null pointer is undefined.
    // nullopt means unset, which is not the same as an empty value.
    ScopedEnv task("TASK_ID", c.task ? std::optional<std::string>(c.task) : std::nullopt);
    ScopedEnv execution("PIPELINE_STAGE_EXECUTION_ID",
                        c.execution ? std::optional<std::string>(c.execution) : std::nullopt);
    fake_.Answer(200, "{}");
    // A failure has to stop the test here: back() below would otherwise read an earlier case's
    // request, or an empty list in the first case.
    ASSERT_FALSE(Run(c.flags));
    std::string want =
        R"({"custom_metadata":{"event_source":"TFD_CLI"},"environment_name":"prod",)";
    // job_url sorts between environment_name and status, so the expected text is put together in
    // three pieces around it.
    if (c.want != nullptr) want += std::string(R"("job_url":")") + c.want + "\",";
    want += R"("status":"pass","timestamp":"2024-05-01T12:34:56Z"})";
    EXPECT_EQ(Requests().back().Body, want);
  }
}

TEST_F(DeployRecordTest, EscapesApplicationAndBuildAsPathSegments) {
  struct Case {
    const char* app;
    const char* build;
    const char* cluster;  // nullptr: unset
    const char* want;
  };
  // The slash in "1.0/rc" becomes %2F, so the build stays one path segment. Bare "." and ".." have
  // a special meaning in a path, so they are expected as %2E and %2E%2E. A cluster URL replaces
  // the service host and adds "/kelm"; an empty one counts as unset.
  const Case cases[] = {
      {"my app", "1.0/rc", nullptr,
       "https://kelm.example.com/v3/toolchainids/tc-1/buildartifacts/my%20app/"
       "builds/1.0%2Frc/"
       "deployments"},
      {".", "..", nullptr,
       "https://kelm.example.com/v3/toolchainids/tc-1/buildartifacts/%2E/"
       "builds/%2E%2E/"
       "deployments"},
      {"my-app", "42", "https://cluster.example.com",
       "https://cluster.example.com/kelm/v3/toolchainids/tc-1/buildartifacts/"
       "my-app/builds/42/"
       "deployments"},
      {"my-app", "42", "", kDeploymentsURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The optional holds a guard only when the case names a value, so a null cluster leaves the
    // variable untouched.
    std::optional<ScopedEnv> cluster;
    if (c.cluster != nullptr) cluster.emplace("TALLYFOLD_CLUSTER_URL", c.cluster);
    fake_.Answer(200, "{}");
    ASSERT_FALSE(Run({"-L", c.app, "-N", c.build}));
    EXPECT_EQ(Requests().back().URL, c.want);
  }
}

}  // namespace
}  // namespace tfd::commands
