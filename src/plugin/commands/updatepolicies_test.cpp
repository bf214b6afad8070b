// SPDX-License-Identifier: Apache-2.0
// Tests of the policies command against the fake transport: the fetches, the listings, the sends
// in their order with their bodies, and every way the command can stop.
#include "plugin/commands/updatepolicies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "plugin/commands/tables.h"
#include "tests/support/command_test.h"
#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

using kit::net::ScopedTransport;
using testing_support::CommandTest;
using testing_support::FakeTransport;
using testing_support::ReadFile;
using testing_support::RecordedRequest;
using testing_support::ScopedEnv;

// The bearer value holds a distinctive text, so that the dry-run test can search the trace for it
// and prove that the token is not logged.
constexpr char kToken[] = "Bearer policy-s3cr3t";
// Both the fetch of the stages and every dataset send use this same URL; only the HTTP method
// tells them apart. Policies differ: they are fetched from kPoliciesURL but sent to that URL plus
// "/" and the escaped policy name.
constexpr char kStagesURL[] = "https://kelm.example.com/v3/toolchainids/tc-1/lifecyclestages";
constexpr char kPoliciesURL[] = "https://gateservice.example.com/api/v5/toolchainids/tc-1/policies";

// TFD_FIXTURE_DIR has to come from the build as a string that names the fixture root.
const std::filesystem::path kFixtures = std::filesystem::path(TFD_FIXTURE_DIR) / "policies";

// No stage and no policy on the service.
constexpr char kNoStages[] = R"({"lifecycle_stages":[]})";
// The policies arrive as a bare array, while the stages arrive inside an object. An object in
// place of this array counts as a failed fetch, which StopsWhenAFetchFails checks.
constexpr char kNoPolicies[] = "[]";

// Drives the command end to end: the test queues answers, runs the command with real flag parsing,
// then compares the printed text and the recorded requests. Answers are used up in the order of
// the requests, so each test must queue the stages first, the policies second and the sends after
// them.
class UpdatePoliciesTest : public CommandTest {
 protected:
  // GoogleTest builds a new fixture for each test, so a test may change context_ without affecting
  // the next one.
  UpdatePoliciesTest() { context_.IamToken = kToken; }

  // Runs the command with the given command-line flags.
  base::Error Run(const std::vector<std::string>& args) {
    // The arguments go through the command's own flag definitions, so a flag missing from
    // kPoliciesUpdate would show up here as well.
    base::cli::Context flags = ParseFlags(kPoliciesUpdate, args);
    // Passing ui_ picks the overload with a given UI, so the output lands in the streams that
    // Out() and Err() read.
    return UpdatePolicies().Run(flags, context_, ui_);
  }

  // Writes the content to one fixed file name in the test's directory and runs the command on it;
  // a second call in the same test replaces the file.
  base::Error RunWithFile(const std::string& content, bool dry_run = false) {
    const std::string path = dir_.Write("policies.json", content).string();
    std::vector<std::string> args = {"--file", path};
    if (dry_run) args.emplace_back("--dryrun");
    return Run(args);
  }
};

TEST_F(UpdatePoliciesTest, DryRunFetchesListsAndSendsNothing) {
  // The service knows "unittest" and "gold" but not the fixture's other two entries, so both
  // listings show one UPDATE and one CREATE.
  fake_
      .Answer(200, R"({"lifecycle_stages":[{"lifecycle_stage":"unittest","type_of_test":"test",
                        "label":"Old"}]})")
      .Answer(200, R"([{"name":"gold","rules":[{"stage":"build"}]}])");
  base::Error err = Run({"--file", (kFixtures / "valid.json").string(), "--dryrun"});

  EXPECT_FALSE(err) << err.text();
  // A dry run still ends with OK, but the "Sending data to service" heading must not appear.
  EXPECT_EQ(Out(),
            "\ntfd: List of Custom Dataset modifications:\n"
            "tfd: UPDATE: unittest\n"
            "tfd: CREATE: code_scan\n"
            "\ntfd: List of Policy modifications:\n"
            "tfd: UPDATE: gold\n"
            "tfd: CREATE: release/candidate 1\n"
            "OK\n");
  EXPECT_EQ(Err(), "");
  // Two requests are the two fetches; a third would mean that the dry run had sent something.
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Requests()[0].Method, "GET");
  EXPECT_EQ(Requests()[0].URL, kStagesURL);
  EXPECT_EQ(Requests()[1].Method, "GET");
  EXPECT_EQ(Requests()[1].URL, kPoliciesURL);
  // Both fetches must carry the token unchanged and no body at all, which is not the same as an
  // empty body.
  for (const RecordedRequest& request : Requests()) {
    EXPECT_EQ(request.Authorization, kToken);
    EXPECT_FALSE(request.Body.has_value());
  }
  EXPECT_NE(Trace().find("policies-update called\n"), std::string::npos);
  // The trace names the command but must not contain the token.
  EXPECT_EQ(Trace().find("policy-s3cr3t"), std::string::npos);
}

