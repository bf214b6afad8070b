// SPDX-License-Identifier: Apache-2.0
// End to end: the road from the command line to a command's action — the parser's outcomes, the
// commands' help, the start-up checks, the configuration and the language of the fixed words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/commands/tables.h"
#include "tests/support/e2e.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::E2ETest;
using testing_support::HostConfig;
using testing_support::ProcessResult;

// The help texts, kept as golden files the unit tests read too. Their lines that name the
// program use the last element of its path, which for a Windows binary keeps its ".exe".
std::string helpOf(std::string_view command) {
  // The file is named after the command's full name, so callers pass "buildrecord-publish" and not
  // "b"; "tfd" gives the help of the program itself.
  std::string text = testing_support::ReadFile(std::filesystem::path(TFD_FIXTURE_DIR) / "help" /
                                               (std::string(command) + ".txt"));
  // "tfd - ..." is the application's name, not the program's.
  const std::string program = testing_support::TfdPath().filename().string();
  // The line break and the indent limit the match to lines that start with the program's name,
  // leaving mentions inside a sentence alone.
  const std::string named = "\n   tfd ";
  // The search resumes one character further on, so the loop also ends when the program is plain
  // "tfd" and the replacement equals what it replaces.
  for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 1)) {
    if (text.compare(at + named.size(), 1, "-") == 0) continue;
    text.replace(at, named.size(), "\n   " + program + " ");
  }
  return text;
}

// Expected for any command line while signed out, because the sign-in check runs before the
// arguments are parsed.
constexpr const char* kLoginFailure =
    "FAILED\ntfd: You are not logged in. Log in by running \"nimbra login\".\n\n";

// Builds the uncoloured form of the message; the test with forced colour spells out its own.
std::string prohibited(std::string_view name) {
  return "FAILED\ntfd: Environment variable \"" + std::string(name) +
         "\" is prohibited. Remove this environment variable.\n\n";
}

// "YYYY/MM/DD hh:mm:ss <error>\n", the line the plug-in writes for an error the parser returns.
void expectDatedLine(const std::string& text, const std::string& error) {
  static const std::regex kDate(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  // The stamp is 10 characters of date and 8 of time with a space after each, 20 in all. Shorter
  // text stops here, before substr(20) could throw.
  ASSERT_GE(text.size(), 20u) << text;
  EXPECT_TRUE(std::regex_match(text.substr(0, 20), kDate)) << text;
  EXPECT_EQ(text.substr(20), error + "\n");
}

// Called before the status is judged, so that a tfd that never started, hung or was killed is
// reported as such and not as a wrong exit status.
void expectRan(const ProcessResult& result) {
  ASSERT_EQ(result.Error, "");
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
}

class Dispatch : public E2ETest {
 protected:
  void SignOut() { SetHostConfig(HostConfig{}); }
};

TEST_F(Dispatch, ParserOutcomesFollowTheCommandLine) {
  struct Case {
    std::vector<std::string> Args;
    std::string Stdout;
    std::string Stderr;      // exact, when DatedError is empty
    std::string DatedError;  // the error text of the dated line on standard error
    // 0 for help, 1 for a flag error, 3 for a command or help topic that does not exist.
    int Status;
  };
  // The parser's message has a single dash even though the command line below has two.
  const std::string flag_not_defined = "flag provided but not defined: -bogus";
  const std::string needs_argument = "flag needs an argument: -env";
  // A flag error inside a command prints "Incorrect Usage:" and that command's help. One before
  // the command name, as in "--bogus b", prints "Incorrect Usage." with a full stop and the
  // program's help. In both, the error also goes to standard error as a dated line.
  const Case kCases[] = {
      {{}, helpOf("tfd"), "", "", 0},
      {{"help"}, helpOf("tfd"), "", "", 0},
      {{"h"}, helpOf("tfd"), "", "", 0},
      {{"--help"}, helpOf("tfd"), "", "", 0},
      {{"-h"}, helpOf("tfd"), "", "", 0},
      {{"help", "b"}, helpOf("buildrecord-publish"), "", "", 0},
      {{"h", "evaluategate"}, helpOf("gate-evaluate"), "", "", 0},
      {{"publishtestrecord", "-h"}, helpOf("testrecord-publish"), "", "", 0},
      {{"up", "--help"}, helpOf("policies-update"), "", "", 0},
      {{"bogus"}, "", "No help topic for 'bogus'\n", "", 3},
      {{"help", "bogus"}, "", "No help topic for 'bogus'\n", "", 3},
      {{"SendMetadata", "extra"}, "", "No help topic for 'SendMetadata'\n", "", 3},
      {{"sendmetadata"}, "", "No help topic for 'sendmetadata'\n", "", 3},
      {{"b", "--bogus"},
       "Incorrect Usage: " + flag_not_defined + "\n\n" + helpOf("buildrecord-publish"),
       "",
       flag_not_defined,
       1},
      {{"deployrecord-publish", "--env"},
       "Incorrect Usage: " + needs_argument + "\n\n" + helpOf("deployrecord-publish"),
       "",
       needs_argument,
       1},
      {{"--bogus", "b"},
       "Incorrect Usage. " + flag_not_defined + "\n\n" + helpOf("tfd"),
       "",
       flag_not_defined,
       1},
  };
  for (const Case& c : kCases) {
    std::string line;
    for (const std::string& arg : c.Args) line += " " + arg;
    SCOPED_TRACE("tfd" + line);
    ProcessResult result = RunTfd(c.Args);
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, c.Status);
    EXPECT_EQ(result.Stdout, c.Stdout);
    // The rows with a dated error cannot be compared whole, since the time of the run is part of
    // the line.
    if (c.DatedError.empty()) {
      EXPECT_EQ(result.Stderr, c.Stderr);
    } else {
      expectDatedLine(result.Stderr, c.DatedError);
    }
  }
  // Help and usage errors never reach a service.
  EXPECT_TRUE(server().Requests().empty());
}

