// SPDX-License-Identifier: Apache-2.0
// The policies command: brings a toolchain's custom datasets and gate policies in line with a
// policy file.
#pragma once

#include "base/cli/cli.h"
#include "base/error.h"
#include "kit/terminal/ui.h"
#include "plugin/tfd/context.h"

namespace tfd::commands {

/// policies-update. Reads and checks the policy file named by the "file" flag, fetches the
/// toolchain's lifecycle stages and policies, lists for every entry of the file whether it will
/// be created ("tfd: CREATE: <name>") or updated ("tfd: UPDATE: <name>"), and, unless "dryrun"
/// is set, sends every entry: datasets to update (PUT), datasets to create (POST), policies to
/// update, policies to create (PUT to the policy's own URL). Nothing on the service is deleted.
class UpdatePolicies {
 public:
  /// Runs with a terminal UI on Output() and ErrOutput().
  base::Error Run(const base::cli::Context& flags, tfd::Context& context);

  /// Runs with the given UI. Returns an error (already printed with Failed) only when it stopped
  /// before sending: missing "file" flag, policy file unreadable or invalid, either fetch
  /// failed. Failed sends are printed one by one and counted ("tfd: Number of failed
  /// operations: <n>") but are no error; without failures, and in a dry run, it ends with OK.
  base::Error Run(const base::cli::Context& flags, tfd::Context& context, kit::terminal::UI& ui);
};

}  // namespace tfd::commands