TEST_F(UpdatePoliciesTest, SendsUpdatesThenCreationsWithTheirBodies) {
  // The stage "UnitTest" differs from the file's "unittest" only in case. It is expected to be
  // created, which pins the name match as case-sensitive.
  fake_
      .Answer(200, R"({"lifecycle_stages":[
                  {"lifecycle_stage":"fvt","type_of_test":"code","label":"F"},
                  {"lifecycle_stage":"UnitTest","type_of_test":"test","label":"U"}]})")
      .Answer(200, R"([{"name":"gold","description":"old","rules":[]}])")
      .Answer(200, "{}")   // PUT fvt
      .Answer(200, "{}")   // POST unittest
      .Answer(200, "{}")   // PUT gold (update)
      .Answer(201, "{}");  // PUT release/candidate 1 (create)
  // In both lists the new entry stands before the existing one. The listings keep the file's order
  // while the sends put updates first, so the two orders can be told apart.
  base::Error err = RunWithFile(R"({
    "custom_datasets": [
      {"lifecycle_stage": "unittest", "type_of_test": "test", "label": "Unit & more"},
      {"lifecycle_stage": "fvt", "type_of_test": "test", "label": "FVT"}
    ],
    "policies": [
      {"name": "release/candidate 1", "rules": [{"name": "smoke", "stage": "fvt"}]},
      {"name": "gold", "description": "Gold",
       "rules": [{"stage": "build", "percentPass": 100}, {"stage": "deploy", "name": null},
                 {"name": "", "stage": "x"}]}
    ]})");

  EXPECT_FALSE(err) << err.text();
  // The file wants type "test" for fvt and the service has "code". The command announces that the
  // service's type stays, and the body of the PUT below must agree with that.
  EXPECT_EQ(Out(),
            "\ntfd: List of Custom Dataset modifications:\n"
            "tfd: CREATE: unittest\n"
            "tfd: UPDATE: fvt - Custom Dataset has different types! Type will remain: code\n"
            "\ntfd: List of Policy modifications:\n"
            "tfd: CREATE: release/candidate 1\n"
            "tfd: UPDATE: gold\n"
            "\ntfd: Sending data to service:\n"
            "tfd: Updating Custom Dataset successful: fvt\n"
            "tfd: Creating Custom Dataset successful: unittest\n"
            "tfd: Updating Policy successful: gold\n"
            "tfd: Creating Policy successful: release/candidate 1\n"
            "OK\n");
  EXPECT_EQ(Err(), "");
  // Two fetches and four sends; the indexes 2 to 5 below rely on this count, hence the ASSERT.
  ASSERT_EQ(Requests().size(), 6u);
  const RecordedRequest& put_fvt = Requests()[2];
  EXPECT_EQ(put_fvt.Method, "PUT");
  EXPECT_EQ(put_fvt.URL, kStagesURL);
  // The label comes from the file, the type from the service.
  EXPECT_EQ(put_fvt.Body, R"({"lifecycle_stage":"fvt","type_of_test":"code","label":"FVT"})");
  const RecordedRequest& post_unittest = Requests()[3];
  EXPECT_EQ(post_unittest.Method, "POST");
  EXPECT_EQ(post_unittest.URL, kStagesURL);
  EXPECT_EQ(post_unittest.Body,
            R"({"lifecycle_stage":"unittest","type_of_test":"test","label":"Unit \u0026 more"})");
  const RecordedRequest& put_gold = Requests()[4];
  EXPECT_EQ(put_gold.Method, "PUT");
  EXPECT_EQ(put_gold.URL, std::string(kPoliciesURL) + "/gold");
  // A rule whose name is missing or null is named after its stage and its position counted from 0:
  // "build" at 0 becomes "build0", "deploy" at 1 becomes "deploy1". An empty name is still a text
  // and stays empty. The keys inside a rule come out in alphabetical order, whatever their order
  // in the file.
  EXPECT_EQ(put_gold.Body, R"({"name":"gold","description":"Gold","rules":[)"
                           R"({"name":"build0","percentPass":100,"stage":"build"},)"
                           R"({"name":"deploy1","stage":"deploy"},{"name":"","stage":"x"}]})");
  const RecordedRequest& put_new = Requests()[5];
  EXPECT_EQ(put_new.Method, "PUT");
  // The slash and the space are escaped, so the whole name remains one path segment; a raw slash
  // would address a different resource.
  EXPECT_EQ(put_new.URL, std::string(kPoliciesURL) + "/release%2Fcandidate%201");
  // A policy without a description is sent with an empty one, not without the key.
  EXPECT_EQ(put_new.Body, R"({"name":"release/candidate 1","description":"",)"
                          R"("rules":[{"name":"smoke","stage":"fvt"}]})");
  for (const RecordedRequest& request : Requests()) EXPECT_EQ(request.Authorization, kToken);
}

