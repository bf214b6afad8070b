// Tests of the command tables: the parser commands' help texts, dispatch by name and alias, and
// the agreement of the metadata and parser forms.
#include "plugin/commands/tables.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tfd::commands {
namespace {

const char kAppHelp[] =
    "NAME:\n"
    "   tfd - Integrate with Tallyfold service\n"
    "\n"
    "USAGE:\n"
    "   tfd [global options] command [command options] [arguments...]\n"
    "\n"
    "COMMANDS:\n"
    "   buildrecord-publish, publishbuildrecord, b    Publish build record to Tallyfold\n"
    "   testrecord-publish, publishtestrecord, p      Publish test record to Tallyfold\n"
    "   deployrecord-publish, publishdeployrecord, d  Publish deploy record to Tallyfold\n"
    "   gate-evaluate, evaluategate, g                Evaluate Tallyfold gate policy\n"
    "   policies-update, updatepolicies, up           Update custom data sets and policies "
    "for a toolchain\n"
    "   help, h                                       Shows a list of commands or help for "
    "one command\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --help, -h  show help\n";

const char kBuildRecordPublishHelp[] =
    "NAME:\n"
    "   tfd buildrecord-publish - Publish build record to Tallyfold\n"
    "\n"
    "USAGE:\n"
    "   tfd buildrecord-publish [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --branch value, -B value          Required, The repository branch on which the build "
    "is being performed.\n"
    "   --repositoryurl value, -R value   Required, The url of the git repository.\n"
    "   --commitid value, -C value        Required, The git commit id.\n"
    "   --status value, -S value          Required, The build status. Acceptable values: "
    "pass/fail\n"
    "   --buildnumber value, -N value     Required, Any string that identifies the build.\n"
    "   --logicalappname value, -L value  Required, Name of the application\n"
    "   --toolchainid value, -I value     Required, This flag is optional if TOOLCHAIN_ID "
    "environment variable is set. The value of this flag overrides the value of environment "
    "variable if both are provided.\n"
    "   --joburl value, -J value          Optional, The url to the job's build logs\n"
    "   \n";

const char kTestRecordPublishHelp[] =
    "NAME:\n"
    "   tfd testrecord-publish - Publish test record to Tallyfold\n"
    "\n"
    "USAGE:\n"
    "   tfd testrecord-publish [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --filelocation value, -F value    Required, The location of the test results that "
    "you want to upload. This can be a single file, an entire directory, or multiple files "
    "that match a wildcard expression.\n"
    "   --type value, -T value            Required, The type of test results that you want "
    "to upload. The value can be code for code coverage, unittest for unit tests, fvt for "
    "FVT tests, staticsecurityscan for static security scans, dynamicsecurityscan for "
    "dynamic app scans, sonarqube for SonarQube scans, and scanwarden for Scanwarden scans. "
    "In addition to these types you can also use a custom quality data set tag to upload "
    "test results of different type.\n"
    "   --buildnumber value, -N value     Required, Any string that identifies the build.\n"
    "   --logicalappname value, -L value  Required, Name of the application\n"
    "   --toolchainid value, -I value     Required, This flag is optional if TOOLCHAIN_ID "
    "environment variable is set. The value of this flag overrides the value of environment "
    "variable if both are provided.\n"
    "   --drilldownurl value, -U value    Optional, A URL where more information about the "
    "test results can be found. If this URL is invalid, the option is ignored.\n"
    "   --env value, -E value             Optional, The environment name to associate with "
    "the test results. This option is ignored for unit tests, code coverage tests, and "
    "static security scans.\n"
    "   --sqtoken value, -K value         Optional, This is a SonarQube token. This flag is "
    "valid only if the type specified is sonarqube. It is used by the CLI to pull additional "
    "information from the SonarQube server.\n"
    "   \n";

const char kDeployRecordPublishHelp[] =
    "NAME:\n"
    "   tfd deployrecord-publish - Publish deploy record to Tallyfold\n"
    "\n"
    "USAGE:\n"
    "   tfd deployrecord-publish [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --env value, -E value             Required, The environment where the pipeline job "
    "deployed the app.\n"
    "   --status value, -S value          Required, The deployment status. This value must "
    "be either pass or fail.\n"
    "   --joburl value, -J value          Required, The URL to the job's deployment logs.\n"
    "   --buildnumber value, -N value     Required, Any string that identifies the build.\n"
    "   --logicalappname value, -L value  Required, Name of the application\n"
    "   --toolchainid value, -I value     Required, This flag is optional if TOOLCHAIN_ID "
    "environment variable is set. The value of this flag overrides the value of environment "
    "variable if both are provided.\n"
    "   --appurl value, -A value          Optional, The URL where the deployed app is "
    "running.\n"
    "   \n";

const char kGateEvaluateHelp[] =
    "NAME:\n"
    "   tfd gate-evaluate - Evaluate Tallyfold gate policy\n"
    "\n"
    "USAGE:\n"
    "   tfd gate-evaluate [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --policy value, -P value          Required, The name of the policy that the gate "
    "uses to make its decision.\n"
    "   --buildnumber value, -N value     Required, Any string that identifies the build.\n"
    "   --logicalappname value, -L value  Required, Name of the application\n"
    "   --toolchainid value, -I value     Required, This flag is optional if TOOLCHAIN_ID "
    "environment variable is set. The value of this flag overrides the value of environment "
    "variable if both are provided.\n"
    "   --forcedecision, -D               Optional, Set the value to true to cause the "
    "process to exit with an error code, if the policy evaluation fails. The value defaults "
    "to false if this option is not specified.\n"
    "   --ruletype value, -E value        Optional, A rule type to consider. If you include "
    "this option, only rules of this type are considered in the decision-making process. The "
    "value can be code for code coverage, unittest for unit tests, fvt for FVT tests, "
    "staticsecurityscan for static security scans, dynamicsecurityscan for dynamic app "
    "scans, and sonarqube for SonarQube scans.\n"
    "   \n";

const char kPoliciesUpdateHelp[] =
    "NAME:\n"
    "   tfd policies-update - Update custom data sets and policies for a toolchain\n"
    "\n"
    "USAGE:\n"
    "   tfd policies-update [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --file value, -F value         Required, Specifies the path to the json file. Both "
    "absolute or relative paths are accepted.\n"
    "   --toolchainid value, -I value  Required, This flag is optional if TOOLCHAIN_ID "
    "environment variable is set. The value of this flag overrides the value of environment "
    "variable if both are provided.\n"
    "   --dryrun, -D                   Optional, If you provide this option, only describes "
    "(simulates) the changes.\n"
    "   \n";

struct AppRun {
  base::cli::Outcome outcome;
  std::string out;
  std::string err;
  std::string ran;  // the name of the command whose action ran
};

/// Runs the parser application over the five commands, each action recording its command.
AppRun runApp(const std::vector<std::string>& args) {
  AppRun run;
  std::vector<base::cli::Command> parser_commands;
  for (const CommandTable* table : AllCommands()) {
    std::string name(table->Name);
    parser_commands.push_back(ParserCommand(*table, [&run, name](base::cli::Context&) {
      run.ran = name;
      return base::Error();
    }));
  }
  base::cli::App app = ParserApp(std::move(parser_commands));
  std::ostringstream out;
  std::ostringstream err;
  app.Writer = &out;
  app.ErrWriter = &err;
  std::vector<std::string> argv{"/usr/local/bin/tfd"};
  argv.insert(argv.end(), args.begin(), args.end());
  run.outcome = app.Run(argv);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(ParserApp, HelpListsTheCommandsWithAliasesInTableOrder) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"help"}, {"h"}, {"--help"}, {"-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    AppRun run = runApp(args);
    EXPECT_EQ(run.out, kAppHelp);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.outcome.Err);
    EXPECT_FALSE(run.outcome.Exit);
    EXPECT_EQ(run.ran, "");
  }
}

