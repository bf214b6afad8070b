// SPDX-License-Identifier: Apache-2.0
// The deployment record command: tells the lifecycle data service that a build of an application
// was deployed to an environment, and whether that passed.
#pragma once

#include "base/cli/cli.h"
#include "base/error.h"
#include "kit/terminal/ui.h"
#include "plugin/commands/commandsteps.h"
#include "plugin/tfd/context.h"

namespace tfd::commands {

/// deployrecord-publish.
///
/// Checks the required flags (env, status, logicalappname, buildnumber), accepts a status of
/// pass or fail in any letter case (sent as typed), and POSTs
///   {["app_url":…,]"custom_metadata":{"event_source":"TFD_CLI"},"environment_name":…,
///    ["job_url":…,]"status":…,"timestamp":…}
/// to the lifecycle data service's base +
/// "/v3/toolchainids/<ToolchainID>/buildartifacts/<app>/builds/<build>/deployments" (<app> and
/// <build> escaped as path segments). Only status 200 is a success: the plain line "tfd:
/// Deployment record uploaded successfully", then OK.
///
/// Constructed without arguments it stamps records from the local clock; a timestamp function
/// gives the record's time text instead (tests).
class DeployRecord : public RecordCommand {
 public:
  using RecordCommand::RecordCommand;

  /// Runs with a terminal UI on Output() and ErrOutput().
  base::Error Run(const base::cli::Context& flags, tfd::Context& context);

  /// Runs with the given UI. Returns an error (printed with Failed first) only when a required
  /// flag is empty; every other failure is printed and the run ends without error.
  base::Error Run(const base::cli::Context& flags, tfd::Context& context, kit::terminal::UI& ui);
};

}  // namespace tfd::commands
