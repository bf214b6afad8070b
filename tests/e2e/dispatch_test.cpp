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

#include "tests/support/e2e.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::E2ETest;
using testing_support::HostConfig;
using testing_support::ProcessResult;

constexpr const char* kAppHelp = R"(NAME:
   tfd - Integrate with Tallyfold service

USAGE:
   tfd [global options] command [command options] [arguments...]

COMMANDS:
   buildrecord-publish, publishbuildrecord, b    Publish build record to Tallyfold
   testrecord-publish, publishtestrecord, p      Publish test record to Tallyfold
   deployrecord-publish, publishdeployrecord, d  Publish deploy record to Tallyfold
   gate-evaluate, evaluategate, g                Evaluate Tallyfold gate policy
   policies-update, updatepolicies, up           Update custom data sets and policies for a toolchain
   help, h                                       Shows a list of commands or help for one command

GLOBAL OPTIONS:
   --help, -h  show help
)";

struct CommandHelp {
  const char* Command;
  std::string Help;
};

// The help of each command; the last line holds three blanks.
const CommandHelp kCommandHelps[] = {
    {"buildrecord-publish",
     R"(NAME:
   tfd buildrecord-publish - Publish build record to Tallyfold

USAGE:
   tfd buildrecord-publish [command options] [arguments...]

OPTIONS:
   --branch value, -B value          Required, The repository branch on which the build is being performed.
   --repositoryurl value, -R value   Required, The url of the git repository.
   --commitid value, -C value        Required, The git commit id.
   --status value, -S value          Required, The build status. Acceptable values: pass/fail
   --buildnumber value, -N value     Required, Any string that identifies the build.
   --logicalappname value, -L value  Required, Name of the application
   --toolchainid value, -I value     Required, This flag is optional if TOOLCHAIN_ID environment variable is set. The value of this flag overrides the value of environment variable if both are provided.
   --joburl value, -J value          Optional, The url to the job's build logs
)"
     "   \n"},
    {"testrecord-publish",
     R"(NAME:
   tfd testrecord-publish - Publish test record to Tallyfold

USAGE:
   tfd testrecord-publish [command options] [arguments...]

OPTIONS:
   --filelocation value, -F value    Required, The location of the test results that you want to upload. This can be a single file, an entire directory, or multiple files that match a wildcard expression.
   --type value, -T value            Required, The type of test results that you want to upload. The value can be code for code coverage, unittest for unit tests, fvt for FVT tests, staticsecurityscan for static security scans, dynamicsecurityscan for dynamic app scans, sonarqube for SonarQube scans, and scanwarden for Scanwarden scans. In addition to these types you can also use a custom quality data set tag to upload test results of different type.
   --buildnumber value, -N value     Required, Any string that identifies the build.
   --logicalappname value, -L value  Required, Name of the application
   --toolchainid value, -I value     Required, This flag is optional if TOOLCHAIN_ID environment variable is set. The value of this flag overrides the value of environment variable if both are provided.
   --drilldownurl value, -U value    Optional, A URL where more information about the test results can be found. If this URL is invalid, the option is ignored.
   --env value, -E value             Optional, The environment name to associate with the test results. This option is ignored for unit tests, code coverage tests, and static security scans.
   --sqtoken value, -K value         Optional, This is a SonarQube token. This flag is valid only if the type specified is sonarqube. It is used by the CLI to pull additional information from the SonarQube server.
)"
     "   \n"},
    {"deployrecord-publish",
     R"(NAME:
   tfd deployrecord-publish - Publish deploy record to Tallyfold

USAGE:
   tfd deployrecord-publish [command options] [arguments...]

OPTIONS:
   --env value, -E value             Required, The environment where the pipeline job deployed the app.
   --status value, -S value          Required, The deployment status. This value must be either pass or fail.
   --joburl value, -J value          Required, The URL to the job's deployment logs.
   --buildnumber value, -N value     Required, Any string that identifies the build.
   --logicalappname value, -L value  Required, Name of the application
   --toolchainid value, -I value     Required, This flag is optional if TOOLCHAIN_ID environment variable is set. The value of this flag overrides the value of environment variable if both are provided.
   --appurl value, -A value          Optional, The URL where the deployed app is running.
)"
     "   \n"},
    {"gate-evaluate",
     R"(NAME:
   tfd gate-evaluate - Evaluate Tallyfold gate policy

USAGE:
   tfd gate-evaluate [command options] [arguments...]

OPTIONS:
   --policy value, -P value          Required, The name of the policy that the gate uses to make its decision.
   --buildnumber value, -N value     Required, Any string that identifies the build.
   --logicalappname value, -L value  Required, Name of the application
   --toolchainid value, -I value     Required, This flag is optional if TOOLCHAIN_ID environment variable is set. The value of this flag overrides the value of environment variable if both are provided.
   --forcedecision, -D               Optional, Set the value to true to cause the process to exit with an error code, if the policy evaluation fails. The value defaults to false if this option is not specified.
   --ruletype value, -E value        Optional, A rule type to consider. If you include this option, only rules of this type are considered in the decision-making process. The value can be code for code coverage, unittest for unit tests, fvt for FVT tests, staticsecurityscan for static security scans, dynamicsecurityscan for dynamic app scans, and sonarqube for SonarQube scans.
)"
     "   \n"},
    {"policies-update",
     R"(NAME:
   tfd policies-update - Update custom data sets and policies for a toolchain

USAGE:
   tfd policies-update [command options] [arguments...]

OPTIONS:
   --file value, -F value         Required, Specifies the path to the json file. Both absolute or relative paths are accepted.
   --toolchainid value, -I value  Required, This flag is optional if TOOLCHAIN_ID environment variable is set. The value of this flag overrides the value of environment variable if both are provided.
   --dryrun, -D                   Optional, If you provide this option, only describes (simulates) the changes.
)"
     "   \n"},
};