TEST(ParserCommand, EachCommandHasItsExactHelpUnderEveryName) {
  struct Case {
    std::vector<std::string> names;
    const char* help;
  };
  const Case kCases[] = {
      {{"buildrecord-publish", "publishbuildrecord", "b"}, kBuildRecordPublishHelp},
      {{"testrecord-publish", "publishtestrecord", "p"}, kTestRecordPublishHelp},
      {{"deployrecord-publish", "publishdeployrecord", "d"}, kDeployRecordPublishHelp},
      {{"gate-evaluate", "evaluategate", "g"}, kGateEvaluateHelp},
      {{"policies-update", "updatepolicies", "up"}, kPoliciesUpdateHelp},
  };
  for (const Case& c : kCases) {
    for (const std::string& name : c.names) {
      SCOPED_TRACE(name);
      for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
               {name, "-h"}, {name, "--help"}, {"help", name}, {"h", name}}) {
        AppRun run = runApp(args);
        EXPECT_EQ(run.out, c.help);
        EXPECT_EQ(run.ran, "");
        EXPECT_FALSE(run.outcome.Err);
      }
    }
  }
}

TEST(ParserCommand, NamesAndAliasesReachTheSameCommand) {
  for (const CommandTable* table : AllCommands()) {
    std::vector<std::string> names{std::string(table->Name)};
    names.insert(names.end(), table->Aliases.begin(), table->Aliases.end());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      AppRun run = runApp({name});
      EXPECT_EQ(run.ran, table->Name);
      EXPECT_EQ(run.out + run.err, "");
    }
  }
}