// The names themselves are pinned by the parser's unit tests; here the program answers each.
TEST_F(Dispatch, EveryNameOfACommandShowsItsHelp) {
  // The names come from the plug-in's own tables, so a new alias is covered without touching this
  // test, while a new command also needs a help file under its full name.
  for (const tfd::commands::CommandTable* table : tfd::commands::AllCommands()) {
    std::vector<std::string> names{std::string(table->Name)};
    names.insert(names.end(), table->Aliases.begin(), table->Aliases.end());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      ProcessResult result = RunTfd({name, "--help"});
      expectRan(result);
      EXPECT_EQ(result.ExitStatus, 0);
      // Whatever alias was typed, the help must be that of the full name.
      EXPECT_EQ(result.Stdout, helpOf(table->Name));
      EXPECT_EQ(result.Stderr, "");
    }
  }
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(Dispatch, MissingRequiredFlagIsNamedThenTheHelpFollows) {
  struct Case {
    std::vector<std::string> Args;
    const char* Command;
    const char* Missing;
  };
  // Only the first missing flag is named. For the build record, no flags gives branch, -B alone
  // gives repositoryurl, and -B with -R gives commitid. An empty value, as in "--branch=", counts
  // as missing.
  const Case kCases[] = {
      {{"b"}, "buildrecord-publish", "branch"},
      {{"publishbuildrecord", "-B", "main"}, "buildrecord-publish", "repositoryurl"},
      {{"buildrecord-publish", "--branch="}, "buildrecord-publish", "branch"},
      // Flags after a positional argument still count.
      {{"b", "extra", "--branch", "main", "-R", "r"}, "buildrecord-publish", "commitid"},
      {{"p"}, "testrecord-publish", "filelocation"},
      {{"d", "--env", "prod"}, "deployrecord-publish", "status"},
      {{"g"}, "gate-evaluate", "policy"},
      {{"evaluategate", "-P", "p"}, "gate-evaluate", "logicalappname"},
      {{"up"}, "policies-update", "file"},
  };
  // Without an id the run would stop at the toolchain check and never reach the required flags.
  SetEnv("TOOLCHAIN_ID", testing_support::kE2EToolchain);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Args.front() + " missing " + c.Missing);
    server().ClearRequests();
    ProcessResult result = RunTfd(c.Args);
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stderr, "FAILED\ntfd: " + std::string(c.Missing) + " flag not specified\n\n");
    EXPECT_EQ(result.Stdout, helpOf(c.Command));
    // The toolchain was authorised first, and nothing else was asked.
    std::vector<emulator::RecordedRequest> requests = server().Requests();
    // Guards requests[0], and the count of one shows that the flags are checked before any service
    // but the broker is asked.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path,
              std::string("/globalauth/toolchainids/") + testing_support::kE2EToolchain);
  }
}

