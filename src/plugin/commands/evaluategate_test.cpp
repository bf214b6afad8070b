// SPDX-License-Identifier: Apache-2.0
// Tests of the gate command against the fake transport: the decision URL, the
// decision block byte for byte, and what every kind of answer returns to the
// action.
#include "plugin/commands/evaluategate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "plugin/commands/actions.h"
#include "plugin/commands/tables.h"
#include "tests/support/command_test.h"
#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

using testing_support::CommandTest;
using testing_support::ScopedEnv;

// The first test looks for the part after the scheme in the trace, where it must not appear.
constexpr char kToken[] = "Bearer gate-s3cr3t";
// The URL for the flags that Run supplies by default. It has no query, because none of them is a
// rule type.
constexpr char kDecisionURL[] =
    "https://gateservice.example.com/api/v5/toolchainids/tc-1/buildartifacts/"
    "my-app/builds/42/"
    "policies/gold/decisions";
// Spelled out apart from the command's own constant, so a change to the line there makes these
// tests fail. The newline is part of the expected output.
constexpr char kStars[] =
    "****************************************************"
    "**************************\n";

// Covers the output up to the closing stars and leaves out the verdict. Callers add "OK\n", or
// nothing when a forced negative decision puts its failure on the error output.
std::string block(const std::string& link, const char* proceed) {
  return std::string(kStars) + "Check Gate report here -  " + link + "\n" +
         "Gate decision to proceed is:  " + proceed + "\n" + kStars;
}

// The id and toolchain here match the "decision-7" answers and the context's tc-1. Some case
// tables keep a pointer into this string, which works because it outlives them.
const std::string kLink =
    "https://console.example.com/devops/tallyfold/"
    "decisionreport?reportId=decision-7&toolchainId="
    "tc-1";

class EvaluateGateTest : public CommandTest {
 protected:
  EvaluateGateTest() {
    context_.ControlCenterURL = "https://console.example.com";
    context_.IamToken = kToken;
  }

  // The flags of a complete command line, with `extra` appended (a later flag
  // wins).
  base::Error Run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-P", "gold", "-L", "my-app", "-N", "42"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunArgs(args);
  }

  base::Error RunArgs(const std::vector<std::string>& args) {
    // Several tests call Run in a loop and compare the whole output, so text left from the
    // previous case has to go first.
    ClearOutput();
    base::cli::Context flags = ParseFlags(kGateEvaluate, args);
    return EvaluateGate().Run(flags, context_, ui_);
  }
};

TEST_F(EvaluateGateTest, PrintsTheDecisionBlockAndOK) {
  fake_.Answer(200, R"({"decision_id":"decision-7","contents":{"proceed":true}})");
  base::Error err = Run();

  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(Out(), block(kLink, "true") + "OK\n");
  EXPECT_EQ(Err(), "");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Method, "POST");
  EXPECT_EQ(Requests()[0].URL, kDecisionURL);
  EXPECT_EQ(Requests()[0].Authorization, kToken);
  // The request must carry no body at all, which differs from sending an empty one.
  EXPECT_FALSE(Requests()[0].Body.has_value());
  // decisionURL reads both names from the context, so the run copies them there from the flags
  // before it builds the URL.
  EXPECT_EQ(context_.LogicalAppName, "my-app");
  EXPECT_EQ(context_.BuildNumber, "42");
  std::string trace = Trace();
  EXPECT_NE(trace.find("gate-evaluate called\n"), std::string::npos);
  EXPECT_EQ(trace.find("gate-s3cr3t"), std::string::npos);
}

