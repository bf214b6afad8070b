// SPDX-License-Identifier: Apache-2.0
// The end-to-end harness itself: child processes, the signed-in home, the emulator over HTTPS.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include "tests/support/e2e.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// Checks the tools the other end-to-end tests stand on, so that a fault in the harness shows here
// first. The RunProcess tests start small system programs and compare output, status, signal and
// error field with known values, including a child that is killed and one that cannot start. The
// remaining tests cover the written host configuration, what a child sees through the fixture's
// Run, and the emulator's HTTPS side with a client of their own.
TEST(RunProcess, CapturesOutputAndExitStatusExactly) {
  // The output "a\0b" is built with an explicit length of 3; from the bare literal the string
  // would end before the zero byte and the case would prove nothing about binary output.
  struct Case {
    std::vector<std::string> argv;
    std::string stdin_text;
    int exit_status;
    std::string out;
    std::string err;
  } const kCases[] = {
      {{"/bin/echo", "hello", "world"}, "", 0, "hello world\n", ""},
      {{"/bin/sh", "-c", "printf 'a\\0b'; printf 'oops\\n' >&2; exit 3"},
       "",
       3,
       std::string("a\0b", 3),
       "oops\n"},
      {{"/bin/cat"}, "fed\nthrough stdin", 0, "fed\nthrough stdin", ""},
      {{"/bin/sh", "-c", "exec cat"}, "", 0, "", ""},  // stdin closed at once: EOF
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argv.back());
    ProcessResult r = RunProcess({.Argv = c.argv, .Stdin = c.stdin_text});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.ExitStatus, c.exit_status);
    EXPECT_EQ(r.Signal, 0);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Stdout, c.out);
    EXPECT_EQ(r.Stderr, c.err);
  }
}

TEST(RunProcess, GivesTheChildExactlyTheEnvironmentAndFolderAskedFor) {
  TempDir dir;
  // Sorting puts A and B on neighbouring lines, so one search below can check both.
  ProcessResult r = RunProcess({.Argv = {"/bin/sh", "-c", "env | sort; pwd"},
                                .Env = {{"A", "1"}, {"B", "two words"}},
                                .WorkDir = dir.path()});
  // sh adds PWD (and may add SHLVL); nothing of the test's own environment leaks in.
  EXPECT_NE(r.Stdout.find("A=1\nB=two words\n"), std::string::npos) << r.Stdout;
  EXPECT_EQ(r.Stdout.find("HOME="), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find(dir.path().string() + "\n"), std::string::npos);
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeLimit) {
  auto start = std::chrono::steady_clock::now();
  ProcessResult r =
      RunProcess({.Argv = {"/bin/sh", "-c", "echo started; sleep 30"}, .Timeout = 300ms});
  // Five seconds lies well above the 300 ms limit and well below the 30 s sleep, so a slow machine
  // passes but a child left to finish does not. The shell may run sleep as its own child holding
  // the output pipe, so waiting for that pipe to close would fail here too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.Signal, SIGKILL);
  EXPECT_EQ(r.ExitStatus, -1);
  // Output written before the kill must be kept.
  EXPECT_EQ(r.Stdout, "started\n");
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
  ProcessResult r = RunProcess({.Argv = {"/nonexistent/program"}});
  EXPECT_NE(r.Error, "");
  EXPECT_EQ(r.ExitStatus, -1);
}

TEST(WriteHostConfig, WritesASignedInHostRecordOwnerOnly) {
  TempDir home;
  // The quote inside the token checks the escaping: a"b has to appear in the file as a\"b.
  std::filesystem::path file = WriteHostConfig(home.path(), {.IAMToken = "Bearer a\"b"});
  EXPECT_EQ(file, home.path() / ".nimbra" / "config.json");
  std::string text = ReadFile(file);
  EXPECT_NE(text.find("\n  \"IAMToken\": \"Bearer a\\\"b\",\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("{\n  \"APIEndpoint\": ", 0), 0u);
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

class HarnessSmoke : public E2ETest {};

TEST_F(HarnessSmoke, ChildSeesTheSignedInHomeAndTheEmulator) {
  // printf repeats its one-placeholder format for each argument, which gives three lines. The &&
  // makes the command fail when the configuration cannot be read through HOME.
  ProcessResult r = Run({"/bin/sh", "-c",
                         "cat \"$HOME/.nimbra/config.json\" >/dev/null && "
                         "printf '%s\\n' \"$TFD_BROKER_URL\" \"$ADDITIONAL_CA_CERT\" \"$PWD\""});
  ASSERT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, server().BaseURL() + "\n" + server().CAPath().string() + "\n" +
                          workdir().string() + "\n");
  std::string config = ReadFile(home() / ".nimbra" / "config.json");
  EXPECT_NE(config.find("\"IAMToken\": \"" + server().AccessToken() + "\""), std::string::npos);
}

TEST_F(HarnessSmoke, EmulatorAnswersOverHTTPSTrustingOnlyItsCA) {
  httplib::SSLClient cli("127.0.0.1", server().Port());
  cli.set_ca_cert_path(server().CAPath().c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_tcp_nodelay(true);
  // Needed for the connection count below: without it each of the three requests could open its
  // own connection.
  cli.set_keep_alive(true);
  httplib::Headers auth = {{"Authorization", server().AccessToken()}};
  std::string path = std::string("/globalauth/toolchainids/") + kE2EToolchain;
  for (int i = 0; i < 3; ++i) {
    httplib::Result res = cli.Get(path, auth);
    // Must stop the test, since a failed request holds no response for res->status to read.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_EQ(server().ConnectionCount(), 1);  // one kept-alive connection for all three
  ASSERT_EQ(server().Requests().size(), 3u);
  EXPECT_EQ(server().Requests()[0].Header("Authorization"), server().AccessToken());

  httplib::SSLClient untrusting("127.0.0.1", server().Port());
  untrusting.enable_server_certificate_verification(true);
  untrusting.set_ca_cert_path("/nonexistent.pem");
  // The request carries the valid token, so the missing CA is what makes it fail.
  EXPECT_FALSE(untrusting.Get(path, auth));
}

}  // namespace
}  // namespace testing_support