TEST_F(UpdatePoliciesTest, CountsFailedSendsAndGoesOn) {
  // Five sends follow the two fetches, and the second and third of them fail. The answer 201 is a
  // failure for a dataset POST but a success for a policy PUT, so both cases are scripted here.
  fake_
      .Answer(200, R"({"lifecycle_stages":[{"lifecycle_stage":"a","type_of_test":"test",
                        "label":"A"}]})")
      .Answer(200, R"([{"name":"p1"}])")
      .Answer(200, "{}")                          // PUT a
      .Answer(201, R"({"lifecycle_stage":"b"})")  // POST b: only 200 is a success
      .Fail("connection refused")                 // POST c
      .Answer(201, "")                            // PUT p1
      .Answer(200, "");                           // PUT p2
  base::Error err = RunWithFile(R"({
    "custom_datasets": [
      {"lifecycle_stage": "a", "type_of_test": "test", "label": "A"},
      {"lifecycle_stage": "b", "type_of_test": "code", "label": "B"},
      {"lifecycle_stage": "c", "type_of_test": "code", "label": "C"}
    ],
    "policies": [
      {"name": "p1", "rules": [{"stage": "s"}]},
      {"name": "p2", "rules": [{"stage": "s"}]}
    ]})");

  // Failed sends do not become the command's error; only the printed count reports them.
  EXPECT_FALSE(err) << err.text();
  // The count of 2 stands where OK would be, and the entries after the failures are still sent.
  EXPECT_EQ(Out(),
            "\ntfd: List of Custom Dataset modifications:\n"
            "tfd: UPDATE: a\n"
            "tfd: CREATE: b\n"
            "tfd: CREATE: c\n"
            "\ntfd: List of Policy modifications:\n"
            "tfd: UPDATE: p1\n"
            "tfd: CREATE: p2\n"
            "\ntfd: Sending data to service:\n"
            "tfd: Updating Custom Dataset successful: a\n"
            "tfd: Updating Policy successful: p1\n"
            "tfd: Creating Policy successful: p2\n"
            "tfd: Number of failed operations: 2\n");
  // A refused send shows the status and the body, a send without an answer shows the transport's
  // error text.
  EXPECT_EQ(Err(),
            "FAILED\n"
            "tfd: Failed to create Custom Dataset (b) with error: response code: 201 - body: "
            "{\"lifecycle_stage\":\"b\"}\n\n"
            "FAILED\n"
            "tfd: Failed to create Custom Dataset (c) with error: connection refused\n\n");
  EXPECT_EQ(Requests().size(), 7u);
  EXPECT_NE(Trace().find("POST Lifecycle Stages: Non 200 response, body: "
                         "{\"lifecycle_stage\":\"b\"}"),
            std::string::npos);
}

TEST_F(UpdatePoliciesTest, ReportsRefusedPolicySends) {
  fake_.Answer(200, kNoStages).Answer(200, kNoPolicies).Answer(400, R"({"error":"bad <rule>"})");
  base::Error err = RunWithFile(R"({"custom_datasets": [],
                                    "policies": [{"name": "p", "rules": [{"stage": "s"}]}]})");

  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(Err(),
            "FAILED\n"
            "tfd: Failed to create Policy (p) with error: response code: 400 - body: "
            "{\"error\":\"bad \\u003crule\\u003e\"}\n\n");
  EXPECT_NE(Out().find("tfd: Number of failed operations: 1\n"), std::string::npos);
}

