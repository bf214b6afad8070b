// SPDX-License-Identifier: Apache-2.0
// End to end: the command action's authorisation — the toolchain id, the broker's answers with
// their messages and statuses, and the trace of the exchange.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::E2ETest;
using testing_support::HostConfig;
using testing_support::kE2EToolchain;
using testing_support::ProcessResult;

// Runs the built tfd against the emulator and pins what happens between finding the toolchain id
// and acting on the broker's answer. A test prepares the environment or the host configuration,
// programs a broker reply where it needs one, starts tfd with RunTfd, then checks the process
// result and the requests the emulator recorded. Runs inside one test share the emulator and the
// environment, so the loops reset what an earlier case left behind. A refusal ends the run at
// authorisation, which is why a single recorded request is enough to judge it.
const std::string kBrokerPath = std::string("/globalauth/toolchainids/") + kE2EToolchain;

// The ASSERT macros return from this helper only; the calling test goes on with its own
// expectations even when one of them fails.
void expectRan(const ProcessResult& result) {
  ASSERT_EQ(result.Error, "");
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
}

class Discovery : public E2ETest {
 protected:
  // The one broker request of a run: its path and the token it carried.
  void expectOneBrokerRequest(const std::string& path) {
    std::vector<emulator::RecordedRequest> requests = server().Requests();
    // Guards requests[0] below, and also shows that tfd neither asked twice nor went on to another
    // service.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Path, path);
    EXPECT_EQ(requests[0].Header("Authorization"), server().AccessToken());
  }
};

TEST_F(Discovery, MissingToolchainIDStopsEachCommandBeforeAnyRequest) {
  struct Case {
    const char* Name;
    // The name tfd prints in the error, which need not be the one typed: "p" is reported as
    // testrecord-publish.
    const char* Failure;
  };
  const Case kCases[] = {
      {"buildrecord-publish", "buildrecord-publish"},
      {"p", "testrecord-publish"},
      {"publishdeployrecord", "deployrecord-publish"},
      // gate-evaluate names itself by its older name here, under every name.
      {"gate-evaluate", "evaluategate"},
      {"g", "evaluategate"},
      {"updatepolicies", "policies-update"},
  };
  // Without QVS_URL the pipeline's toolchain id is not consulted.
  SetEnv("PIPELINE_TOOLCHAIN_ID", "tc-pipeline");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    // The flag is present with an empty value, which must end the same way as giving no id.
    ProcessResult result = RunTfd({c.Name, "--toolchainid="});
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stdout, "");  // no help
    EXPECT_EQ(result.Stderr, "FAILED\ntfd: " + std::string(c.Failure) +
                                 " failed, toolchain ID value not provided\n\n");
  }
  // Requests are not cleared inside the loop, so this one check covers the runs of all the cases.
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(Discovery, BrokerRefusalsEndWithStatusOneAndTheirMessage) {
  struct Case {
    const char* Name;
    emulator::Answer Reply;
    std::string Message;  // after "tfd: buildrecord-publish failed, "
  };
  // The 403 body carries a message that the expected text leaves out. For other statuses the
  // parsed body is printed as a map, directly after the code with no space; a body that is not
  // JSON gives the empty map[].
  const Case kCases[] = {
      {"401",
       {401, R"({"status":"unauthorized"})"},
       "Failed Authentication failed, try nimbra login"},
      {"403",
       {403, R"({"status":"forbidden","message":"secret"})"},
       "Failed You do not have access to the toolchain"},
      {"500", {500, R"({"error":"x"})"}, "Failed response code: 500body: map[error:x]"},
      {"502, not JSON",
       {502, "<html>bad gateway</html>", "text/html"},
       "Failed response code: 502body: map[]"},
  };
  SetEnv("TOOLCHAIN_ID", kE2EToolchain);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    // Each case programs the same path, so the previous reply has to go first; the requests are
    // cleared so that the count of one holds for this run alone.
    server().ClearAnswers();
    server().ClearRequests();
    server().Program("GET", kBrokerPath, c.Reply);
    // Required flags such as the repository URL are missing here, yet the broker's refusal is what
    // gets reported: authorisation comes before the flag check.
    ProcessResult result = RunTfd({"b", "-B", "main"});
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(result.Stderr, "FAILED\ntfd: buildrecord-publish failed, " + c.Message + "\n\n");
    expectOneBrokerRequest(kBrokerPath);
  }
}

TEST_F(Discovery, UnreachableBrokerReportsTheClientFailure) {
  SetEnv("TOOLCHAIN_ID", kE2EToolchain);
  emulator::Answer close;
  // The connection ends without an HTTP reply, so tfd has no status to report and must show its
  // client's own error.
  close.CloseWithoutAnswer = true;
  server().Program("GET", kBrokerPath, close);
  ProcessResult result = RunTfd({"g"});
  expectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Stdout, "");
  // A pattern is needed because the port and the words of the client's error vary. regex_match has
  // to cover the whole text, so nothing may come before FAILED or after the blank line.
  const std::regex want(
      "FAILED\ntfd: evaluategate failed, Failed Get \"https://127\\.0\\.0\\.1:[0-9]+" +
      kBrokerPath + "\": [^\n]+\n\n");
  EXPECT_TRUE(std::regex_match(result.Stderr, want)) << result.Stderr;
}

