// SPDX-License-Identifier: Apache-2.0
// End to end: gate-evaluate run as the built tfd against the emulator's gate
// service: the decision URL, the decision block byte for byte, and every row of
// the exit status table.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

// Drives gate-evaluate and compares the printed block, the recorded POST and the exit status.
// SetUp gives every test the policy "gold"; a test then records builds for the emulator to judge,
// or programs a fixed answer in its place. BrokerAnswersWith changes one of the service URLs that
// tfd learns from the broker, and Evaluate supplies the basic flags, which a case can override.
// The emulator numbers its decisions and Block expects that number, so the order of the runs
// within a test matters.
const std::string kBrokerPath = std::string("/globalauth/toolchainids/") + kE2EToolchain;
// Matches the flags Evaluate passes by default; a case that overrides -P, -L or -N needs a path of
// its own.
const std::string kDecisions = std::string("/gateservice/api/v5/toolchainids/") + kE2EToolchain +
                               "/buildartifacts/app/builds/42/policies/gold/decisions";
const std::string kStars =
    "***************************************************"
    "***************************\n";

class Gate : public E2ETest {
 protected:
  void SetUp() override {
    // The base fixture goes first, since the next line already uses its server.
    E2ETest::SetUp();
    server().AddPolicy(kE2EToolchain, "gold", R"({"rules":[{"stage":"unittest"}]})");
  }

  // The extra flags go last and a later flag wins, so {"-N", "43"} judges build 43 and {"-P", ""}
  // leaves the policy empty.
  ProcessResult Evaluate(std::vector<std::string> extra = {}) {
    return RunTfd(CommandLine("gate-evaluate", {"-P", "gold", "-L", "app", "-N", "42"}, extra));
  }

  // The decision block for the n-th decision of the emulator.
  std::string Block(int n, const char* proceed) {
    // The link names the host without a port, although the emulator's URLs carry one: tfd keeps
    // only the console's host name.
    return kStars +
           "Check Gate report here -  "
           "https://127.0.0.1/devops/tallyfold/decisionreport" +
           "?reportId=decision-" + std::to_string(n) + "&toolchainId=" + kE2EToolchain + "\n" +
           "Gate decision to proceed is:  " + proceed + "\n" + kStars;
  }

  // Answers the broker with the emulator's own URLs, one of them replaced.
  void BrokerAnswersWith(const std::string& key, const std::string& value) {
    const std::string base = server().BaseURL();
    std::string kelm = base + "/kelm", gate = base + "/gateservice", console = base + "/console";
    // Only these two keys are replaced; with another key the broker's answer keeps the emulator's
    // own URLs.
    if (key == "gateservice") gate = value;
    if (key == "controlcenter") console = value;
    // The URLs are pasted into the JSON as they are, so a value must not contain quotation marks
    // or backslashes.
    server().Program("GET", kBrokerPath,
                     {200, R"({"service_urls":{"kelm":")" + kelm + R"(","gateservice":")" + gate +
                               R"(","controlcenter":")" + console + R"(","vornbroker":")" + base +
                               R"(","cfapi":")" + base + R"(","envid":"emulator-env"}})"});
  }
};

TEST_F(Gate, PostsWithoutBodyAndPrintsTheDecisionBlock) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  ProcessResult result = Evaluate();
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  // This is the emulator's first decision, hence number 1.
  EXPECT_EQ(result.Stdout, Block(1, "true") + "OK\n");
  EXPECT_EQ(result.Stderr, "");
  std::vector<emulator::RecordedRequest> decisions = ServiceRequests(server());
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].Method, "POST");
  EXPECT_EQ(decisions[0].Path, kDecisions);
  // Without -E there is no rule type to send, so the query stays empty.
  EXPECT_EQ(decisions[0].Query, "");
  EXPECT_EQ(decisions[0].BodySize, 0u);
  EXPECT_EQ(decisions[0].Header("Authorization"), server().AccessToken());
}