TEST_F(Dispatch, GateDecisionsUnderForceDecisionEndWithoutHelp) {
  SetEnv("TOOLCHAIN_ID", testing_support::kE2EToolchain);
  // The path is made of the values passed below: "app" from -L, "1" from -N and "p" from -P.
  const std::string decisions = std::string("/gateservice/api/v5/toolchainids/") +
                                testing_support::kE2EToolchain +
                                "/buildartifacts/app/builds/1/policies/p/decisions";
  // Both runs use the same arguments, so only the programmed reply decides how they end.
  const std::vector<std::string> args = {"g", "-P", "p", "-L", "app", "-N", "1", "-D"};
  {
    SCOPED_TRACE("negative decision: the parser hands Exit back, dated");
    emulator::Answer negative;
    negative.Status = 200;
    // The service answers with success; it is "proceed": false in the body that makes the run
    // fail.
    negative.Body = R"({"decision_id":"d1","contents":{"proceed":false}})";
    // Answers are not cleared between the two blocks, so this one is limited to the first run.
    negative.Times = 1;
    server().Program("POST", decisions, negative);
    ProcessResult result = RunTfd(args);
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stdout.find("NAME:"), std::string::npos) << result.Stdout;
    const std::string failure = "FAILED\ntfd: Failed\n\n";
    // Must be an assertion: the substr below relies on the text starting with the failure message
    // and being at least that long.
    ASSERT_EQ(result.Stderr.rfind(failure, 0), 0u) << result.Stderr;
    expectDatedLine(result.Stderr.substr(failure.size()), "Exit");
  }
  {
    SCOPED_TRACE("refusal: NoHelp ends at once");
    emulator::Answer refusal;
    refusal.Status = 404;
    refusal.Body = R"({"error":"no such policy"})";
    refusal.Times = 1;
    server().Program("POST", decisions, refusal);
    ProcessResult result = RunTfd(args);
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stdout, "");
    // The text after the comma is the "error" field of the reply. The exact match also shows that
    // no dated "Exit" line follows, unlike after a negative decision.
    EXPECT_EQ(result.Stderr, "FAILED\ntfd: Failed to evaluate gate, no such policy\n\n");
  }
}

TEST_F(Dispatch, StartUpChecksRefuseBeforeTheParser) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Env;
    bool SignedIn;
    std::vector<std::string> Args;
    std::string Stdout;
    std::string Stderr;
    int Status;
  };
  // The rows pin the order of the checks. A prohibited variable counts as soon as it exists, even
  // when empty, and LOGICAL_APP_NAME is reported before BUILD_PREFIX. TFD_NO_AUTO lifts the ban
  // even with an empty value. The variables are checked before sign-in, and sign-in before
  // parsing, so a signed-out "bogus" ends with status 1 and not the parser's 3.
  const Case kCases[] = {
      {"empty LOGICAL_APP_NAME",
       {{"LOGICAL_APP_NAME", ""}},
       true,
       {"help"},
       "",
       prohibited("LOGICAL_APP_NAME"),
       1},
      {"both prohibited",
       {{"BUILD_PREFIX", "x"}, {"LOGICAL_APP_NAME", "a"}},
       true,
       {"b"},
       "",
       prohibited("LOGICAL_APP_NAME"),
       1},
      {"BUILD_PREFIX", {{"BUILD_PREFIX", ""}}, true, {}, "", prohibited("BUILD_PREFIX"), 1},
      {"TFD_NO_AUTO allows them",
       {{"TFD_NO_AUTO", ""}, {"LOGICAL_APP_NAME", "a"}, {"BUILD_PREFIX", "b"}},
       true,
       {"help"},
       helpOf("tfd"),
       "",
       0},
      {"prohibited before sign-in",
       {{"LOGICAL_APP_NAME", "a"}},
       false,
       {"b"},
       "",
       prohibited("LOGICAL_APP_NAME"),
       1},
      {"signed out, help", {}, false, {"help"}, "", kLoginFailure, 1},
      {"signed out, no arguments", {}, false, {}, "", kLoginFailure, 1},
      {"signed out, command help", {}, false, {"b", "--help"}, "", kLoginFailure, 1},
      {"signed out, unknown command", {}, false, {"bogus"}, "", kLoginFailure, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    HostConfig config;
    // Left empty for the signed-out cases. The configuration is written anew for each case, so no
    // token carries over from the one before.
    if (c.SignedIn) config.IAMToken = server().AccessToken();
    SetHostConfig(config);
    for (const auto& [name, value] : c.Env) SetEnv(name, value);
    ProcessResult result = RunTfd(c.Args);
    // Clears the variables before anything is checked; a leftover LOGICAL_APP_NAME would make the
    // signed-out cases fail with the wrong message.
    for (const auto& entry : c.Env) UnsetEnv(entry.first);
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, c.Status);
    EXPECT_EQ(result.Stdout, c.Stdout);
    EXPECT_EQ(result.Stderr, c.Stderr);
  }
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(Dispatch, ColouredMessagesWhenColourIsForced) {
  SetEnv("NIMBRA_COLOR", "true");
  SetEnv("LOGICAL_APP_NAME", "a");
  ProcessResult result = RunTfd({"b"});
  expectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  // The escape sequences set bold red for the word FAILED and bold yellow for the variable's name,
  // each followed by a reset. Without them the text equals what prohibited() returns.
  EXPECT_EQ(
      result.Stderr,
      "\x1b[31;1mFAILED\x1b[0m\ntfd: Environment variable \"\x1b[33;1mLOGICAL_APP_NAME\x1b[0m\" is "
      "prohibited. Remove this environment variable.\n\n");
}

