// SPDX-License-Identifier: Apache-2.0
// Tests of the command tables: the parser commands' help texts, dispatch by name and alias, and
// the agreement of the metadata and parser forms.
#include "plugin/commands/tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

// The help texts, kept as golden files the end-to-end tests read too.
std::string helpOf(std::string_view command) {
  // helpOf("tfd") reads help/tfd.txt, the page of the application itself, and a command name reads
  // that command's page. The tests compare whole texts, so a reworded help string in the tables
  // needs the same change in the file.
  return testing_support::ReadFile(std::filesystem::path(TFD_FIXTURE_DIR) / "help" /
                                   (std::string(command) + ".txt"));
}

// An empty ran means that no action was reached, which is how the tests tell help and usage errors
// from a real dispatch.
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
    // run is captured by reference so that the action can write into the result. name is captured
    // by copy because the loop's string is gone by the time app.Run calls the action.
    parser_commands.push_back(ParserCommand(*table, [&run, name](base::cli::Context&) {
      run.ran = name;
      return base::Error();
    }));
  }
  std::ostringstream out;
  std::ostringstream err;
  base::cli::App app = ParserApp(std::move(parser_commands), out, err);
  // The first element takes the place of the program path, as in main, so even runApp({}) passes
  // one element and the given arguments start at index 1.
  std::vector<std::string> argv{"/usr/local/bin/tfd"};
  argv.insert(argv.end(), args.begin(), args.end());
  run.outcome = app.Run(argv);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(ParserApp, HelpListsTheCommandsWithAliasesInTableOrder) {
  // The empty list covers a call without arguments, which must print the same help as an explicit
  // request and is not an error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"help"}, {"h"}, {"--help"}, {"-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    AppRun run = runApp(args);
    EXPECT_EQ(run.out, helpOf("tfd"));
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.outcome.Err);
    EXPECT_FALSE(run.outcome.Exit);
    EXPECT_EQ(run.ran, "");
  }
}

TEST(ParserCommand, EachCommandHasItsExactHelpUnderEveryName) {
  struct Case {
    std::vector<std::string> names;
    const char* command;
  };
  // The names are written out here and not read from the tables, so a changed or dropped alias
  // fails the test.
  const Case kCases[] = {
      {{"buildrecord-publish", "publishbuildrecord", "b"}, "buildrecord-publish"},
      {{"testrecord-publish", "publishtestrecord", "p"}, "testrecord-publish"},
      {{"deployrecord-publish", "publishdeployrecord", "d"}, "deployrecord-publish"},
      {{"gate-evaluate", "evaluategate", "g"}, "gate-evaluate"},
      {{"policies-update", "updatepolicies", "up"}, "policies-update"},
  };
  for (const Case& c : kCases) {
    for (const std::string& name : c.names) {
      SCOPED_TRACE(name);
      // Four ways of asking for help, times three names, times five commands, makes 60 runs.
      for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
               {name, "-h"}, {name, "--help"}, {"help", name}, {"h", name}}) {
        AppRun run = runApp(args);
        EXPECT_EQ(run.out, helpOf(c.command));
        // Asking for help must keep the action from running, even when the command's own name
        // comes first on the line.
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
      // No flags are given, yet the action must run: the parser does not enforce the required
      // flags, which are left to the command's own Run.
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
  std::ostringstream out;
  std::ostringstream err;
  // One application serves all three runs below. The second run gives other values than the first,
  // so values left over from the first could not satisfy its checks.
  base::cli::App app = ParserApp({build, gate}, out, err);
  // Between them, the first two runs cover a short name with a separate value, a long name with
  // "=", and a long name with a separate value.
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
  // An unknown command is reported on the error stream and through the exit status, while the
  // normal output stays empty.
  AppRun unknown = runApp({"SendMetadata", "x"});
  EXPECT_EQ(unknown.err, "No help topic for 'SendMetadata'\n");
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.outcome.Exit, base::ExitStatus::kNoCommand);

  // The flag is typed with two dashes but reported with one. A flag error after the command name
  // prints the message and then that command's help, all on the normal output.
  AppRun bad_flag = runApp({"b", "--bogus"});
  ASSERT_TRUE(bad_flag.outcome.Err);
  EXPECT_EQ(bad_flag.outcome.Err.text(), "flag provided but not defined: -bogus");
  EXPECT_EQ(bad_flag.out,
            std::string("Incorrect Usage: flag provided but not defined: -bogus\n\n") +
                helpOf("buildrecord-publish"));
  EXPECT_EQ(bad_flag.ran, "");

  AppRun no_value = runApp({"g", "--policy"});
  ASSERT_TRUE(no_value.outcome.Err);
  EXPECT_EQ(no_value.out, std::string("Incorrect Usage: flag needs an argument: -policy\n\n") +
                              helpOf("gate-evaluate"));

  // A flag before the command name is parsed by the application, so the application's help
  // follows. This message has a full stop after "Usage", where the command's version has a colon.
  AppRun global = runApp({"--bogus", "b"});
  ASSERT_TRUE(global.outcome.Err);
  EXPECT_EQ(global.out, std::string("Incorrect Usage. flag provided but not defined: -bogus\n\n") +
                            helpOf("tfd"));
}

TEST(CommandTable, MetadataAndParserFormsHaveTheSameRows) {
  for (const CommandTable* table : AllCommands()) {
    SCOPED_TRACE(table->Name);
    kit::plugin::Command metadata = MetadataCommand(*table);
    std::vector<base::cli::Flag> cli_flags = CliFlags(*table);
    // Flags is optional and is dereferenced on the next line, so the test has to stop here if it
    // is unset. The size check likewise guards the indexing in the loop.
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
    // The command is only compared and never run, so it needs no action.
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
      // For "branch, B" the comma is at 6 and the size is 9: 6 plus two characters for the
      // separator and one for the letter.
      ASSERT_EQ(text.size(), comma + 3) << "one-letter short name";
      // Long and short names go into one set, so a repeated name of either sort, or a clash
      // between the two, makes insert return false.
      EXPECT_TRUE(names.insert(text.substr(0, comma)).second);
      EXPECT_TRUE(names.insert(text.substr(comma + 2)).second);
      long_names.insert(text.substr(0, comma));
    }
    for (std::string_view required : table->RequiredFlags) {
      // Only long names are counted, so a required entry written as "B" would fail here although
      // the flag exists.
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
  // The five functions above are written out one by one and do not come from AllCommands. This
  // count fails when a table is added there, and the new command then needs its own function and
  // its own check.
  EXPECT_EQ(AllCommands().size(), 5u);
}

}  // namespace
}  // namespace tfd::commands
