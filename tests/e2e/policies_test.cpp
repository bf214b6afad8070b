// SPDX-License-Identifier: Apache-2.0
// End to end: policies-update run as the built tfd against the emulator's lifecycle data and
// gate services.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

// Runs policies-update to completion against an emulator seeded with one custom dataset and one
// policy, then checks three things: the text printed, the requests the emulator recorded, and the
// data it holds afterwards. Expected call lists are compared whole, so a missing, extra or
// reordered request fails a test. A test that needs a special answer or environment variable must
// set it before RunWithFile, because the command has ended when that returns.
constexpr char kPolicyFile[] = R"({
  "custom_datasets": [
    {"lifecycle_stage": "unittest", "type_of_test": "test", "label": "Unit tests"},
    {"lifecycle_stage": "fvt", "type_of_test": "test", "label": "FVT"}
  ],
  "policies": [
    {"name": "gold", "description": "Gold",
     "rules": [{"stage": "build", "percentPass": 100}, {"stage": "deploy", "regressionCheck": true}]},
    {"name": "release/candidate 1", "rules": [{"name": "smoke", "stage": "fvt"}]}
  ]
})";

// The seeded state makes kPolicyFile cover both outcomes of each kind: unittest and gold already
// exist and are updated, while fvt and release/candidate 1 are new and are created.
class PoliciesUpdate : public E2ETest {
 protected:
  // An override replaces the base SetUp, so it has to be called by hand, and first, before
  // server() is used for seeding.
  void SetUp() override {
    E2ETest::SetUp();
    // The stored type is code while the file says test, which triggers the "different types"
    // message. The old label lets a test see that the update arrived.
    server().AddLifecycleStage(kE2EToolchain, {"unittest", "code", "Old label"});
    server().AddPolicy(kE2EToolchain, "gold", R"({"description":"old","rules":[{"stage":"x"}]})");
  }

  // The file is written under work/ but passed by its bare name, so it is found only if the
  // command runs in that directory.
  ProcessResult RunWithFile(const std::string& content, std::vector<std::string> extra = {}) {
    temp().Write("work/policies.json", content);
    return RunTfd(CommandLine("policies-update", {"--file", "policies.json"}, extra));
  }

  // "METHOD path" of every request to the lifecycle data and gate services.
  std::vector<std::string> ServiceCalls() {
    // Calls stay in the order they were recorded, and the query is left out of the text.
    std::vector<std::string> calls;
    for (const emulator::RecordedRequest& r : ServiceRequests(server())) {
      calls.push_back(r.Method + " " + r.Path);
    }
    return calls;
  }
};

const std::string kStages =
    std::string("/kelm/v3/toolchainids/") + kE2EToolchain + "/lifecyclestages";
const std::string kPolicies =
    std::string("/gateservice/api/v5/toolchainids/") + kE2EToolchain + "/policies";

// Both lists are fetched before the first write, then datasets are sent before policies, each in
// file order.
TEST_F(PoliciesUpdate, BringsTheToolchainInLineWithTheFile) {
  ProcessResult r = RunWithFile(kPolicyFile);

  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout,
            "\ntfd: List of Custom Dataset modifications:\n"
            "tfd: UPDATE: unittest - Custom Dataset has different types! Type will remain: code\n"
            "tfd: CREATE: fvt\n"
            "\ntfd: List of Policy modifications:\n"
            "tfd: UPDATE: gold\n"
            "tfd: CREATE: release/candidate 1\n"
            "\ntfd: Sending data to service:\n"
            "tfd: Updating Custom Dataset successful: unittest\n"
            "tfd: Creating Custom Dataset successful: fvt\n"
            "tfd: Updating Policy successful: gold\n"
            "tfd: Creating Policy successful: release/candidate 1\n"
            "OK\n");
  EXPECT_EQ(r.Stderr, "");
  // A dataset is updated by PUT and created by POST on the same collection path. A policy uses PUT
  // on its own path in both cases, with its name escaped: the slash becomes %2F, so the name stays
  // one segment.
  EXPECT_EQ(ServiceCalls(),
            (std::vector<std::string>{"GET " + kStages, "GET " + kPolicies, "PUT " + kStages,
                                      "POST " + kStages, "PUT " + kPolicies + "/gold",
                                      "PUT " + kPolicies + "/release%2Fcandidate%201"}));
  // This walks the server's full request list instead of the ServiceRequests selection, so the
  // headers are checked on whatever else was recorded too.
  for (const emulator::RecordedRequest& request : server().Requests()) {
    EXPECT_EQ(request.Header("Authorization"), server().AccessToken());
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
  }

  std::vector<emulator::Dataset> stages = server().LifecycleStages(kE2EToolchain);
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].LifecycleStage, "unittest");
  // The type keeps its stored value although the file asked for test; the label beside it does
  // change.
  EXPECT_EQ(stages[0].TypeOfTest, "code");
  EXPECT_EQ(stages[0].Label, "Unit tests");
  EXPECT_EQ(stages[1].LifecycleStage, "fvt");
  EXPECT_EQ(stages[1].TypeOfTest, "test");

  std::vector<emulator::StoredPolicy> policies = server().Policies(kE2EToolchain);
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_EQ(policies[0].Name, "gold");
  // A rule without a name gets its stage followed by its index in the list: build at index 0
  // becomes build0, deploy at index 1 becomes deploy1. The smoke rule keeps the name it was given.
  EXPECT_NE(policies[0].JSON.find(R"("name":"build0")"), std::string::npos) << policies[0].JSON;
  EXPECT_NE(policies[0].JSON.find(R"("name":"deploy1")"), std::string::npos) << policies[0].JSON;
  EXPECT_EQ(policies[1].Name, "release/candidate 1");
  EXPECT_NE(policies[1].JSON.find(R"("name":"smoke")"), std::string::npos) << policies[1].JSON;
}

