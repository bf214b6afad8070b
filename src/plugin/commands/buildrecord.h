// SPDX-License-Identifier: Apache-2.0
// The build record command: tells the lifecycle data service that a build of an application
// happened, from which repository, branch and commit, and whether it passed.
#pragma once

#include "base/cli/cli.h"
#include "base/error.h"
#include "kit/terminal/ui.h"
#include "plugin/commands/commandsteps.h"
#include "plugin/tfd/context.h"

namespace tfd::commands {

/// buildrecord-publish.
///
/// Checks the required flags (branch, repositoryurl, commitid, status, logicalappname,
/// buildnumber), accepts a status of pass or fail in any letter case (sent as typed), and POSTs
///   {"build_id":…,"custom_metadata":{"event_source":"TFD_CLI"},["job_url":…,]
///    "repository":{"branch":…,"commit_id":…,"repository_url":…},"status":…,"timestamp":…}
/// to the lifecycle data service's base +
/// "/v3/toolchainids/<ToolchainID>/buildartifacts/<app>/builds"
/// (<app> escaped as one path segment). Only status 200 is a success: the plain line
/// "tfd: Build record uploaded successfully", then OK.
///
/// Constructed without arguments it stamps records from the local clock; a timestamp function
/// gives the record's time text instead (tests).
class BuildRecord : public RecordCommand {
 public:
  using RecordCommand::RecordCommand;

  /// Runs with a terminal UI on Output() and ErrOutput().
  base::Error Run(const base::cli::Context& flags, tfd::Context& context);

  /// Runs with the given UI. Returns an error (printed with Failed first) only when a required
  /// flag is empty; every other failure (status value, service URL, no answer, an answer other
  /// than 200) is printed and the run ends without error.
  base::Error Run(const base::cli::Context& flags, tfd::Context& context, kit::terminal::UI& ui);
};

}  // namespace tfd::commands