TEST_F(Discovery, ToolchainIDComesFromTheStrongestSource) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Env;
    std::vector<std::string> Args;
    const char* Toolchain;
  };
  // The pipeline row is the counterpart of the test for a missing id: PIPELINE_TOOLCHAIN_ID counts
  // once QVS_URL is set.
  const Case kCases[] = {
      {"flag over environment", {{"TOOLCHAIN_ID", "tc-env"}}, {"b", "-I", "tc-flag"}, "tc-flag"},
      {"flag after a positional",
       {{"TOOLCHAIN_ID", "tc-env"}},
       {"up", "extra", "--toolchainid", "tc-flag"},
       "tc-flag"},
      {"environment", {{"TOOLCHAIN_ID", "tc-env"}}, {"d"}, "tc-env"},
      {"pipeline",
       {{"QVS_URL", "https://pipeline.example"}, {"PIPELINE_TOOLCHAIN_ID", "tc-pipeline"}},
       {"p"},
       "tc-pipeline"},
      // The override reaches the same broker whatever environment the pipeline
      // names.
      {"dev environment",
       {{"NIMBRA_DEVOPS_ENV", "dev"}, {"TOOLCHAIN_ID", "tc-dev"}},
       {"g"},
       "tc-dev"},
  };
  emulator::Answer refuse{403, R"({"status":"forbidden"})"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    server().ClearAnswers();
    server().ClearRequests();
    // The wildcard answers whichever id tfd picks, so a wrong choice shows up as a wrong path in
    // expectOneBrokerRequest.
    server().Program("GET", "/globalauth/*", refuse);
    for (const auto& [name, value] : c.Env) SetEnv(name, value);
    ProcessResult result = RunTfd(c.Args);
    // Variables would otherwise reach the next case, for example TOOLCHAIN_ID from "environment"
    // into "pipeline".
    for (const auto& entry : c.Env) UnsetEnv(entry.first);
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    expectOneBrokerRequest(std::string("/globalauth/toolchainids/") + c.Toolchain);
  }
}

TEST_F(Discovery, TraceShowsTheExchangeButNeverTheToken) {
  SetEnv("TOOLCHAIN_ID", kE2EToolchain);
  server().Program("GET", kBrokerPath, {403, R"({"status":"forbidden","message":"no entry"})"});
  const std::string failure =
      "FAILED\ntfd: buildrecord-publish failed, Failed You do not have access to the toolchain\n\n";
  const std::string secret = "tallyfold-demo-token";
  auto expectTrace = [&](const std::string& trace) {
    EXPECT_NE(trace.find("GetTallyfoldServerDetails called\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(kBrokerPath), std::string::npos) << trace;
    // The map is printed with message before status, although the reply body has them the other
    // way round.
    EXPECT_NE(trace.find("GetTallyfoldServerDetails: Failed with status 403:  map[message:no entry "
                         "status:forbidden]\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
  };

  {
    SCOPED_TRACE("NIMBRA_TRACE=true: the error output");
    SetEnv("NIMBRA_TRACE", "true");
    ProcessResult result = RunTfd({"b"});
    // Has to be cleared before the next block, since the variable wins over the host's Trace
    // setting tested there.
    UnsetEnv("NIMBRA_TRACE");
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    expectTrace(result.Stderr);
    // Without this check a shorter output would make the unsigned subtraction below wrap round.
    ASSERT_GE(result.Stderr.size(), failure.size());
    EXPECT_EQ(result.Stderr.substr(result.Stderr.size() - failure.size()), failure);
  }
  {
    SCOPED_TRACE("host Trace setting: a file, appended");
    std::filesystem::path trace_file = temp().path() / "trace.log";
    HostConfig config;
    // SetHostConfig starts from a fresh record, so the token must be filled in again or tfd would
    // stop as signed out.
    config.IAMToken = server().AccessToken();
    config.Trace = trace_file.string();
    SetHostConfig(config);
    ProcessResult result = RunTfd({"b"});
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    // An exact match: with the trace going to a file, none of it may appear on the error output.
    EXPECT_EQ(result.Stderr, failure);
    expectTrace(testing_support::ReadFile(trace_file));
    if (!testing_support::TestsWindowsBinary()) {  // POSIX modes only
      EXPECT_EQ(std::filesystem::status(trace_file).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
  {
    SCOPED_TRACE("NIMBRA_TRACE=false wins over the host setting");
    HostConfig config;
    config.IAMToken = server().AccessToken();
    config.Trace = "true";
    SetHostConfig(config);
    SetEnv("NIMBRA_TRACE", "false");
    ProcessResult result = RunTfd({"b"});
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stderr, failure);
  }
}

}  // namespace