// The lists match those of a real run because both GETs still happen. The "Sending data" part is
// absent, and the stored counts stay at the one seeded item each.
TEST_F(PoliciesUpdate, DryRunOnlyLists) {
  ProcessResult r = RunWithFile(kPolicyFile, {"--dryrun"});

  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout,
            "\ntfd: List of Custom Dataset modifications:\n"
            "tfd: UPDATE: unittest - Custom Dataset has different types! Type will remain: code\n"
            "tfd: CREATE: fvt\n"
            "\ntfd: List of Policy modifications:\n"
            "tfd: UPDATE: gold\n"
            "tfd: CREATE: release/candidate 1\n"
            "OK\n");
  EXPECT_EQ(ServiceCalls(), (std::vector<std::string>{"GET " + kStages, "GET " + kPolicies}));
  EXPECT_EQ(server().LifecycleStages(kE2EToolchain).size(), 1u);
  EXPECT_EQ(server().Policies(kE2EToolchain).size(), 1u);
}

// The value 90.5 is a number but not an integer, so the file is refused while it is read, before
// even the two GETs.
TEST_F(PoliciesUpdate, RefusesAnInvalidFileBeforeAnyServiceCall) {
  ProcessResult r = RunWithFile(
      R"({"custom_datasets": [], "policies": [{"name": "p", "rules": [{"percentPass": 90.5}]}]})");

  EXPECT_EQ(r.ExitStatus, 1);
  EXPECT_EQ(r.Stderr,
            "FAILED\ntfd: Error reading the JSON File: Invalid JSON Format - value of percentPass "
            "must be a positive integer\n\n");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(r.Stdout.rfind("NAME:\n", 0), 0u) << r.Stdout;  // the command's help
  EXPECT_TRUE(ServiceCalls().empty());
}

// The datasets are fetched normally and the second fetch fails. No PUT or POST may follow, so a
// half-read state never leads to a partial update.
TEST_F(PoliciesUpdate, StopsWhenThePolicyFetchFailsInside) {
  server().Program("GET", kPolicies, {.Status = 500, .Body = R"({"error":"db down"})"});
  ProcessResult r = RunWithFile(kPolicyFile);

  EXPECT_EQ(r.ExitStatus, 1);
  EXPECT_EQ(r.Stderr,
            "FAILED\ntfd: Error getting policies Internal error while getting policies from "
            "service\n\n");
  EXPECT_EQ(ServiceCalls(), (std::vector<std::string>{"GET " + kStages, "GET " + kPolicies}));
}

// Creating fvt is the one POST of this run, so exactly one operation fails. The command counts 201
// as a failure, carries on with the policies, prints the total and still exits with 0.
TEST_F(PoliciesUpdate, CountsRefusedSendsAndStillEndsWithZero) {
  server().Program("POST", kStages, {.Status = 201, .Body = "{}"});
  ProcessResult r = RunWithFile(kPolicyFile);

  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr,
            "FAILED\ntfd: Failed to create Custom Dataset (fvt) with error: response code: 201 - "
            "body: {}\n\n");
  EXPECT_NE(r.Stdout.find("tfd: Creating Policy successful: release/candidate 1\n"
                          "tfd: Number of failed operations: 1\n"),
            std::string::npos)
      << r.Stdout;
}

// The variable holds the emulator's own base URL without a prefix, so the expected paths are the
// same as in a run without it.
TEST_F(PoliciesUpdate, ReachesTheServicesThroughTheClusterURL) {
  SetEnv("TALLYFOLD_CLUSTER_URL", server().BaseURL());
  ProcessResult r = RunWithFile(kPolicyFile, {"--dryrun"});

  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(ServiceCalls(), (std::vector<std::string>{"GET " + kStages, "GET " + kPolicies}));
}

}  // namespace
}  // namespace testing_support