TEST_F(UpdatePoliciesTest, StopsBeforeAnyCallWhenTheFileIsMissingOrInvalid) {
  // Only the path is built; no file is written there, so opening it must fail.
  const std::string missing = (dir_.path() / "none.json").string();
  // The first two cases expect the same message: an empty value for "file" counts as a missing
  // flag.
  const struct {
    std::vector<std::string> args;
    std::string want_err;
  } cases[] = {
      {{}, "FAILED\ntfd: file flag not specified\n\n"},
      {{"--file", ""}, "FAILED\ntfd: file flag not specified\n\n"},
      {{"--file", missing},
       "FAILED\ntfd: Error reading the JSON File: open " + missing +
           ": no such file or directory\n\n"},
      {{"--file", (kFixtures / "bad-type-of-test.json").string()},
       "FAILED\ntfd: Error reading the JSON File: Invalid JSON Format - unsupported type_of_test "
       "value in custom dataset, valid values are \"test\" and \"code\"\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_err);
    // The stream collects text across runs, so it is emptied before each case to compare that
    // case's message alone.
    err_.str("");
    base::Error err = Run(c.args);
    EXPECT_TRUE(err);
    EXPECT_EQ(Err(), c.want_err);
  }
  // Checked once after the loop, since neither output nor requests are cleared between the cases:
  // not one of them may have printed a listing or reached the service.
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(Requests().empty());
}

// One way for a fetch to fail. With a status of 0 the body field holds the transport's error text
// instead of a response body. The loop adds the "FAILED" line and the closing blank line to
// want_err.
struct FetchFailure {
  const char* name;
  int stages_status;  // 0: no answer
  std::string stages_body;
  int policies_status;  // -1: not asked
  std::string policies_body;
  std::string want_err;
};

TEST_F(UpdatePoliciesTest, StopsWhenAFetchFails) {
  // A stages body that is not JSON is reported as null, while a refused or misshapen policies
  // answer is reported as {"policies":null} whatever it held. Status 500 on the policies has a
  // message of its own without the code.
  const std::vector<FetchFailure> cases = {
      {"stages refused with a page", 404, "<html>not here</html>", -1, "",
       "tfd: Error getting the lifecycle stages: response code: 404 - body: null"},
      {"stages refused with an object", 403, R"({"message":"no <access>"})", -1, "",
       "tfd: Error getting the lifecycle stages: response code: 403 - body: "
       "{\"message\":\"no \\u003caccess\\u003e\"}"},
      {"stages without an answer", 0, "timeout", -1, "",
       "tfd: Error getting the lifecycle stages: timeout"},
      {"stages without the list", 200, R"({"stages":[]})", -1, "",
       "tfd: Error getting the lifecycle stages: invalid response from the lifecycle data "
       "service, no lifecycle_stages list - body: {\"stages\":[]}"},
      {"policies failing inside", 200, kNoStages, 500, R"({"error":"x"})",
       "tfd: Error getting policies Internal error while getting policies from service"},
      {"policies refused", 200, kNoStages, 401, R"({"error":"who?"})",
       "tfd: Error getting policies response code: 401 - body: {\"policies\":null}"},
      {"policies without an answer", 200, kNoStages, 0, "reset by peer",
       "tfd: Error getting policies reset by peer"},
      {"policies not a list", 200, kNoStages, 200, R"({"policies":[]})",
       "tfd: Error getting policies invalid response from the gate service, no list of "
       "policies - body: {\"policies\":null}"},
  };
  for (const FetchFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // A transport of its own for each case keeps the request count from adding up and leaves no
    // queued answer to the next case.
    FakeTransport fake;
    ScopedTransport use(fake);
    if (c.stages_status == 0) {
      fake.Fail(c.stages_body);
    } else {
      fake.Answer(c.stages_status, c.stages_body);
    }
    if (c.policies_status == 0) fake.Fail(c.policies_body);
    // With -1 neither branch queues anything, because the policies must not be asked for once the
    // stages have failed.
    if (c.policies_status > 0) fake.Answer(c.policies_status, c.policies_body);
    err_.str("");
    out_.str("");

    // The policy file is a valid one, so the fetch is the only thing left that can stop the
    // command.
    base::Error err = RunWithFile((ReadFile(kFixtures / "valid.json")));
    EXPECT_TRUE(err);
    EXPECT_EQ(Err(), "FAILED\n" + c.want_err + "\n\n");
    EXPECT_EQ(Out(), "");
    // One request if the stages failed, two if the policies did; in no case a send.
    EXPECT_EQ(fake.requests().size(), c.policies_status < 0 ? 1u : 2u);
  }
}

TEST_F(UpdatePoliciesTest, TracesTheInternalErrorOfThePolicyFetch) {
  fake_.Answer(200, kNoStages).Answer(500, R"({"error":"db down"})");
  EXPECT_TRUE(RunWithFile(ReadFile(kFixtures / "valid.json")));
  // The user sees only a general message for status 500, so the trace is where the status can be
  // found.
  EXPECT_NE(Trace().find("Get Policies: Failed with status 500:  {\"policies\":null}\n"),
            std::string::npos);
}

TEST_F(UpdatePoliciesTest, ClusterURLReplacesTheServiceBases) {
  ScopedEnv cluster("TALLYFOLD_CLUSTER_URL", "https://cluster.example.com:9443");
  // Neither base can be parsed, so the run succeeds only if the cluster URL is used in place of
  // both.
  context_.KelmURL = "::not a url";
  context_.GateserviceURL = "::not a url";
  fake_.Answer(200, kNoStages).Answer(200, kNoPolicies).Answer(201, "{}");
  base::Error err = RunWithFile(R"({"custom_datasets": [],
                                    "policies": [{"name": "..", "rules": [{"stage": "s"}]}]})");

  EXPECT_FALSE(err) << err.text();
  ASSERT_EQ(Requests().size(), 3u);
  // The cluster address gains one path prefix for each service, "/kelm" and "/gateservice", ahead
  // of the usual path.
  EXPECT_EQ(Requests()[0].URL,
            "https://cluster.example.com:9443/kelm/v3/toolchainids/tc-1/lifecyclestages");
  EXPECT_EQ(Requests()[1].URL,
            "https://cluster.example.com:9443/gateservice/api/v5/toolchainids/tc-1/policies");
  // A name of dots must not climb out of the policies folder.
  EXPECT_EQ(Requests()[2].URL,
            "https://cluster.example.com:9443/gateservice/api/v5/toolchainids/tc-1/policies/"
            "%2E%2E");
}