const std::string& helpOf(std::string_view command) {
  for (const CommandHelp& entry : kCommandHelps) {
    if (entry.Command == command) return entry.Help;
  }
  ADD_FAILURE() << "no help for " << command;
  static const std::string none;
  return none;
}

constexpr const char* kLoginFailure =
    "FAILED\ntfd: You are not logged in. Log in by running \"nimbra login\".\n\n";

std::string prohibited(std::string_view name) {
  return "FAILED\ntfd: Environment variable \"" + std::string(name) +
         "\" is prohibited. Remove this environment variable.\n\n";
}

// "YYYY/MM/DD hh:mm:ss <error>\n", the line the plug-in writes for an error the parser returns.
void expectDatedLine(const std::string& text, const std::string& error) {
  static const std::regex kDate(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  ASSERT_GE(text.size(), 20u) << text;
  EXPECT_TRUE(std::regex_match(text.substr(0, 20), kDate)) << text;
  EXPECT_EQ(text.substr(20), error + "\n");
}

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
    int Status;
  };
  const std::string flag_not_defined = "flag provided but not defined: -bogus";
  const std::string needs_argument = "flag needs an argument: -env";
  const Case kCases[] = {
      {{}, kAppHelp, "", "", 0},
      {{"help"}, kAppHelp, "", "", 0},
      {{"h"}, kAppHelp, "", "", 0},
      {{"--help"}, kAppHelp, "", "", 0},
      {{"-h"}, kAppHelp, "", "", 0},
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
       "Incorrect Usage. " + flag_not_defined + "\n\n" + kAppHelp,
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
    if (c.DatedError.empty()) {
      EXPECT_EQ(result.Stderr, c.Stderr);
    } else {
      expectDatedLine(result.Stderr, c.DatedError);
    }
  }
  // Help and usage errors never reach a service.
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(Dispatch, EveryNameOfACommandShowsItsHelp) {
  struct Case {
    std::vector<std::string> Names;
    const char* Command;
  };
  const Case kCases[] = {
      {{"buildrecord-publish", "publishbuildrecord", "b"}, "buildrecord-publish"},
      {{"testrecord-publish", "publishtestrecord", "p"}, "testrecord-publish"},
      {{"deployrecord-publish", "publishdeployrecord", "d"}, "deployrecord-publish"},
      {{"gate-evaluate", "evaluategate", "g"}, "gate-evaluate"},
      {{"policies-update", "updatepolicies", "up"}, "policies-update"},
  };
  for (const Case& c : kCases) {
    for (const std::string& name : c.Names) {
      SCOPED_TRACE(name);
      ProcessResult result = RunTfd({name, "--help"});
      expectRan(result);
      EXPECT_EQ(result.ExitStatus, 0);
      EXPECT_EQ(result.Stdout, helpOf(c.Command));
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
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path,
              std::string("/globalauth/toolchainids/") + testing_support::kE2EToolchain);
  }
}

