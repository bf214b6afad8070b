// SPDX-License-Identifier: Apache-2.0
// The gate command: asks the gate service whether one build of an application
// may proceed under a named policy, and prints the decision with a link to its
// report.
#pragma once

#include "base/cli/cli.h"
#include "base/error.h"
#include "kit/terminal/ui.h"
#include "plugin/tfd/context.h"

namespace tfd::commands {

/// gate-evaluate.
///
/// Checks the required flags (policy, logicalappname, buildnumber) and POSTs,
/// without a body, to the gate service's base +
/// "/api/v5/toolchainids/<ToolchainID>/buildartifacts/<app>/builds/
/// <build>/policies/<policy>/decisions" (path segments escaped), followed by
/// "?lifecycle_stage_names=<ruletype>" (with the base URL's own query
/// parameters, sorted) when "ruletype" is given. On a 200 answer with a boolean
/// contents.proceed and a text decision_id it writes the decision block on the
/// output:
///   78 "*"
///   "Check Gate report here -  https://<console host
///   name>/devops/tallyfold/decisionreport
///    ?reportId=<decision_id>&toolchainId=<ToolchainID>"
///   "Gate decision to proceed is:  true" (or false)
///   78 "*"
/// then OK, or, for a negative decision under "forcedecision", the failure
/// "tfd: Failed". Any other answer is a refusal: "tfd: Failed to evaluate gate,
/// <error member>".
class EvaluateGate {
 public:
  /// Runs with a terminal UI on Output() and ErrOutput().
  base::Error Run(const base::cli::Context& flags, tfd::Context& context);

  /// Runs with the given UI. Returns no error when the process should end with
  /// status 0; kExitError ("Exit") for a negative decision under forcedecision;
  /// kNoHelpError ("NoHelp") for a refusal under forcedecision; the
  /// ValidateArgs error for an empty required flag. Every failure is printed
  /// with Failed before it returns.
  base::Error Run(const base::cli::Context& flags, tfd::Context& context, kit::terminal::UI& ui);
};

}  // namespace tfd::commands
