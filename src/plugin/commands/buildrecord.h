// The build record command: publishes a build record of one application build.
#pragma once

#include "base/cli/cli.h"
#include "base/error.h"
#include "kit/terminal/ui.h"
#include "plugin/tfd/context.h"

namespace tfd::commands {

class BuildRecord {
 public:
  /// Runs with a terminal UI on standard input, Output() and ErrOutput().
  base::Error Run(const base::cli::Context& flags, tfd::Context& context);

  /// Runs with the given UI.
  base::Error Run(const base::cli::Context& flags, tfd::Context& context, kit::terminal::UI& ui);
};

}  // namespace tfd::commands