TEST_F(Gate, BuildsTheDecisionURL) {
  server().AddPolicy(kE2EToolchain, "release/candidate 1", R"({"rules":[{"stage":"x"}]})");
  // The emulator's own gate service answers below /gateservice, so a request below /cluster needs
  // a fixed answer.
  server().Program("POST", "/cluster/gateservice/*",
                   {200, R"({"decision_id":"d-9","contents":{"proceed":true}})"});
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    const char* cluster;  // nullptr: set empty
    std::string path;
    std::string query;
  };
  const std::string prefix =
      std::string("/gateservice/api/v5/toolchainids/") + kE2EToolchain + "/buildartifacts/";
  // Path and query are escaped differently. In the query a blank becomes + and & becomes %26, so
  // "unit test&x" reads unit+test%26x; in the path a blank becomes %20 and a slash %2F, so "my
  // app" reads my%20app. A bare slash in "1.0/rc" would split the build number into two path
  // segments.
  const Case cases[] = {
      {"rule type", {"-E", "unittest"}, nullptr, kDecisions, "lifecycle_stage_names=unittest"},
      {"rule type with a blank",
       {"-E", "unit test&x"},
       nullptr,
       kDecisions,
       "lifecycle_stage_names=unit+test%26x"},
      {"names escaped",
       {"-P", "release/candidate 1", "-L", "my app", "-N", "1.0/rc"},
       nullptr,
       prefix + "my%20app/builds/1.0%2Frc/policies/release%2Fcandidate%201/"
                "decisions",
       ""},
      {"cluster", {"-E", "fvt"}, "/cluster", "/cluster" + kDecisions, "lifecycle_stage_names=fvt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRequests();
    // Set in every pass, so the cluster of one row cannot carry over to another. With a cluster
    // the request goes to that URL, and its path is /cluster followed by the usual one.
    SetEnv("TALLYFOLD_CLUSTER_URL", c.cluster ? server().BaseURL() + c.cluster : "");
    ProcessResult result = Evaluate(c.flags);
    ExpectRan(result);
    // No build is recorded in this test, but without -D the status does not depend on the
    // decision; only the URL is at stake.
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    std::vector<emulator::RecordedRequest> decisions = ServiceRequests(server());
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].Path, c.path);
    EXPECT_EQ(decisions[0].Query, c.query);
  }
}

