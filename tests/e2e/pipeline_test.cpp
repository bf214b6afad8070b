// SPDX-License-Identifier: Apache-2.0
// End to end: the settings a CI pipeline switches on through TFD_* variables, against the
// emulator's programmed failures: retries, time limits, invalid values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    return RunTfd(BuildRecordCommandLine(extra));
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
  // A wait that would end after the budget is not taken, however far it reaches.
  struct Case {
    const char* retry_after;
    const char* budget;
  };
  const Case cases[] = {{"5", "3"}, {"Fri, 31 Dec 9999 23:59:59 GMT", "120"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    server().ClearRequests();
    server().ProgramSequence("POST", kBuilds, {busy(c.retry_after)});
    SetEnv("TFD_RETRIES", "3");
    SetEnv("TFD_RETRY_BUDGET", c.budget);
    ProcessResult result = Build();
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stderr,
              "FAILED\ntfd: Failed to publish build record to Tallyfold, Body:map[error:busy]\n\n");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"POST " + kBuilds + " -> 503"}));
  }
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

constexpr const char* kSwitchValues = "use 1 or 0 (or true/false, yes/no, on/off)";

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
      {"TFD_STRICT", "y", kSwitchValues},
      {"TFD_DRYRUN", "enabled", kSwitchValues},
      {"TFD_GLOBSTAR", " 1", kSwitchValues},
      {"TFD_PROGRESS", "2", kSwitchValues},
      {"TFD_CI_DETECT", "true!", kSwitchValues},
      {"TFD_FOLDERS", "10", kSwitchValues},
      {"TFD_SUMMARY_APPEND", "ja", kSwitchValues},
      {"TFD_INSPECT", "2", kSwitchValues},
      {"TFD_CI_OUTPUT", "-1", kSwitchValues},
      {"TFD_PROFILE", "CI", "use ci"},
      {"TFD_PROFILE", "1", "use ci"},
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

