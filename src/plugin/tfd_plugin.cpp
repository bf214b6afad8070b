// SPDX-License-Identifier: Apache-2.0
// The tfd plug-in: metadata from the command tables; command requests.
#include "plugin/tfd_plugin.h"

#include <chrono>
#include <string>
#include <utility>

#include "base/cli/cli.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "build_settings.h"
#include "kit/plugin/plugin_context.h"
#include "kit/plugin/start.h"
#include "kit/terminal/color.h"
#include "kit/terminal/escape.h"
#include "kit/terminal/output.h"
#include "kit/terminal/ui.h"
#include "plugin/commands/actions.h"
#include "plugin/commands/tables.h"
#include "plugin/tfd/context.h"
#include "plugin/tfd/pipeline.h"

namespace tfd {

namespace {

constexpr std::string_view kProhibitedVariableFormat =
    "tfd: Environment variable \"%s\" is prohibited. Remove this environment variable.";
constexpr std::string_view kNotLoggedInFormat =
    "tfd: You are not logged in. Log in by running \"%s\".";

// Runs the application with the five commands, all sharing `context`, and turns its outcome
// into the exit status: a status an action chose, a dated error line with 1, or 0.
base::ExitStatus runParser(Context& context, const std::vector<std::string>& argv) {
  std::vector<base::cli::Command> commands;
  commands.push_back(commands::GetBuildRecordPublishCliCommand(context));
  commands.push_back(commands::GetTestRecordPublishCliCommand(context));
  commands.push_back(commands::GetDeployRecordPublishCliCommand(context));
  commands.push_back(commands::GetGateEvaluateCliCommand(context));
  commands.push_back(commands::GetPoliciesUpdateCliCommand(context));
  // The same unbuffered streams the terminal UI writes to, so that help and messages keep
  // their order.
  base::cli::App app =
      commands::ParserApp(std::move(commands), kit::terminal::Output(), kit::terminal::ErrOutput());
  base::cli::Outcome outcome = app.Run(argv);
  base::ExitStatus status = base::ExitStatus::kSuccess;
  if (outcome.Exit) {
    status = *outcome.Exit;
  } else if (outcome.Err) {
    // One write, so that the line arrives whole.
    std::string line =
        base::LogPrefix(std::chrono::system_clock::now()) + " " + outcome.Err.text() + "\n";
    kit::terminal::ErrOutput() << line;
    status = base::ExitStatus::kFailure;
  }
  // A command that ran may still owe strict mode's verdict and the summary.
  return static_cast<base::ExitStatus>(FinishRun(static_cast<int>(status), context.ToolchainID));
}

}  // namespace

kit::plugin::PluginMetadata TfdPlugin::GetMetadata() {
  kit::plugin::PluginMetadata metadata;
  metadata.Name = std::string(PluginName);
  metadata.Version = {settings::kVersionMajor, settings::kVersionMinor, settings::kVersionPatch};
  metadata.MinCliVersion = {0, 3, 1};
  kit::plugin::Namespace& space = metadata.Namespaces.emplace(1).front();
  space.Name = std::string(PluginName);
  space.Description = std::string(commands::kPluginDescription);
  metadata.Commands.emplace();
  metadata.Commands->reserve(commands::AllCommands().size());
  for (const commands::CommandTable* table : commands::AllCommands()) {
    metadata.Commands->push_back(commands::MetadataCommand(*table));
  }
  return metadata;
}

base::ExitStatus TfdPlugin::Run(kit::plugin::PluginContext& plugin_context,
                                const std::vector<std::string>& args) {
  // The one service context of the process, and the terminal for the start-up checks.
  Context context;
  kit::terminal::terminalUI ui = kit::terminal::NewUI();
  // The trace setting, for every trace printer made later.
  context.ContextTrace = plugin_context.Trace();
  // Pipeline variables that would silently change what is reported.
  if (base::Error err = ProhibitEnvironmentVariables(context)) {
    ui.Failed(kProhibitedVariableFormat, kit::terminal::Styled{kit::terminal::CommandColor(
                                             kit::terminal::EscapeControls(err.text()))});
    return base::ExitStatus::kFailure;
  }
  // Environment and toolchain id from the pipeline; this never fails.
  (void)ValidateEnvironmentVariables(context);
  // Every command, help included, needs a signed-in user.
  if (!plugin_context.IsLoggedIn()) {
    ui.Failed(kNotLoggedInFormat,
              kit::terminal::Styled{kit::terminal::CommandColor("nimbra login")});
    return base::ExitStatus::kFailure;
  }
  // The access token, passed on as the host stored it.
  context.IamToken = plugin_context.IAMToken();
  // The parser over the process's own arguments; its outcome is the exit status.
  return runParser(context, ParserArgs(kit::plugin::ProcessArgs(), args));
}

std::vector<std::string> ParserArgs(const std::vector<std::string>& process_args,
                                    const std::vector<std::string>& args) {
  if (!process_args.empty()) return process_args;
  std::vector<std::string> argv{std::string(PluginName)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace tfd
