// The steps the commands share: the start of a run and the publication of one record.
#include "plugin/commands/commandsteps.h"

#include <chrono>
#include <utility>

#include "base/timefmt.h"
#include "kit/trace/trace.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

using base::Error;
using base::Result;

namespace {

// "tfd: <command> failed, <reason>": how a record command says why it sent nothing.
void failedBeforeSending(const CommandTable& table, std::string_view reason,
                         kit::terminal::UI& ui) {
  ui.Failed("tfd: %s failed, %s", table.Name, reason);
}

void postRecord(const Context& context, const std::string& url, const std::string& body,
                const PostMessages& messages, kit::terminal::UI& ui) {
  Result<HTTPResponse> response =
      HTTPRequest(context, "POST", url, context.IamToken, std::string_view(body));
  if (!response) {
    ui.Failed(messages.NoAnswer, response.error().text());
    return;
  }
  if (response->Status != 200) {
    ui.Failed(messages.Refused, response->Body);
    return;
  }
  ui.Say(messages.Uploaded);
  ui.Ok();
}

}  // namespace

std::string LocalTimestamp() { return base::RFC3339Seconds(std::chrono::system_clock::now()); }

bool IsPassOrFail(std::string_view status) {
  std::string lower(status);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "pass" || lower == "fail";
}

Error StartRun(const CommandTable& table, const base::cli::Context& flags, const Context& context,
               kit::terminal::UI& ui) {
  kit::trace::SetLogger(kit::trace::NewLogger(context.ContextTrace));
  kit::trace::Logger().Println(std::string(table.Name) + " called");
  // The first empty required flag is reported; its text is data, never a format.
  if (Error err = ValidateArgs(table.RequiredFlags, flags)) {
    ui.Failed("%s", err.text());
    return err;
  }
  return {};
}

Error PublishRecord(const RecordSteps& steps, const base::cli::Context& flags, Context& context,
                    kit::terminal::UI& ui) {
  if (Error err = StartRun(steps.Table, flags, context, ui)) return err;

  // The status is checked before anything is sent; the record keeps it as typed.
  if (!IsPassOrFail(flags.String("status"))) {
    failedBeforeSending(steps.Table, "Invalid status value provided", ui);
    return {};
  }

  // The build's identity travels in the URL.
  context.LogicalAppName = flags.String("logicalappname");
  context.BuildNumber = flags.String("buildnumber");

  std::string body = steps.Body(context);
  // The context's base must parse even when the cluster URL replaces it.
  Result<std::string> url = steps.URL(context);
  if (!url) {
    failedBeforeSending(steps.Table, "Failed to parse Tallyfold URL", ui);
    return {};
  }
  postRecord(context, *url, body, steps.Messages, ui);
  return {};
}

RecordCommand::RecordCommand() : RecordCommand(LocalTimestamp) {}

RecordCommand::RecordCommand(std::function<std::string()> timestamp)
    : timestamp_(std::move(timestamp)) {}

}  // namespace tfd::commands