TEST_F(Gate, EveryOutcomeEndsWithItsStatus) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  server().AddBuild(kE2EToolchain, "app", "43", "fail");
  emulator::Answer closed;
  closed.CloseWithoutAnswer = true;
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    // With nullopt the emulator's own gate service answers, judging by the recorded builds and
    // policies.
    std::optional<emulator::Answer> gate_answer;
    std::string broker_key;  // a service URL the broker answers with `broker_value`
    std::string broker_value;
    // With -D, a negative decision, a refusal or an unusable decision gives 1; without it, a
    // negative decision or a refusal gives 0. A connection closed without an answer and a URL that
    // does not parse give 0 even with -D. A missing flag and a failed authorisation give 1 without
    // it.
    int exit_status;
    std::string stdout_text;  // "<help>": the command's help
    std::string stderr_text;  // a regular expression
  };
  // In a raw string \n stays two characters, which the regular expression reads as a newline. Only
  // a negative decision under -D ends with this line.
  const std::string dated = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Exit\n)";
  // The first five rows each use up one decision number, from Block(1) to Block(5), so adding,
  // removing or moving one of them means renumbering the others.
  const Case cases[] = {
      {"decision true", {}, std::nullopt, "", "", 0, Block(1, "true") + "OK\n", ""},
      {"decision true, forced", {"-D"}, std::nullopt, "", "", 0, Block(2, "true") + "OK\n", ""},
      {"decision false", {"-N", "43"}, std::nullopt, "", "", 0, Block(3, "false") + "OK\n", ""},
      {"decision false, forced",
       {"-N", "43", "--forcedecision"},
       std::nullopt,
       "",
       "",
       1,
       Block(4, "false"),
       R"(FAILED\ntfd: Failed\n\n)" + dated},
      {"rule type not met, forced",
       {"-E", "unittest", "-D"},
       std::nullopt,
       "",
       "",
       1,
       Block(5, "false"),
       R"(FAILED\ntfd: Failed\n\n)" + dated},
      {"refusal",
       {"-P", "silver"},
       std::nullopt,
       "",
       "",
       0,
       "",
       R"(FAILED\ntfd: Failed to evaluate gate, Policy silver was not found\n\n)"},
      {"refusal, forced",
       {"-P", "silver", "-D"},
       std::nullopt,
       "",
       "",
       1,
       "",
       R"(FAILED\ntfd: Failed to evaluate gate, Policy silver was not found\n\n)"},
      {"refusal without error member, forced",
       {"-D"},
       emulator::Answer{503, "unavailable"},
       "",
       "",
       1,
       "",
       R"(FAILED\ntfd: Failed to evaluate gate, %!s\(<nil>\)\n\n)"},
      {"unusable decision, forced",
       {"-D"},
       emulator::Answer{200, R"({"decision_id":"d","contents":{"proceed":"no"}})"},
       "",
       "",
       1,
       "",
       R"(FAILED\ntfd: Failed to evaluate gate, %!s\(<nil>\)\n\n)"},
      {"no answer",
       {},
       closed,
       "",
       "",
       0,
       "",
       R"(FAILED\ntfd: Failed to evaluate gate decision [^\n]+\n\n)"},
      {"no answer, forced",
       {"-D"},
       closed,
       "",
       "",
       0,
       "",
       R"(FAILED\ntfd: Failed to evaluate gate decision [^\n]+\n\n)"},
      {"gate URL does not parse",
       {"-D"},
       std::nullopt,
       "gateservice",
       "://gate",
       0,
       "",
       R"(FAILED\ntfd: Internal error invalid Gateservice URL\n\n)"},
      {"console URL does not parse",
       {"-D"},
       std::nullopt,
       "controlcenter",
       "https://c/%zz",
       0,
       "",
       R"(FAILED\ntfd: Internal error invalid ControlCenter URL\n\n)"},
      {"link does not parse",
       {"-D"},
       std::nullopt,
       "controlcenter",
       "https://[fe80::1%25en0]/",
       0,
       "",
       R"(FAILED\ntfd: Internal error failed to parse ControlCenter URL\n\n)"},
      {"missing flag",
       {"-P", ""},
       std::nullopt,
       "",
       "",
       1,
       "<help>",
       R"(FAILED\ntfd: policy flag not specified\n\n)"},
      {"authorisation fails",
       {"--toolchainid", ""},
       std::nullopt,
       "",
       "",
       1,
       "",
       R"(FAILED\ntfd: evaluategate failed, toolchain ID value not provided\n\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the gate answer and the broker URLs of the row before. Recorded builds and the
    // decision count survive this, and the rows rely on both.
    server().ClearAnswers();
    if (c.gate_answer) server().Program("POST", "/gateservice/*", *c.gate_answer);
    if (!c.broker_key.empty()) BrokerAnswersWith(c.broker_key, c.broker_value);
    ProcessResult result = Evaluate(c.flags);
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, c.exit_status);
    // The marker stands for the help text, which is recognised by its first heading and not
    // compared in full.
    if (c.stdout_text == "<help>") {
      EXPECT_NE(result.Stdout.find("NAME:"), std::string::npos) << result.Stdout;
    } else {
      EXPECT_EQ(result.Stdout, c.stdout_text);
    }
    // The pattern must match the whole output, so an empty pattern demands that nothing was
    // written to standard error.
    EXPECT_TRUE(std::regex_match(result.Stderr, std::regex(c.stderr_text))) << result.Stderr;
  }
}

TEST_F(Gate, TheReportLinkUsesHTTPSAndTheConsoleHostNameOnly) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  // All but the host name has to drop out of the link: http gives way to https, and port 8443, the
  // path and the query disappear. The capitals in the name are kept.
  BrokerAnswersWith("controlcenter", "http://Console.Example.com:8443/some/path?x=1");
  // A fixed answer is needed to get an id with special characters; the emulator's own ids, such as
  // decision-1, have none.
  server().Program("POST", "/gateservice/*",
                   {200, R"({"contents":{"proceed":true},"decision_id":"id 1&2"})"});
  ProcessResult result = Evaluate();
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  // The id is escaped for a query, so "id 1&2" reads id+1%262. Left bare, the & would begin
  // another parameter.
  EXPECT_EQ(result.Stdout, kStars +
                               "Check Gate report here -  "
                               "https://Console.Example.com/devops/tallyfold/"
                               "decisionreport?reportId=id+1%262&toolchainId=" +
                               kE2EToolchain + "\nGate decision to proceed is:  true\n" + kStars +
                               "OK\n");
}

}  // namespace
}  // namespace testing_support