TEST_F(EvaluateGateTest, BuildsTheDecisionURL) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    const char* gateservice;
    const char* cluster;  // nullptr: unset
    std::string want;
  };
  const std::string prefix = "/api/v5/toolchainids/tc-1/buildartifacts/";
  // Paths and queries escape differently: a space is %20 in a path segment but "+" in the rule
  // type. With a rule type, the gate base's own query is parsed and written again in key order:
  // "b=2&a=1&flag&k=%zz" gives a=1, b=2, "flag=" and then lifecycle_stage_names, while k is
  // dropped for its bad escape. That query comes from the gate base even when the cluster URL
  // supplies the host. Without a rule type, even "?b=2" is dropped.
  const Case cases[] = {
      {"no rule type", {}, "https://gateservice.example.com", nullptr, kDecisionURL},
      {"rule type",
       {"-E", "unittest"},
       "https://gateservice.example.com",
       nullptr,
       std::string(kDecisionURL) + "?lifecycle_stage_names=unittest"},
      {"rule type escaped",
       {"-E", "unit test&x"},
       "https://gateservice.example.com",
       nullptr,
       std::string(kDecisionURL) + "?lifecycle_stage_names=unit+test%26x"},
      {"names escaped",
       {"-P", "release/candidate 1", "-L", "my app", "-N", "1.0/rc"},
       "https://gateservice.example.com",
       nullptr,
       "https://gateservice.example.com" + prefix +
           "my%20app/builds/1.0%2Frc/policies/release%2Fcandidate%201/"
           "decisions"},
      {"dot names escaped",
       {"-P", "..", "-L", ".", "-N", ".."},
       "https://gateservice.example.com",
       nullptr,
       "https://gateservice.example.com" + prefix + "%2E/builds/%2E%2E/policies/%2E%2E/decisions"},
      {"cluster",
       {},
       "https://gateservice.example.com",
       "https://cluster.example.com",
       "https://cluster.example.com/gateservice" + prefix +
           "my-app/builds/42/policies/gold/decisions"},
      {"cluster empty", {}, "https://gateservice.example.com", "", kDecisionURL},
      {"base query re-encoded",
       {"-E", "fvt"},
       "https://gateservice.example.com?b=2&a=1&flag&k=%zz",
       "https://cluster.example.com",
       "https://cluster.example.com/gateservice" + prefix +
           "my-app/builds/42/policies/gold/"
           "decisions?a=1&b=2&flag=&lifecycle_stage_names=fvt"},
      {"base query without rule type",
       {},
       "https://gateservice.example.com?b=2",
       "https://cluster.example.com",
       "https://cluster.example.com/gateservice" + prefix +
           "my-app/builds/42/policies/gold/decisions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> cluster;
    if (c.cluster != nullptr) cluster.emplace("TALLYFOLD_CLUSTER_URL", c.cluster);
    // The fixture's context is shared by all passes, so each case has to state its own gate base.
    context_.GateserviceURL = c.gateservice;
    fake_.Answer(200, R"({"decision_id":"d","contents":{"proceed":true}})");
    EXPECT_FALSE(Run(c.flags));
    // Calling back() on an empty list is undefined, so the test stops here if nothing was sent.
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back().URL, c.want);
  }
}