TEST_F(UpdatePoliciesTest, AnEmptyClusterURLIsIgnoredAndABadBaseFailsTheFetch) {
  // Set but empty has to behave like unset, otherwise the bad KelmURL below would never be looked
  // at.
  ScopedEnv cluster("TALLYFOLD_CLUSTER_URL", "");
  context_.KelmURL = "://kelm";
  base::Error err = RunWithFile(ReadFile(kFixtures / "valid.json"));

  EXPECT_TRUE(err);
  EXPECT_EQ(Err(),
            "FAILED\ntfd: Error getting the lifecycle stages: parse \"://kelm\": missing "
            "protocol scheme\n\n");
  // The URL is rejected before the transport is reached, so no request is recorded.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(UpdatePoliciesTest, WarnsOfRulesThatCannotBeNamedAndSendsThemAsTheyAre) {
  // Only one send is queued: the three rules travel inside a single policy.
  fake_.Answer(200, kNoStages).Answer(200, kNoPolicies).Answer(200, "{}");
  base::Error err = RunWithFile(R"({"custom_datasets": [],
      "policies": [{"name": "p", "rules": [{"stage": "build"}, {"percentPass": 1},
                                           {"stage": 5, "name": 7}]}]})");

  EXPECT_FALSE(err) << err.text();
  // Positions count from 0, so the second and third rules are reported as 1 and 2. The warnings go
  // to the normal output, do not count as failed operations and leave the final OK in place.
  EXPECT_EQ(Out(),
            "\ntfd: List of Custom Dataset modifications:\n"
            "\ntfd: List of Policy modifications:\n"
            "tfd: CREATE: p\n"
            "tfd: p: the rule at position 1 has neither a \"name\" nor a \"stage\" text; it is "
            "sent without a name\n"
            "tfd: p: the rule at position 2 has neither a \"name\" nor a \"stage\" text; it is "
            "sent without a name\n"
            "\ntfd: Sending data to service:\n"
            "tfd: Creating Policy successful: p\n"
            "OK\n");
  ASSERT_EQ(Requests().size(), 3u);
  // The first rule still gets its name "build0". The others go out as they were read: no name is
  // made up, and the numbers 7 and 5 are not turned into text.
  EXPECT_EQ(Requests()[2].Body,
            R"({"name":"p","description":"","rules":[{"name":"build0","stage":"build"},)"
            R"({"percentPass":1},{"name":7,"stage":5}]})");
}

}  // namespace
}  // namespace tfd::commands