TEST_F(Dispatch, CloudFoundrySignInAloneIsEnoughButItsTokenIsNotSent) {
  // The host's own token is empty, so the Cloud Foundry file written below is the only sign-in tfd
  // can find.
  SetHostConfig(HostConfig{});
  std::filesystem::path cf_dir = home() / ".nimbra" / ".cf";
  std::filesystem::create_directories(cf_dir);
  std::ofstream(cf_dir / "config.json")
      << R"({"ConfigVersion": 3, "AccessToken": "bearer cf-only-token"})";

  ProcessResult help = RunTfd({"help"});
  expectRan(help);
  // Status 0 shows that the sign-in check was passed; signed out, "help" would end with 1.
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_EQ(help.Stdout, helpOf("tfd"));
  EXPECT_EQ(help.Stderr, "");

  // The broker is asked with the host's own (empty) token, which it refuses.
  ProcessResult run = RunTfd({"b", "-I", testing_support::kE2EToolchain});
  expectRan(run);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Stdout, "");
  // No answer is programmed, so this is the emulator's own refusal of the token, worded as for a
  // 401.
  EXPECT_EQ(run.Stderr,
            "FAILED\ntfd: buildrecord-publish failed, Failed Authentication failed, try nimbra "
            "login\n\n");
  std::vector<emulator::RecordedRequest> requests = server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization").find("cf-only-token"), std::string::npos);
}

TEST_F(Dispatch, UnusableConfigurationEndsWithStatusTwo) {
  // The configuration file is a folder: it can neither be read nor written anew.
  std::filesystem::path config_home = temp().path() / "config-home";
  // Creates the parent folder too, and puts a folder at the very path where tfd expects its file.
  std::filesystem::create_directories(config_home / "config.json");
  SetEnv("NIMBRA_CONFIG_HOME", config_home.string());
  ProcessResult result = RunTfd({"b", "--help"});
  expectRan(result);
  // The configuration is loaded before the arguments are parsed, so even a request for help fails,
  // with a status of its own.
  EXPECT_EQ(result.ExitStatus, 2);
  EXPECT_EQ(result.Stdout, "");
  // Only the prefix is fixed; the check on the size then makes sure that some detail follows it.
  EXPECT_EQ(result.Stderr.rfind("configuration error: ", 0), 0u) << result.Stderr;
  EXPECT_GT(result.Stderr.size(), std::string("configuration error: \n").size());
  // One line, nothing else.
  EXPECT_EQ(result.Stderr.find('\n'), result.Stderr.size() - 1) << result.Stderr;
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(Dispatch, FixedWordsFollowTheHostLocale) {
  HostConfig config;
  // The token stays empty, so the run ends with the sign-in failure, which is what brings out the
  // translated word.
  config.Locale = "de_DE";
  SetHostConfig(config);
  ProcessResult result = RunTfd({"help"});
  expectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  // Only the kit's word is translated; the plug-in's message stays as it is.
  EXPECT_EQ(result.Stderr,
            "FEHLGESCHLAGEN\ntfd: You are not logged in. Log in by running \"nimbra login\".\n\n");
}

}  // namespace