TEST_F(EvaluateGateTest, LinksToTheReportOverHTTPSOnTheConsoleHostName) {
  struct Case {
    const char* console;
    const char* decision_id;
    const char* want;
  };
  // Only the host name survives from the console URL: the first case loses http, port 8443, path,
  // query and fragment and still gives kLink. The second keeps the host's capital letters and
  // encodes the id "d 1&x/y" as "d+1%26x%2Fy".
  const Case cases[] = {
      {"http://console.example.com:8443/some/path?x=1#f", "decision-7", kLink.c_str()},
      {"https://Console.Example.com", "d 1&x/y",
       "https://Console.Example.com/devops/tallyfold/"
       "decisionreport?reportId=d+1%26x%2Fy&"
       "toolchainId=tc-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.console);
    context_.ControlCenterURL = c.console;
    // The id is pasted into the JSON unescaped, so a case must not use quotes or backslashes in
    // it.
    fake_.Answer(200, std::string(R"({"contents":{"proceed":false},"decision_id":")") +
                          c.decision_id + "\"}");
    // A negative decision without forcedecision is still a successful run: no error, and OK after
    // the block.
    EXPECT_FALSE(Run());
    EXPECT_EQ(Out(), block(c.want, "false") + "OK\n");
  }
}

TEST_F(EvaluateGateTest, TurnsEveryAnswerIntoItsOutcome) {
  struct Case {
    const char* name;
    bool force;
    int status;  // 0: no answer
    // With status 0 this is the transport's error text instead of an answer body.
    const char* body;
    std::string out;
    std::string err;
    const char* returned;  // nullptr: no error
  };
  const char* kTrue = R"({"decision_id":"decision-7","contents":{"proceed":true}})";
  const char* kFalse = R"({"decision_id":"decision-7","contents":{"proceed":false}})";
  const char* kRefusal = R"({"status":"not_found","error":"Policy gold was not found"})";
  const std::string refused = "FAILED\ntfd: Failed to evaluate gate, Policy gold was not found\n\n";
  // This is how the message format renders a JSON null, the value refuse passes on when the answer
  // has no error member or is not a JSON object.
  const std::string unusable = "FAILED\ntfd: Failed to evaluate gate, %!s(<nil>)\n\n";
  // forcedecision changes two outcomes only: a negative decision returns "Exit" after its block,
  // and a refusal returns "NoHelp". A missing answer returns no error either way. The 200 rows
  // each break one condition of readDecision, such as "true" as text instead of a boolean, and so
  // end as refusals. The 201 row carries a perfectly usable decision and is refused too, because
  // the body is read for a decision only under status 200.
  const Case cases[] = {
      {"true", false, 200, kTrue, block(kLink, "true") + "OK\n", "", nullptr},
      {"true forced", true, 200, kTrue, block(kLink, "true") + "OK\n", "", nullptr},
      {"false", false, 200, kFalse, block(kLink, "false") + "OK\n", "", nullptr},
      {"false forced", true, 200, kFalse, block(kLink, "false"), "FAILED\ntfd: Failed\n\n", "Exit"},
      {"refused", false, 404, kRefusal, "", refused, nullptr},
      {"refused forced", true, 404, kRefusal, "", refused, "NoHelp"},
      {"numeric error member", false, 500, R"({"error":500})", "",
       "FAILED\ntfd: Failed to evaluate gate, %!s(float64=500)\n\n", nullptr},
      {"no answer", false, 0, "connection refused", "",
       "FAILED\ntfd: Failed to evaluate gate decision connection refused\n\n", nullptr},
      {"no answer forced", true, 0, "connection refused", "",
       "FAILED\ntfd: Failed to evaluate gate decision connection refused\n\n", nullptr},
      {"200 without contents", true, 200, R"({"decision_id":"d"})", "", unusable, "NoHelp"},
      {"200 with a text proceed", false, 200,
       R"({"decision_id":"d","contents":{"proceed":"true"}})", "", unusable, nullptr},
      {"200 with contents not an object", true, 200, R"({"decision_id":"d","contents":[true]})", "",
       unusable, "NoHelp"},
      {"200 with a numeric decision id", true, 200,
       R"({"decision_id":7,"contents":{"proceed":true}})", "", unusable, "NoHelp"},
      {"200 not JSON", false, 200, "<html>", "", unusable, nullptr},
      {"201 with a decision", true, 201, kTrue, "", unusable, "NoHelp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status == 0) {
      fake_.Fail(c.body);
    } else {
      fake_.Answer(c.status, c.body);
    }
    std::vector<std::string> flags;
    // The flag takes no value, so an unforced case leaves it out altogether.
    if (c.force) flags.push_back("--forcedecision");
    base::Error err = Run(flags);
    // Comparing both streams in full also shows that a refusal prints no part of the decision
    // block.
    EXPECT_EQ(Out(), c.out);
    EXPECT_EQ(Err(), c.err);
    if (c.returned == nullptr) {
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_TRUE(err);
      EXPECT_EQ(err.text(), c.returned);
    }
  }
}

TEST_F(EvaluateGateTest, InternalErrorsEndWithoutError) {
  struct Case {
    const char* name;
    const char* gateservice;
    const char* console;
    const char* cluster;  // nullptr: unset
    size_t requests;
    const char* err;
  };
  const Case cases[] = {
      {"gate URL", "://gate", "https://console.example.com", nullptr, 0,
       "tfd: Internal error invalid Gateservice URL"},
      {"gate URL under cluster", "https://gate/%zz", "https://console.example.com",
       "https://cluster.example.com", 0, "tfd: Internal error invalid Gateservice URL"},
      {"console URL", "https://gate", "https://console.example.com/%", nullptr, 1,
       "tfd: Internal error invalid ControlCenter URL"},
      {"link", "https://gate", "https://[fe80::1%25en0]/", nullptr, 1,
       "tfd: Internal error failed to parse ControlCenter URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> cluster;
    if (c.cluster != nullptr) cluster.emplace("TALLYFOLD_CLUSTER_URL", c.cluster);
    context_.GateserviceURL = c.gateservice;
    context_.ControlCenterURL = c.console;
    // Requests pile up over the loop, so each case is measured by the growth from this count.
    size_t before = Requests().size();
    // Every case prepares the same answer, so one that a run never uses cannot change what a later
    // case sees.
    fake_.Answer(200, R"({"decision_id":"d","contents":{"proceed":false}})");
    // The decision is negative and forced, yet no error is expected: a failed link returns before
    // the forcedecision check is reached.
    EXPECT_FALSE(Run({"--forcedecision"}));
    EXPECT_EQ(Requests().size(), before + c.requests);
    // The block is printed only once the link exists, so the output stays empty even when a
    // decision was received.
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), std::string("FAILED\n") + c.err + "\n\n");
  }
}

}  // namespace
}  // namespace tfd::commands
