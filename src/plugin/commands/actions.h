// SPDX-License-Identifier: Apache-2.0
// The command action the five commands share, and the parser command of each command.
#pragma once

#include <functional>
#include <string_view>

#include "base/cli/cli.h"
#include "base/error.h"
#include "kit/terminal/ui.h"
#include "plugin/commands/tables.h"
#include "plugin/tfd/context.h"

namespace tfd::commands {

/// A command type's Run: the parser's view of the command line and the service context.
using RunFunc = std::function<base::Error(const base::cli::Context& flags, tfd::Context& context)>;

/// How the action reads an error that Run returns.
enum class RunErrors {
  kHelp,           // every error: the command's help, then status 1
  kGateDecisions,  // gate-evaluate: "Exit" goes back to the parser, "NoHelp" ends with 1 at once
};

/// The error texts gate-evaluate's Run uses to steer its action.
inline constexpr std::string_view kExitError = "Exit";
inline constexpr std::string_view kNoHelpError = "NoHelp";

/// The command action:
///   1. AuthorizeUser; on failure `ui.Failed(table.AuthorizationFailureFormat, <error text in
///      CommandColor>)` and status 1; `run` is not called and no help is shown.
///   2. `run`; no error: no error (the process ends with 0).
///   3. With kGateDecisions: "Exit" is returned to the parser; "NoHelp" ends with status 1.
///   4. Any other error: the command's help on the application's Writer, then status 1. Run
///      has printed its own failure already.
/// Statuses are requested through flags.Exit; a returned error is the parser's to report.
base::Error CommandAction(const CommandTable& table, RunErrors run_errors, const RunFunc& run,
                          base::cli::Context& flags, tfd::Context& context, kit::terminal::UI& ui);

/// The parser commands of the five commands, each with its action bound to `context` (which
/// must outlive the parser run). The action's UI is over Output() and ErrOutput().
base::cli::Command GetBuildRecordPublishCliCommand(tfd::Context& context);
base::cli::Command GetTestRecordPublishCliCommand(tfd::Context& context);
base::cli::Command GetDeployRecordPublishCliCommand(tfd::Context& context);
base::cli::Command GetGateEvaluateCliCommand(tfd::Context& context);
base::cli::Command GetPoliciesUpdateCliCommand(tfd::Context& context);

}  // namespace tfd::commands