TEST_F(Dispatch, GateDecisionsUnderForceDecisionEndWithoutHelp) {
  SetEnv("TOOLCHAIN_ID", testing_support::kE2EToolchain);
  const std::string decisions = std::string("/gateservice/api/v5/toolchainids/") +
                                testing_support::kE2EToolchain +
                                "/buildartifacts/app/builds/1/policies/p/decisions";
  const std::vector<std::string> args = {"g", "-P", "p", "-L", "app", "-N", "1", "-D"};
  {
    SCOPED_TRACE("negative decision: the parser hands Exit back, dated");
    emulator::Answer negative;
    negative.Status = 200;
    negative.Body = R"({"decision_id":"d1","contents":{"proceed":false}})";
    negative.Times = 1;
    server().Program("POST", decisions, negative);
    ProcessResult result = RunTfd(args);
    expectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stdout.find("NAME:"), std::string::npos) << result.Stdout;
    const std::string failure = "FAILED\ntfd: Failed\n\n";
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
       kAppHelp,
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
    if (c.SignedIn) config.IAMToken = server().AccessToken();
    SetHostConfig(config);
    for (const auto& [name, value] : c.Env) SetEnv(name, value);
    ProcessResult result = RunTfd(c.Args);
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
  EXPECT_EQ(
      result.Stderr,
      "\x1b[31;1mFAILED\x1b[0m\ntfd: Environment variable \"\x1b[33;1mLOGICAL_APP_NAME\x1b[0m\" is "
      "prohibited. Remove this environment variable.\n\n");
}

TEST_F(Dispatch, CloudFoundrySignInAloneIsEnoughButItsTokenIsNotSent) {
  SetHostConfig(HostConfig{});
  std::filesystem::path cf_dir = home() / ".nimbra" / ".cf";
  std::filesystem::create_directories(cf_dir);
  std::ofstream(cf_dir / "config.json")
      << R"({"ConfigVersion": 3, "AccessToken": "bearer cf-only-token"})";

  ProcessResult help = RunTfd({"help"});
  expectRan(help);
  EXPECT_EQ(help.ExitStatus, 0);
  EXPECT_EQ(help.Stdout, kAppHelp);
  EXPECT_EQ(help.Stderr, "");

  // The broker is asked with the host's own (empty) token, which it refuses.
  ProcessResult run = RunTfd({"b", "-I", testing_support::kE2EToolchain});
  expectRan(run);
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(run.Stdout, "");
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
  std::filesystem::create_directories(config_home / "config.json");
  SetEnv("NIMBRA_CONFIG_HOME", config_home.string());
  ProcessResult result = RunTfd({"b", "--help"});
  expectRan(result);
  EXPECT_EQ(result.ExitStatus, 2);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr.rfind("configuration error: ", 0), 0u) << result.Stderr;
  EXPECT_GT(result.Stderr.size(), std::string("configuration error: \n").size());
  // One line, nothing else.
  EXPECT_EQ(result.Stderr.find('\n'), result.Stderr.size() - 1) << result.Stderr;
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(Dispatch, FixedWordsFollowTheHostLocale) {
  HostConfig config;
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
