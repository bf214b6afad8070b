// SPDX-License-Identifier: Apache-2.0
// The five commands and their flags, and the two forms built from them.
#include "plugin/commands/tables.h"

#include <string>
#include <utility>

#include "plugin/tfd_plugin.h"

namespace tfd::commands {

namespace {

using base::cli::FlagKind;

// Keeps each command's names, flags and messages as constant data and converts a table into either
// the metadata form or the parser form. A CommandTable only views the arrays it names, which is
// sound because those arrays have static storage. MetadataCommand and ParserCommand copy the text
// into strings of their own, going through OptionsFlags and CliFlags over the same rows, so an
// edit to a row reaches both forms. AllCommands fixes the order for callers that loop over the
// tables, and ParserApp wraps a finished list of parser commands with the plug-in's name and
// description.
constexpr std::string_view kToolchainIDHelp =
    "Required, This flag is optional if TOOLCHAIN_ID environment variable is set. The value of "
    "this flag overrides the value of environment variable if both are provided.";
// Shared by the four tables that have a buildnumber flag, so a new wording changes the help of all
// four commands.
constexpr std::string_view kBuildNumberHelp = "Required, Any string that identifies the build.";
constexpr std::string_view kLogicalAppNameHelp = "Required, Name of the application";

// ---- buildrecord-publish

constexpr std::string_view kBuildAliases[] = {"publishbuildrecord", "b"};
// Each names text is the long name, a comma, one blank and a one-letter short name;
// tables_test.cpp checks this shape. The converters keep the order of the rows.
constexpr FlagRow kBuildFlags[] = {
    {"branch, B", FlagKind::kText,
     "Required, The repository branch on which the build is being performed."},
    {"repositoryurl, R", FlagKind::kText, "Required, The url of the git repository."},
    {"commitid, C", FlagKind::kText, "Required, The git commit id."},
    {"status, S", FlagKind::kText, "Required, The build status. Acceptable values: pass/fail"},
    {"buildnumber, N", FlagKind::kText, kBuildNumberHelp},
    {"logicalappname, L", FlagKind::kText, kLogicalAppNameHelp},
    {"toolchainid, I", FlagKind::kText, kToolchainIDHelp},
    {"joburl, J", FlagKind::kText, "Optional, The url to the job's build logs"},
};
// The order decides which flag is reported when several are empty: with both branch and commitid
// missing, the error names branch. It need not follow the rows above, where buildnumber comes
// before logicalappname. toolchainid is left out because the environment variable can supply it.
constexpr std::string_view kBuildRequired[] = {"branch", "repositoryurl",  "commitid",
                                               "status", "logicalappname", "buildnumber"};

// ---- testrecord-publish

constexpr std::string_view kTestAliases[] = {"publishtestrecord", "p"};
constexpr FlagRow kTestFlags[] = {
    {"filelocation, F", FlagKind::kText,
     "Required, The location of the test results that you want to upload. This can be a single "
     "file, an entire directory, or multiple files that match a wildcard expression."},
    {"type, T", FlagKind::kText,
     "Required, The type of test results that you want to upload. The value can be code for code "
     "coverage, unittest for unit tests, fvt for FVT tests, staticsecurityscan for static "
     "security scans, dynamicsecurityscan for dynamic app scans, sonarqube for SonarQube scans, "
     "and scanwarden for Scanwarden scans. In addition to these types you can also use a custom "
     "quality data set tag to upload test results of different type."},
    {"buildnumber, N", FlagKind::kText, kBuildNumberHelp},
    {"logicalappname, L", FlagKind::kText, kLogicalAppNameHelp},
    {"toolchainid, I", FlagKind::kText, kToolchainIDHelp},
    {"drilldownurl, U", FlagKind::kText,
     "Optional, A URL where more information about the test results can be found. If this URL is "
     "invalid, the option is ignored."},
    {"env, E", FlagKind::kText,
     "Optional, The environment name to associate with the test results. This option is ignored "
     "for unit tests, code coverage tests, and static security scans."},
    {"sqtoken, K", FlagKind::kText,
     "Optional, This is a SonarQube token. This flag is valid only if the type specified is "
     "sonarqube. It is used by the CLI to pull additional information from the SonarQube "
     "server."},
};
// Entries are long names alone, so the row "type, T" is listed as "type". An entry without a
// matching row fails a test in tables_test.cpp.
constexpr std::string_view kTestRequired[] = {"filelocation", "type", "logicalappname",
                                              "buildnumber"};

// ---- deployrecord-publish

constexpr std::string_view kDeployAliases[] = {"publishdeployrecord", "d"};
// env is required for this command but optional in kTestFlags, so the two rows carry their own
// help texts instead of a shared constant.
constexpr FlagRow kDeployFlags[] = {
    {"env, E", FlagKind::kText,
     "Required, The environment where the pipeline job deployed the app."},
    {"status, S", FlagKind::kText,
     "Required, The deployment status. This value must be either pass or fail."},
    {"joburl, J", FlagKind::kText, "Required, The URL to the job's deployment logs."},
    {"buildnumber, N", FlagKind::kText, kBuildNumberHelp},
    {"logicalappname, L", FlagKind::kText, kLogicalAppNameHelp},
    {"toolchainid, I", FlagKind::kText, kToolchainIDHelp},
    {"appurl, A", FlagKind::kText, "Optional, The URL where the deployed app is running."},
};
// joburl is left out on purpose: without it the job link comes from the pipeline environment.
constexpr std::string_view kDeployRequired[] = {"env", "status", "logicalappname", "buildnumber"};

// ---- gate-evaluate

constexpr std::string_view kGateAliases[] = {"evaluategate", "g"};
// A short letter has to be unique only within its own table: -E is ruletype here and env in the
// test and deployment tables. forcedecision is a switch, so -D alone turns it on and no value
// follows.
constexpr FlagRow kGateFlags[] = {
    {"policy, P", FlagKind::kText,
     "Required, The name of the policy that the gate uses to make its decision."},
    {"buildnumber, N", FlagKind::kText, kBuildNumberHelp},
    {"logicalappname, L", FlagKind::kText, kLogicalAppNameHelp},
    {"toolchainid, I", FlagKind::kText, kToolchainIDHelp},
    {"forcedecision, D", FlagKind::kSwitch,
     "Optional, Set the value to true to cause the process to exit with an error code, if the "
     "policy evaluation fails. The value defaults to false if this option is not specified."},
    {"ruletype, E", FlagKind::kText,
     "Optional, A rule type to consider. If you include this option, only rules of this type are "
     "considered in the decision-making process. The value can be code for code coverage, "
     "unittest for unit tests, fvt for FVT tests, staticsecurityscan for static security scans, "
     "dynamicsecurityscan for dynamic app scans, and sonarqube for SonarQube scans."},
};
// With only --policy given, the check passes the first entry and stops at logicalappname;
// buildnumber is not reported until that one is filled in.
constexpr std::string_view kGateRequired[] = {"policy", "logicalappname", "buildnumber"};

// ---- policies-update

constexpr std::string_view kPoliciesAliases[] = {"updatepolicies", "up"};
// -D stands for dryrun here and for forcedecision in kGateFlags; both are switches.
constexpr FlagRow kPoliciesFlags[] = {
    {"file, F", FlagKind::kText,
     "Required, Specifies the path to the json file. Both absolute or relative paths are "
     "accepted."},
    {"toolchainid, I", FlagKind::kText, kToolchainIDHelp},
    {"dryrun, D", FlagKind::kSwitch,
     "Optional, If you provide this option, only describes (simulates) the changes."},
};
constexpr std::string_view kPoliciesRequired[] = {"file"};

}  // namespace

// The initialisers are matched to the fields by position. Usage and MetadataUsage are neighbours
// of the same type, so swapping the two strings would still compile and would exchange the
// parser's help line with the metadata usage line. The extern declaration in tables.h gives this
// constant external linkage; a namespace-scope const without it would be local to this file.
const CommandTable kBuildRecordPublish = {
    "buildrecord-publish",
    kBuildAliases,
    "Publish build record to Tallyfold",
    "nimbra tfd buildrecord-publish --branch BRANCH --repositoryurl REPOSITORYURL --commitid "
    "COMMITID --status STATUS --buildnumber BUILDNUMBER --logicalappname LOGICALAPPNAME "
    "--toolchainid TOOLCHAINID [--joburl JOBURL]",
    kBuildFlags,
    kBuildRequired,
    "tfd: buildrecord-publish failed, %s",
};

// The command name is written out again in the usage line and in the failure format, so a rename
// has to touch all three strings. The format must keep its one %s for the error text.
const CommandTable kTestRecordPublish = {
    "testrecord-publish",
    kTestAliases,
    "Publish test record to Tallyfold",
    "nimbra tfd testrecord-publish --filelocation FILELOCATION --type TYPE --buildnumber "
    "BUILDNUMBER --logicalappname LOGICALAPPNAME --toolchainid TOOLCHAINID [--drilldownurl "
    "DRILLDOWNURL] [--env ENV] [--sqtoken SONARQUBE_TOKEN]",
    kTestFlags,
    kTestRequired,
    "tfd: testrecord-publish failed, %s",
};

const CommandTable kDeployRecordPublish = {
    "deployrecord-publish",
    kDeployAliases,
    "Publish deploy record to Tallyfold",
    "nimbra tfd deployrecord-publish --env ENV --status STATUS --joburl JOBURL --buildnumber "
    "BUILDNUMBER --logicalappname LOGICALAPPNAME --toolchainid TOOLCHAINID [--appurl APPURL]",
    kDeployFlags,
    kDeployRequired,
    "tfd: deployrecord-publish failed, %s",
};

// The usage line and the failure message name this command by its older joined name.
const CommandTable kGateEvaluate = {
    "gate-evaluate",
    kGateAliases,
    "Evaluate Tallyfold gate policy",
    "nimbra tfd evaluategate --policy POLICY --buildnumber BUILDNUMBER --logicalappname "
    "LOGICALAPPNAME --toolchainid TOOLCHAINID [--forcedecision] [--ruletype RULETYPE]",
    kGateFlags,
    kGateRequired,
    "tfd: evaluategate failed, %s",
};

// Brackets mark optional flags in the usage line, and --dryrun has no value word after it because
// it is a switch.
const CommandTable kPoliciesUpdate = {
    "policies-update",
    kPoliciesAliases,
    "Update custom data sets and policies for a toolchain",
    "nimbra tfd policies-update --file FILEPATH --toolchainid TOOLCHAINID [--dryrun]",
    kPoliciesFlags,
    kPoliciesRequired,
    "tfd: policies-update failed, %s",
};

// Hands out pointers to the tables and not copies, because callers may tell commands apart by
// address: required_flags_test.cpp picks its runner by comparing &table with &kBuildRecordPublish
// and the others.
std::span<const CommandTable* const> AllCommands() {
  // The array must be static, since the returned span only refers to it and would dangle if the
  // array ended with the call.
  static const CommandTable* const kAll[] = {&kBuildRecordPublish, &kTestRecordPublish,
                                             &kDeployRecordPublish, &kGateEvaluate,
                                             &kPoliciesUpdate};
  return kAll;
}

// Copies each row in order into a metadata flag, with the names text kept whole: "branch, B" is
// not split into its long and short parts.
std::vector<kit::plugin::Flag> OptionsFlags(const CommandTable& table) {
  std::vector<kit::plugin::Flag> flags;
  flags.reserve(table.Flags.size());
  for (const FlagRow& row : table.Flags) {
    // A kText row such as "branch, B" gets HasValue true and a kSwitch row such as "dryrun, D"
    // gets false. A further kind would also come out as false unless this comparison is changed.
    flags.push_back({std::string(row.Names), std::string(row.Help),
                     /*HasValue=*/row.Kind == FlagKind::kText, /*Hidden=*/false});
  }
  return flags;
}

// Alias, Stage and Hidden are not set here and keep their defaults, which tables_test.cpp expects
// to be empty, empty and false.
kit::plugin::Command MetadataCommand(const CommandTable& table) {
  kit::plugin::Command command;
  command.Namespace = std::string(PluginName);
  command.Name = std::string(table.Name);
  // Aliases is an optional list. emplace builds it in place from the string views, and it holds a
  // value even when the table has no aliases.
  command.Aliases.emplace(table.Aliases.begin(), table.Aliases.end());
  // The names cross over here: the table's Usage becomes the metadata Description, and
  // MetadataUsage becomes the metadata Usage.
  command.Description = std::string(table.Usage);
  command.Usage = std::string(table.MetadataUsage);
  command.Flags = OptionsFlags(table);
  return command;
}

// Unlike OptionsFlags, this hands the row's kind through unchanged, so the parser sees the
// FlagKind itself and not a yes or no about values.
std::vector<base::cli::Flag> CliFlags(const CommandTable& table) {
  std::vector<base::cli::Flag> flags;
  for (const FlagRow& row : table.Flags) {
    flags.push_back({std::string(row.Names), row.Kind, std::string(row.Help)});
  }
  return flags;
}

// The action is stored without being called or checked, so a null one is accepted for a command
// that is only inspected, as tables_test.cpp does.
base::cli::Command ParserCommand(const CommandTable& table, base::cli::ActionFunc action) {
  base::cli::Command command;
  command.Name = std::string(table.Name);
  command.Aliases.assign(table.Aliases.begin(), table.Aliases.end());
  command.Usage = std::string(table.Usage);
  command.Flags = CliFlags(table);
  command.Action = std::move(action);
  return command;
}

// The command list is neither sorted nor checked against AllCommands, so the caller decides the
// order and may pass just some of the commands. Taking it by value lets a caller move its list in
// without a copy.
base::cli::App ParserApp(std::vector<base::cli::Command> commands, std::ostream& writer,
                         std::ostream& err_writer) {
  base::cli::App app(writer, err_writer);
  app.Name = std::string(PluginName);
  app.Usage = std::string(kPluginDescription);
  app.Commands = std::move(commands);
  return app;
}

// These functions give each command a metadata entry point without arguments. Each call builds a
// fresh record from the table, so a caller may change its result without affecting later calls.
kit::plugin::Command GetBuildRecordPublishOptions() { return MetadataCommand(kBuildRecordPublish); }
kit::plugin::Command GetTestRecordPublishOptions() { return MetadataCommand(kTestRecordPublish); }
kit::plugin::Command GetDeployRecordPublishOptions() {
  return MetadataCommand(kDeployRecordPublish);
}
kit::plugin::Command GetGateEvaluateOptions() { return MetadataCommand(kGateEvaluate); }
kit::plugin::Command GetPoliciesUpdateOptions() { return MetadataCommand(kPoliciesUpdate); }

}  // namespace tfd::commands
