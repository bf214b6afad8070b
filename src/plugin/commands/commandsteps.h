// SPDX-License-Identifier: Apache-2.0
// The steps the commands share: the start of every run, and the publication of one record of a
// build (the build and deployment records).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/cli/cli.h"
#include "base/error.h"
#include "base/format.h"
#include "kit/terminal/ui.h"
#include "plugin/commands/tables.h"
#include "plugin/tfd/context.h"
#include "plugin/tfd/pipeline.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

/// The time text of a record from the local clock (RFC 3339, whole seconds, local offset).
std::string LocalTimestamp();

/// Whether `status` is "pass" or "fail" in any letter case.
bool IsPassOrFail(std::string_view status);

/// The start of every command's run: the trace goes where context.ContextTrace says, "<name>
/// called" is traced, and the table's required flags are checked. The first empty one is
/// printed with Failed and returned; the run must stop then.
base::Error StartRun(const CommandTable& table, const base::cli::Context& flags,
                     const Context& context, kit::terminal::UI& ui);

/// Under TFD_CI_DETECT: fills the identity flags of `table`'s command that the command line left
/// empty (the build's branch, repository, commit, number and job link) from the CI and the git
/// checkout, says each with one line on the error output and keeps it for the summary.
void FillIdentityFromCI(const CommandTable& table, base::cli::Context& flags,
                        const Context& context);

/// Runs `command` with a terminal UI on Output() and ErrOutput().
template <class Command>
base::Error RunInTerminal(Command& command, const base::cli::Context& flags, Context& context) {
  kit::terminal::terminalUI ui = kit::terminal::NewUI();
  return command.Run(flags, context, ui);
}

/// The text a message form shows for `format` and `args` (as the terminal UI fills it).
template <class... Args>
std::string ShownText(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(format);
  } else {
    return base::fmt::Format(format, args...);
  }
}

/// Says `format` with Failed and records `item` with `outcome` and the text shown.
template <class... Args>
void FailItem(DeliveryItem item, std::string_view outcome, kit::terminal::UI& ui,
              std::string_view format, const Args&... args) {
  ui.Failed(format, args...);
  item.Outcome = std::string(outcome);
  item.Message = ShownText(format, args...);
  RecordItem(std::move(item));
}

/// Under a dry run: says which request (with a body of `body_bytes`) would go out instead of
/// sending it, records `item` as a
/// dry run and returns true. Otherwise returns false.
bool DryRunInsteadOfSending(DeliveryItem item, uint64_t body_bytes, kit::terminal::UI& ui);

/// Completes `item` with the outcome of its exchange (the status, the attempts made) and
/// records it: delivered when `delivered`, else failed; `message` is the text shown.
void RecordExchange(DeliveryItem item, const base::Result<HTTPResponse>& answer, bool delivered,
                    std::string message);

/// The URL flag `name` without a "user:password@" or "user@" part: credentials never go into a
/// record or a trace. When it held one, says so with one warning naming the flag.
std::string URLFlagWithoutCredentials(const base::cli::Context& flags, std::string_view name,
                                      kit::terminal::UI& ui);

/// What a record command prints about its one POST.
struct PostMessages {
  /// With Failed when no answer arrived: one %s, the client's error text.
  std::string_view NoAnswer;
  /// With Failed for an answer other than 200: one %s, the answer's body.
  std::string_view Refused;
  /// The plain line before OK on a 200 answer.
  std::string_view Uploaded;
};

/// How one record command makes and sends its record.
struct RecordSteps {
  const CommandTable& Table;
  /// The record's JSON text, asked for once the build's identity is in the context.
  std::function<std::string(const Context& context)> Body;
  /// Where the record goes; fails when the service base does not parse.
  std::function<base::Result<std::string>(const Context& context)> URL;
  PostMessages Messages;
};

/// A record command's whole run: StartRun, the status flag checked (pass or fail), the build's
/// identity (logicalappname, buildnumber) put in the context, the record, its URL and one POST
/// with the access token, of which only a 200 answer is a success. Returns the required-flag
/// error only; every other failure is printed with Failed and the run ends without error.
base::Error PublishRecord(const RecordSteps& steps, const base::cli::Context& flags,
                          Context& context, kit::terminal::UI& ui);

/// The common part of the build and deployment record commands: the clock that stamps the
/// record.
class RecordCommand {
 public:
  /// Time stamps from the local clock.
  RecordCommand();
  /// `timestamp` gives the record's time text (tests).
  explicit RecordCommand(std::function<std::string()> timestamp);

 protected:
  std::function<std::string()> timestamp_;
};

}  // namespace tfd::commands
