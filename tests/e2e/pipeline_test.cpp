// End to end: the settings a CI pipeline switches on through TFD_* variables, against the
// emulator's programmed failures: retries, time limits, invalid values.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kBuilds =
    std::string("/kelm/v3/toolchainids/") + kE2EToolchain + "/buildartifacts/app/builds";

emulator::Answer busy(std::string retry_after = "1") {
  emulator::Answer answer{.Status = 503, .Body = R"({"error":"busy"})"};
  if (!retry_after.empty()) answer.Headers = {{"Retry-After", retry_after}};
  return answer;
}

class Pipeline : public E2ETest {
 protected:
  ProcessResult Build(std::vector<std::string> extra = {}) {
    return RunTfd(CommandLine("buildrecord-publish",
                              {"-B", "main", "-R", "https://git.example.com/app.git", "-C",
                               "c0ffee", "-S", "pass", "-L", "app", "-N", "42"},
                              extra));
  }

  // The methods and paths of the service requests, in order.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (const emulator::RecordedRequest& r : ServiceRequests(server())) {
      calls.push_back(r.Method + " " + r.Path + " -> " + std::to_string(r.Status));
    }
    return calls;
  }

  std::string BuildsURL() { return server().BaseURL() + kBuilds; }
};

TEST_F(Pipeline, BusyServiceIsAskedAgainAfterRetryAfter) {
  server().ProgramSequence("POST", kBuilds, {busy(), busy()});
  SetEnv("TFD_RETRIES", "3");
  auto started = std::chrono::steady_clock::now();
  ProcessResult result = Build();
  auto took = std::chrono::steady_clock::now() - started;
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stdout, "tfd: Build record uploaded successfully\nOK\n");
  EXPECT_EQ(result.Stderr, "tfd: POST " + BuildsURL() + " failed (503); retry 1 of 3 in 1.0s\n" +
                               "tfd: POST " + BuildsURL() +
                               " failed (503); retry 2 of 3 in 1.0s\n");
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"POST " + kBuilds + " -> 503", "POST " + kBuilds + " -> 503",
                                      "POST " + kBuilds + " -> 200"}));
  EXPECT_EQ(server().Builds(kE2EToolchain).size(), 1u);
  EXPECT_GE(took, seconds(2));
}

TEST_F(Pipeline, WithoutRetriesABusyServiceFailsAsToday) {
  server().ProgramSequence("POST", kBuilds, {busy(), busy()});
  ProcessResult result = Build();
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr,
            "FAILED\ntfd: Failed to publish build record to Tallyfold, Body:map[error:busy]\n\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST " + kBuilds + " -> 503"}));
}

TEST_F(Pipeline, PostCutOffAfterSendingIsNotRepeated) {
  // The record goes out on a connection of its own.
  server().Program("GET", "/globalauth/*", {.Headers = {{"Connection", "close"}}});
  server().ProgramSequence("POST", kBuilds, {{.CloseWithoutAnswer = true}});
  SetEnv("TFD_RETRIES", "3");
  ProcessResult result = Build();
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_TRUE(
      result.Stderr.starts_with("FAILED\ntfd: Failed to publish build record to Tallyfold "
                                "Post \"" +
                                BuildsURL() + "\": "))
      << result.Stderr;
  EXPECT_EQ(result.Stderr.find("retry"), std::string::npos) << result.Stderr;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST " + kBuilds + " -> 0"}));
}

TEST_F(Pipeline, PutCutOffAfterSendingIsRepeated) {
  const std::string policy =
      std::string("/gateservice/api/v5/toolchainids/") + kE2EToolchain + "/policies/p1";
  temp().Write("work/policies.json",
               R"({"custom_datasets":[],"policies":[{"name":"p1","rules":[{"stage":"build"}]}]})");
  // Every request goes out on a connection of its own.
  server().Program("GET", "/*", {.Headers = {{"Connection", "close"}}});
  server().ProgramSequence("PUT", policy, {{.CloseWithoutAnswer = true}});
  SetEnv("TFD_RETRIES", "2");
  ProcessResult result = RunTfd(CommandLine("policies-update", {"--file", "policies.json"}));
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_TRUE(
      result.Stderr.starts_with("tfd: PUT " + server().BaseURL() + policy + " failed (Put \""))
      << result.Stderr;
  EXPECT_NE(result.Stderr.find("); retry 1 of 2 in "), std::string::npos) << result.Stderr;
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], "PUT " + policy + " -> 0");
  EXPECT_EQ(calls[3], "PUT " + policy + " -> 201");
  EXPECT_TRUE(result.Stdout.ends_with("\ntfd: Creating Policy successful: p1\nOK\n"))
      << result.Stdout;
}