TEST_F(Pipeline, CredentialsInURLFlagsAreRemovedWithAWarning) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  ProcessResult build = Build(
      {"-R", "https://bob:hunter2@git.example.com/app.git", "-J", "https://ci@jobs.example.com/1"});
  ProcessResult deploy =
      RunTfd(CommandLine("deployrecord-publish",
                         {"-E", "prod", "-S", "pass", "-L", "app", "-N", "42", "-A",
                          "https://u:p@app.example.com/", "-J", "https://jobs.example.com/2"}));
  ExpectRan(build);
  ExpectRan(deploy);
  EXPECT_EQ(build.Stdout,
            "tfd: warning: the --repositoryurl flag held credentials; they were removed from the "
            "record\n"
            "tfd: warning: the --joburl flag held credentials; they were removed from the record\n"
            "tfd: Build record uploaded successfully\nOK\n");
  EXPECT_EQ(deploy.Stdout,
            "tfd: warning: the --appurl flag held credentials; they were removed from the record\n"
            "tfd: Deployment record uploaded successfully\nOK\n");
  std::vector<emulator::RecordedRequest> sent = ServiceRequests(server());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].Body.find(R"("repository_url":"https://git.example.com/app.git")"),
            std::string::npos);
  EXPECT_NE(sent[0].Body.find(R"("job_url":"https://jobs.example.com/1")"), std::string::npos);
  EXPECT_NE(sent[1].Body.find(R"("app_url":"https://app.example.com/")"), std::string::npos);
  EXPECT_NE(sent[1].Body.find(R"("job_url":"https://jobs.example.com/2")"), std::string::npos);
  for (const auto& r : sent) EXPECT_EQ(r.Body.find("hunter2"), std::string::npos);
}

TEST_F(Pipeline, AFailedSonarQubeTaskEndsTheWaitAtOnce) {
  emulator::SonarAnalysis analysis;
  analysis.TaskStates = {"FAILED"};
  server().AddSonarAnalysis(analysis);
  temp().Write("work/report-task.txt", server().ReportTaskText(analysis));
  SetEnv("TFD_SONARQUBE_WAIT", "600");
  ProcessResult result = RunTfd(
      CommandLine("testrecord-publish", {"-L", "app", "-N", "42", "-T", "sonarqube", "-F",
                                         "report-task.txt", "-K", emulator::kDemoSonarToken}));
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stderr,
            "FAILED\ntfd: testrecord-publish failed, error: Sonarqube analysis "
            "ended in state FAILED, server " +
                server().SonarURL() + "/api/ce/task?id=" + analysis.TaskID + "\n\n");
  EXPECT_EQ(ServiceRequests(server()).size(), 1u);
}

// Runs tfd with its error stream on a pseudo-terminal (what a person at a console sees) and its
// standard output on a pipe; returns what arrived on the terminal.
std::string RunOnTerminal(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::filesystem::path& dir, int* exit_status) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "<no pty>";
  std::string slave_name = ::ptsname(master);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    int slave = ::open(slave_name.c_str(), O_RDWR);
    int null_out = ::open("/dev/null", O_WRONLY);
    if (slave < 0 || null_out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(slave, 2);
    ::dup2(null_out, 1);
    ::dup2(null_out, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    seen.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return seen;
}

TEST_F(Pipeline, ProgressShowsOnATerminalOnly) {
  TFD_SKIP_FOR_WINDOWS_BINARY("the terminal is a POSIX pseudo-terminal");
  // 1.5 MiB of JSON: its record is above the size that shows progress.
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  temp().Write("work/big.json", "[\"" + std::string(1536 * 1024, 'x') + "\"]");
  SetEnv("TFD_PROGRESS", "1");  // also for the run on a pipe
  std::map<std::string, std::string> env = {{"HOME", home().string()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"TFD_BROKER_URL", server().BaseURL()},
                                            {"ADDITIONAL_CA_CERT", server().CAPath().string()},
                                            {"TFD_PROGRESS", "1"}};
  const std::vector<std::string> args = {"testrecord-publish",
                                         "--toolchainid",
                                         kE2EToolchain,
                                         "-L",
                                         "app",
                                         "-N",
                                         "42",
                                         "-T",
                                         "unittest",
                                         "-F",
                                         "big.json"};
  std::vector<std::string> argv = TfdCommand(args);
  int exit_status = -1;
  std::string terminal = RunOnTerminal(argv, env, workdir(), &exit_status);
  EXPECT_EQ(exit_status, 0);
  EXPECT_TRUE(terminal.starts_with("\rbig.json: ")) << terminal;
  EXPECT_NE(terminal.find(" of 2.0 MiB, "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("big.json: 2.0 MiB of 2.0 MiB, "), std::string::npos) << terminal;
  EXPECT_TRUE(terminal.ends_with("/s\x1b[K\r\x1b[K")) << terminal;

  // The name on the status line is escaped as in every message: it cannot drive the terminal
  // or start a line.
  std::filesystem::rename(workdir() / "big.json", workdir() / "big\x1b[2J\n.json");
  argv.back() = "big*.json";
  terminal = RunOnTerminal(argv, env, workdir(), &exit_status);
  EXPECT_EQ(exit_status, 0);
  EXPECT_TRUE(terminal.starts_with("\rbig\\x1b[2J\\n.json: ")) << terminal;
  EXPECT_EQ(terminal.find("\x1b[2J"), std::string::npos) << terminal;
  std::filesystem::rename(workdir() / "big\x1b[2J\n.json", workdir() / "big.json");

  ProcessResult piped = RunTfd(args);
  ExpectRan(piped);
  EXPECT_EQ(piped.ExitStatus, 0);
  EXPECT_EQ(piped.Stderr, "");
  EXPECT_EQ(piped.Stdout, "tfd: Successfully uploaded big.json\nOK\n");
}

TEST_F(Pipeline, AnyDepthPatternsFindNestedFilesInOrder) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  const std::string xml = "<testsuite/>";
  temp().Write("work/r/a/b/y.xml", xml);
  temp().Write("work/r/a/c.xml", xml);
  const std::vector<std::string> args = CommandLine(
      "testrecord-publish", {"-L", "app", "-N", "42", "-T", "unittest", "-F", "r/**/*.xml"});
  ProcessResult today = RunTfd(args);
  SetEnv("TFD_GLOBSTAR", "1");
  ProcessResult nested = RunTfd(args);
  ExpectRan(today);
  ExpectRan(nested);
  EXPECT_EQ(today.Stdout, testing_support::TfdPaths("tfd: Successfully uploaded r/a/c.xml\nOK\n"));
  EXPECT_EQ(nested.Stdout, testing_support::TfdPaths("tfd: Successfully uploaded r/a/b/y.xml\nOK\n"
                                                     "tfd: Successfully uploaded r/a/c.xml\nOK\n"));
  EXPECT_EQ(nested.Stderr, "");
  EXPECT_EQ(ServiceRequests(server()).size(), 3u);
}

TEST_F(Pipeline, ALargeUploadToAServerThatReadsSlowlyArrivesWhole) {
  // The server reads the 8 MiB body slowly, so the sender keeps finding the connection full and
  // waits until it can write again (which a Windows emulation's socket event never told
  // libcurl: the upload stood still until it timed out).
  emulator::Options options;
  options.BodyReadPause = std::chrono::milliseconds(1);
  emulator::Emulator slow(options);
  ASSERT_FALSE(slow.Start());
  slow.AddBuild(kE2EToolchain, "app", "42", "pass");
  SetEnv("TFD_BROKER_URL", slow.BaseURL());
  SetEnv("ADDITIONAL_CA_CERT", slow.CAPath().string());
  temp().Write("work/big.json", "[\"" + std::string(6 * 1024 * 1024, 'x') + "\"]");
  ProcessResult result = RunTfd(CommandLine(
      "testrecord-publish", {"-L", "app", "-N", "42", "-T", "unittest", "-F", "big.json"}));
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.Stdout, "tfd: Successfully uploaded big.json\nOK\n");
  const std::vector<emulator::RecordedRequest> sent = ServiceRequests(slow);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(sent[0].BodySize, 8u * 1024 * 1024);
}

TEST_F(Pipeline, AnyDepthPatternsTakeNoFolderLinkAndNoNameThatLeadsNowhere) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  temp().Write("work/r/a/c.xml", "<testsuite/>");
  namespace fs = std::filesystem;
  // A link back up would be walked for ever (on Windows a reparse point, which the filesystem
  // library follows); a name that is no valid text, which a Windows emulation without a locale
  // hands over as an empty name, would list its folder again for ever.
  fs::create_directories(temp().path() / "work" / "r" / "b");
  fs::create_directory_symlink("..", temp().path() / "work" / "r" / "b" / "loop");
  fs::create_directories(temp().path() / "work" / "r" / "\x80z" / "in");
  SetEnv("TFD_GLOBSTAR", "1");
  ProcessResult result = RunTfd(CommandLine(
      "testrecord-publish", {"-L", "app", "-N", "42", "-T", "unittest", "-F", "r/**/*.xml"}));
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stdout, testing_support::TfdPaths("tfd: Successfully uploaded r/a/c.xml\nOK\n"));
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(ServiceRequests(server()).size(), 1u);
}

}  // namespace
}  // namespace testing_support