TEST(ParserCommand, ShortAndLongNamesGiveTheSameValue) {
  std::string branch;
  std::string toolchain;
  bool force = false;
  base::cli::Command build = ParserCommand(kBuildRecordPublish, [&](base::cli::Context& context) {
    branch = context.String("branch");
    toolchain = context.String("toolchainid");
    return base::Error();
  });
  base::cli::Command gate = ParserCommand(kGateEvaluate, [&](base::cli::Context& context) {
    force = context.Bool("forcedecision");
    return base::Error();
  });
  base::cli::App app = ParserApp({build, gate});
  EXPECT_FALSE(app.Run({"tfd", "b", "-B", "main", "--toolchainid=tc"}).Err);
  EXPECT_EQ(branch, "main");
  EXPECT_EQ(toolchain, "tc");
  EXPECT_FALSE(app.Run({"tfd", "buildrecord-publish", "--branch", "dev", "-I", "t2"}).Err);
  EXPECT_EQ(branch, "dev");
  EXPECT_EQ(toolchain, "t2");
  EXPECT_FALSE(app.Run({"tfd", "g", "-D"}).Err);
  EXPECT_TRUE(force);
}

TEST(ParserApp, UnknownCommandAndUnknownFlagOutcomes) {
  AppRun unknown = runApp({"SendMetadata", "x"});
  EXPECT_EQ(unknown.err, "No help topic for 'SendMetadata'\n");
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.outcome.Exit, base::ExitStatus::kNoCommand);

  AppRun bad_flag = runApp({"b", "--bogus"});
  ASSERT_TRUE(bad_flag.outcome.Err);
  EXPECT_EQ(bad_flag.outcome.Err.text(), "flag provided but not defined: -bogus");
  EXPECT_EQ(bad_flag.out,
            std::string("Incorrect Usage: flag provided but not defined: -bogus\n\n") +
                kBuildRecordPublishHelp);
  EXPECT_EQ(bad_flag.ran, "");

  AppRun no_value = runApp({"g", "--policy"});
  ASSERT_TRUE(no_value.outcome.Err);
  EXPECT_EQ(no_value.out, std::string("Incorrect Usage: flag needs an argument: -policy\n\n") +
                              kGateEvaluateHelp);

  AppRun global = runApp({"--bogus", "b"});
  ASSERT_TRUE(global.outcome.Err);
  EXPECT_EQ(global.out,
            std::string("Incorrect Usage. flag provided but not defined: -bogus\n\n") + kAppHelp);
}