TEST_F(Pipeline, BudgetStopsRetries) {
  server().ProgramSequence("POST", kBuilds, {busy("5"), busy("5")});
  SetEnv("TFD_RETRIES", "3");
  SetEnv("TFD_RETRY_BUDGET", "3");
  ProcessResult result = Build();
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stderr,
            "FAILED\ntfd: Failed to publish build record to Tallyfold, Body:map[error:busy]\n\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"POST " + kBuilds + " -> 503"}));
}

TEST_F(Pipeline, RefusedConnectionsAreRetriedThenFailAsUsual) {
  // A port that nobody listens on: the broker cannot be reached at all.
  SetEnv("TFD_BROKER_URL", "https://127.0.0.1:1");
  SetEnv("TFD_RETRIES", "2");
  SetEnv("TFD_RETRY_BUDGET", "10");
  ProcessResult result = Build();
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  const std::string url =
      "https://127.0.0.1:1/globalauth/toolchainids/" + std::string(kE2EToolchain);
  size_t first = result.Stderr.find("tfd: GET " + url + " failed (Get \"" + url + "\": ");
  size_t second = result.Stderr.find("; retry 2 of 2 in ");
  EXPECT_EQ(first, 0u) << result.Stderr;
  EXPECT_NE(second, std::string::npos) << result.Stderr;
  EXPECT_NE(result.Stderr.find("FAILED\n"), std::string::npos) << result.Stderr;
}

TEST_F(Pipeline, TimeLimitEndsASilentExchange) {
  server().Program("POST", kBuilds, {.Delay = seconds(20)});
  SetEnv("TFD_HTTP_TIMEOUT", "2");
  auto started = std::chrono::steady_clock::now();
  ProcessResult result = Build();
  auto took = std::chrono::steady_clock::now() - started;
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_TRUE(
      result.Stderr.starts_with("FAILED\ntfd: Failed to publish build record to Tallyfold "
                                "Post \"" +
                                BuildsURL() + "\": "))
      << result.Stderr;
  EXPECT_GE(took, milliseconds(1900));
  EXPECT_LT(took, seconds(8));
}

TEST_F(Pipeline, InvalidValuesStopTheRunBeforeAnyRequest) {
  struct Case {
    const char* name;
    const char* value;
    const char* allowed;
  };
  const Case cases[] = {
      {"TFD_RETRIES", "11", "a whole number from 0 to 10"},
      {"TFD_RETRIES", "-1", "a whole number from 0 to 10"},
      {"TFD_RETRY_BUDGET", "0", "whole seconds from 1 to 3600"},
      {"TFD_HTTP_TIMEOUT", "2.5", "whole seconds from 1 to 3600"},
      {"TFD_SONARQUBE_WAIT", "3601", "whole seconds from 0 to 3600"},
      {"TFD_STRICT", "yes", "use 1 or 0"},
      {"TFD_DRYRUN", "true", "use 1 or 0"},
      {"TFD_GLOBSTAR", " 1", "use 1 or 0"},
      {"TFD_PROGRESS", "2", "use 1 or 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRequests();
    SetEnv(c.name, c.value);
    ProcessResult result = Build();
    UnsetEnv(c.name);
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(result.Stderr, "FAILED\ntfd: invalid " + std::string(c.name) + " \"" + c.value +
                                 "\": " + c.allowed + "\n\n");
    EXPECT_TRUE(server().Requests().empty());
  }
}

TEST_F(Pipeline, EmptyValuesCountAsUnset) {
  for (const char* name : {"TFD_RETRIES", "TFD_STRICT", "TFD_SUMMARY", "TFD_DRYRUN"}) {
    SetEnv(name, "");
  }
  ProcessResult result = Build();
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stdout, "tfd: Build record uploaded successfully\nOK\n");
  EXPECT_EQ(result.Stderr, "");
}

}  // namespace
}  // namespace testing_support
