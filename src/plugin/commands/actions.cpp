// SPDX-License-Identifier: Apache-2.0
// The command action the five commands share, and the parser command of each command.
#include "plugin/commands/actions.h"

#include <chrono>
#include <utility>

#include "base/exit_status.h"
#include "kit/net/http_transport.h"
#include "kit/terminal/color.h"
#include "kit/terminal/escape.h"
#include "plugin/commands/buildrecord.h"
#include "plugin/commands/commandsteps.h"
#include "plugin/commands/deployrecord.h"
#include "plugin/commands/evaluategate.h"
#include "plugin/commands/testrecord.h"
#include "plugin/commands/updatepolicies.h"
#include "plugin/tfd/ci_output.h"
#include "plugin/tfd/pipeline.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

namespace {

// Binds a command type and the service context to the shared action; the command object is
// made when the action runs.
template <class CommandType>
base::cli::Command cliCommand(const CommandTable& table, RunErrors run_errors,
                              tfd::Context& context) {
  auto action = [&table, run_errors, &context](base::cli::Context& flags) -> base::Error {
    CommandType command;
    RunFunc run = [&command](const base::cli::Context& parsed, tfd::Context& service) {
      return command.Run(parsed, service);
    };
    kit::terminal::terminalUI ui = kit::terminal::NewUI();
    return CommandAction(table, run_errors, run, flags, context, ui);
  };
  return ParserCommand(table, std::move(action));
}

}  // namespace

base::Error CommandAction(const CommandTable& table, RunErrors run_errors, const RunFunc& run,
                          base::cli::Context& flags, tfd::Context& context, kit::terminal::UI& ui) {
  // The pipeline settings are read once, before any request.
  BeginRun(table.Name);
  PipelineOptions options;
  base::Error invalid_setting = ReadPipelineOptions(options);
  SetPipeline(options);
  // The summary lists what detection filled in, nothing included, whenever it was asked for.
  if (options.CIDetect) CurrentRun().Detected.emplace();
  if (invalid_setting) {
    ui.Failed("tfd: %s", invalid_setting.text());
    flags.Exit(base::ExitStatus::kFailure);
    return {};
  }
  kit::net::ScopedRequestTimeout time_limit{std::chrono::seconds(options.HTTPTimeoutSeconds)};
  // Under the CI's own channels no line of an answer may start a command of its own.
  kit::terminal::SetLineFeedsEscaped(options.CIOutput);
  if (options.CIOutput) WriteCIStart(table.Name);

  // The toolchain and its service URLs come first: without them no command can work.
  if (base::Error err = AuthorizeUser(flags, context)) {
    ui.Failed(table.AuthorizationFailureFormat, kit::terminal::Styled{kit::terminal::CommandColor(
                                                    kit::terminal::EscapeControls(err.text()))});
    flags.Exit(base::ExitStatus::kFailure);
    return {};
  }
  if (options.CIDetect) FillIdentityFromCI(table, flags, context);
  base::Error err = run(flags, context);
  if (!err) return {};
  if (run_errors == RunErrors::kGateDecisions) {
    // A negative decision under forcedecision goes back to the parser, which reports it dated.
    if (err.text() == kExitError) return err;
    // A refusal under forcedecision: Run has said everything, no help.
    if (err.text() == kNoHelpError) {
      flags.Exit(base::ExitStatus::kFailure);
      return {};
    }
  }
  // Run has printed its own failure; the help shows what the command expects.
  (void)base::cli::ShowCommandHelp(flags, table.Name);
  flags.Exit(base::ExitStatus::kFailure);
  return {};
}

base::cli::Command GetBuildRecordPublishCliCommand(tfd::Context& context) {
  return cliCommand<BuildRecord>(kBuildRecordPublish, RunErrors::kHelp, context);
}

base::cli::Command GetTestRecordPublishCliCommand(tfd::Context& context) {
  return cliCommand<TestRecord>(kTestRecordPublish, RunErrors::kHelp, context);
}

base::cli::Command GetDeployRecordPublishCliCommand(tfd::Context& context) {
  return cliCommand<DeployRecord>(kDeployRecordPublish, RunErrors::kHelp, context);
}

base::cli::Command GetGateEvaluateCliCommand(tfd::Context& context) {
  return cliCommand<EvaluateGate>(kGateEvaluate, RunErrors::kGateDecisions, context);
}

base::cli::Command GetPoliciesUpdateCliCommand(tfd::Context& context) {
  return cliCommand<UpdatePolicies>(kPoliciesUpdate, RunErrors::kHelp, context);
}

}  // namespace tfd::commands
