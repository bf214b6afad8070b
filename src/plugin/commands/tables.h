// SPDX-License-Identifier: Apache-2.0
// The five commands and their flags, defined once: the metadata records and the parser commands
// are both built from these tables.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>
#include <vector>

#include "base/cli/cli.h"
#include "kit/plugin/metadata.h"

namespace tfd::commands {

/// One flag row: the names text ("branch, B"), value flag or switch, and the help text (the
/// metadata Description and the parser's help alike).
struct FlagRow {
  std::string_view Names;
  base::cli::FlagKind Kind;
  std::string_view Help;
};

/// One command's definition.
struct CommandTable {
  std::string_view Name;
  std::span<const std::string_view> Aliases;
  /// The parser's one-line usage, which is also the metadata Description.
  std::string_view Usage;
  /// The metadata Usage line ("nimbra tfd ...").
  std::string_view MetadataUsage;
  std::span<const FlagRow> Flags;
  /// The long names Run hands to ValidateArgs, in order.
  std::span<const std::string_view> RequiredFlags;
  /// Printed with Failed when AuthorizeUser fails: one %s, the error text.
  std::string_view AuthorizationFailureFormat;
};

extern const CommandTable kBuildRecordPublish;
extern const CommandTable kTestRecordPublish;
extern const CommandTable kDeployRecordPublish;
extern const CommandTable kGateEvaluate;
extern const CommandTable kPoliciesUpdate;

/// The five commands in the order of the parser and of the metadata: build, test, deploy, gate,
/// policies.
std::span<const CommandTable* const> AllCommands();

/// The metadata flag table of a command (HasValue for value flags, Hidden false).
std::vector<kit::plugin::Flag> OptionsFlags(const CommandTable& table);
/// The metadata record of a command: Namespace "tfd", Alias and Stage empty, Hidden false.
kit::plugin::Command MetadataCommand(const CommandTable& table);

/// The parser flag table of a command.
std::vector<base::cli::Flag> CliFlags(const CommandTable& table);
/// The parser command of a command, running `action`.
base::cli::Command ParserCommand(const CommandTable& table, base::cli::ActionFunc action);

/// The one-line description of the plug-in: the namespace's Description and the parser
/// application's usage line.
inline constexpr std::string_view kPluginDescription = "Integrate with Tallyfold service";

/// The parser application: name "tfd", usage kPluginDescription, the given commands (in the
/// order of AllCommands), help and usage written to `writer` and `err_writer`, everything else at
/// the parser's defaults.
base::cli::App ParserApp(std::vector<base::cli::Command> commands, std::ostream& writer,
                         std::ostream& err_writer);

/// The metadata operations of the five commands.
kit::plugin::Command GetBuildRecordPublishOptions();
kit::plugin::Command GetTestRecordPublishOptions();
kit::plugin::Command GetDeployRecordPublishOptions();
kit::plugin::Command GetGateEvaluateOptions();
kit::plugin::Command GetPoliciesUpdateOptions();

}  // namespace tfd::commands