TEST(CommandTable, MetadataAndParserFormsHaveTheSameRows) {
  for (const CommandTable* table : AllCommands()) {
    SCOPED_TRACE(table->Name);
    kit::plugin::Command metadata = MetadataCommand(*table);
    std::vector<base::cli::Flag> cli_flags = CliFlags(*table);
    ASSERT_TRUE(metadata.Flags);
    ASSERT_EQ(metadata.Flags->size(), cli_flags.size());
    for (size_t i = 0; i < cli_flags.size(); ++i) {
      const kit::plugin::Flag& row = (*metadata.Flags)[i];
      EXPECT_EQ(row.Name, cli_flags[i].Names);
      EXPECT_EQ(row.Description, cli_flags[i].Usage);
      EXPECT_EQ(row.HasValue, cli_flags[i].Kind == base::cli::FlagKind::kText);
      EXPECT_FALSE(row.Hidden);
    }
    EXPECT_EQ(metadata.Namespace, "tfd");
    EXPECT_EQ(metadata.Name, table->Name);
    EXPECT_EQ(metadata.Alias, "");
    EXPECT_EQ(metadata.Description, table->Usage);
    EXPECT_FALSE(metadata.Hidden);
    EXPECT_EQ(metadata.Stage, "");
    base::cli::Command parser = ParserCommand(*table, nullptr);
    EXPECT_EQ(parser.Name, table->Name);
    EXPECT_EQ(parser.Usage, table->Usage);
    ASSERT_TRUE(metadata.Aliases);
    EXPECT_EQ(parser.Aliases, *metadata.Aliases);
  }
}

TEST(CommandTable, NamesAreDistinctAndRequiredFlagsExist) {
  for (const CommandTable* table : AllCommands()) {
    SCOPED_TRACE(table->Name);
    std::set<std::string> names;
    std::set<std::string> long_names;
    for (const FlagRow& row : table->Flags) {
      std::string text(row.Names);
      size_t comma = text.find(", ");
      ASSERT_NE(comma, std::string::npos);
      ASSERT_EQ(text.size(), comma + 3) << "one-letter short name";
      EXPECT_TRUE(names.insert(text.substr(0, comma)).second);
      EXPECT_TRUE(names.insert(text.substr(comma + 2)).second);
      long_names.insert(text.substr(0, comma));
    }
    for (std::string_view required : table->RequiredFlags) {
      EXPECT_EQ(long_names.count(std::string(required)), 1u) << required;
    }
    EXPECT_NE(table->AuthorizationFailureFormat.find("%s"), std::string_view::npos);
  }
}

TEST(CommandTable, MetadataOperationsFollowTheTables) {
  EXPECT_EQ(GetBuildRecordPublishOptions().Name, "buildrecord-publish");
  EXPECT_EQ(GetTestRecordPublishOptions().Name, "testrecord-publish");
  EXPECT_EQ(GetDeployRecordPublishOptions().Name, "deployrecord-publish");
  EXPECT_EQ(GetPoliciesUpdateOptions().Name, "policies-update");
  kit::plugin::Command gate = GetGateEvaluateOptions();
  EXPECT_EQ(gate.Name, "gate-evaluate");
  // The gate command names itself by its older name in its usage line and failure message.
  EXPECT_TRUE(gate.Usage.starts_with("nimbra tfd evaluategate --policy POLICY"));
  EXPECT_EQ(kGateEvaluate.AuthorizationFailureFormat, "tfd: evaluategate failed, %s");
  EXPECT_EQ(AllCommands().size(), 5u);
}

}  // namespace
}  // namespace tfd::commands
