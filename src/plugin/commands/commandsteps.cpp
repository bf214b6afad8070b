// SPDX-License-Identifier: Apache-2.0
// The steps the commands share: the start of a run and the publication of one record.
#include "plugin/commands/commandsteps.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "base/format.h"
#include "base/os.h"
#include "base/timefmt.h"
#include "kit/terminal/output.h"
#include "kit/trace/trace.h"
#include "plugin/tfd/ci_detect.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

using base::Error;
using base::Result;

namespace {

// What the run record calls a record of `table`.
DeliveryItem recordItem(const CommandTable& table, const Context& context) {
  DeliveryItem item;
  // Tables are told apart by address, not by content: a copy of kBuildRecordPublish would be
  // recorded as a deployment.
  item.Kind = &table == &kBuildRecordPublish ? "build" : "deployment";
  // Reads the context, so PublishRecord must have stored both values first; the result looks like
  // "my-app/42".
  item.Name = context.LogicalAppName + "/" + context.BuildNumber;
  return item;
}

// "tfd: <command> failed, <reason>": how a record command says why it sent nothing.
void failedBeforeSending(const CommandTable& table, std::string_view reason, DeliveryItem item,
                         std::string_view outcome, kit::terminal::UI& ui) {
  FailItem(std::move(item), outcome, ui, "tfd: %s failed, %s", table.Name, reason);
}

// Sends one record and reports it. Each way out, dry run included, records the item exactly once,
// and none returns an error, since the failure has been printed by then.
void postRecord(const Context& context, const std::string& url, const std::string& body,
                const PostMessages& messages, DeliveryItem item, kit::terminal::UI& ui) {
  item.Method = "POST";
  item.URL = url;
  item.Bytes = body.size();
  // Comes after method, URL and size are set, because the dry run line is built from them. The
  // item is passed as a copy and is still needed below when the request is really sent.
  if (DryRunInsteadOfSending(item, body.size(), ui)) return;
  Result<HTTPResponse> response =
      HTTPRequest(context, "POST", url, context.IamToken, std::string_view(body));
  if (!response) {
    ui.Failed(messages.NoAnswer, response.error().text());
    RecordExchange(std::move(item), response, false,
                   ShownText(messages.NoAnswer, response.error().text()));
    return;
  }
  // Only 200 counts as delivered; another success code such as 201 is reported as refused, with
  // the response body as the text.
  if (response->Status != 200) {
    ui.Failed(messages.Refused, response->Body);
    RecordExchange(std::move(item), response, false, ShownText(messages.Refused, response->Body));
    return;
  }
  ui.Say(messages.Uploaded);
  ui.Ok();
  RecordExchange(std::move(item), response, true, std::string(messages.Uploaded));
}

}  // namespace

std::string URLFlagWithoutCredentials(const base::cli::Context& flags, std::string_view name,
                                      kit::terminal::UI& ui) {
  const std::string& value = flags.String(name);
  std::optional<std::string> cleaned = WithoutCredentials(value);
  if (!cleaned) return value;
  ui.Warn("tfd: warning: the --%s flag held credentials; they were removed from the record", name);
  return *cleaned;
}

bool DryRunInsteadOfSending(DeliveryItem item, uint64_t body_bytes, kit::terminal::UI& ui) {
  if (!Pipeline().DryRun) return false;
  std::string line = "tfd: dry run: would " + item.Method.value_or("") + " " +
                     MaskURLPassword(item.URL.value_or("")) + " (" + std::to_string(body_bytes) +
                     " bytes)";
  ui.Say("%s", line);
  item.Outcome = "dry-run";
  item.Message = line;
  RecordItem(std::move(item));
  return true;
}

void RecordExchange(DeliveryItem item, const base::Result<HTTPResponse>& answer, bool delivered,
                    std::string message) {
  // Without an answer the status stays unset, which tells a lost connection from a refusal.
  if (answer) item.Status = answer->Status;
  // The count belongs to the latest request of the run, so record an exchange before sending the
  // next one.
  item.Attempts = CurrentRun().LastAttempts;
  item.Outcome = delivered ? "delivered" : "failed";
  item.Message = std::move(message);
  RecordItem(std::move(item));
}

std::string LocalTimestamp() { return base::RFC3339Seconds(std::chrono::system_clock::now()); }

// Lowers ASCII letters only, so the result doesn't depend on the locale: "PASS" and "Fail" are
// accepted, "passed" and an empty text are not.
bool IsPassOrFail(std::string_view status) {
  std::string lower(status);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "pass" || lower == "fail";
}

void FillIdentityFromCI(const CommandTable& table, base::cli::Context& flags,
                        const Context& context) {
  // Ties a flag's name to its field in the detected values and in the wanted set through member
  // pointers, so the two loops below can treat all flags alike.
  struct IdentityFlag {
    std::string_view Name;
    std::optional<FoundValue> BuildIdentity::*Field;
    bool WantedIdentity::*Wanted;
  };
  constexpr IdentityFlag kBranch{"branch", &BuildIdentity::Branch, &WantedIdentity::Branch};
  constexpr IdentityFlag kRepository{"repositoryurl", &BuildIdentity::Repository,
                                     &WantedIdentity::Repository};
  constexpr IdentityFlag kCommit{"commitid", &BuildIdentity::Commit, &WantedIdentity::Commit};
  constexpr IdentityFlag kBuildNumber{"buildnumber", &BuildIdentity::BuildNumber,
                                      &WantedIdentity::BuildNumber};
  constexpr IdentityFlag kJobURL{"joburl", &BuildIdentity::JobURL, &WantedIdentity::JobURL};
  // A table that matches none of the branches leaves the list empty, and no flag is filled.
  std::vector<IdentityFlag> filled;
  if (&table == &kBuildRecordPublish) {
    filled = {kBranch, kRepository, kCommit, kBuildNumber, kJobURL};
  } else if (&table == &kDeployRecordPublish) {
    filled = {kBuildNumber, kJobURL};
  } else if (&table == &kTestRecordPublish || &table == &kGateEvaluate) {
    filled = {kBuildNumber};
  }
  // The last loop dereferences Detected, so it must exist even if the caller has not created it.
  if (!CurrentRun().Detected) CurrentRun().Detected.emplace();
  WantedIdentity wanted;
  for (const IdentityFlag& flag : filled) {
    // A flag that already has a value is kept and never marked as wanted.
    if (!flags.String(flag.Name).empty()) continue;
    // The link the host's own pipeline variables make comes before any other CI's.
    if (flag.Name == kJobURL.Name && !GetJobUrl(flags, context).empty()) continue;
    wanted.*flag.Wanted = true;
  }
  VariableLookup lookup = Pipeline().Variables;
  if (!lookup) lookup = [](const char* name) { return base::GetEnv(name); };
  // The checkout is handed over as a function, to be read from the working directory when called.
  // If that directory can't be determined, the error code form avoids an exception and an empty
  // checkout is returned.
  BuildIdentity found = DetectBuildIdentity(wanted, lookup, [] {
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    return error ? GitCheckout{} : ReadGitCheckout(here);
  });
  for (const IdentityFlag& flag : filled) {
    const std::optional<FoundValue>& value = found.*flag.Field;
    // Checked against wanted again, so a value found for a flag that was not asked for can't
    // overwrite what the user typed.
    if (!value || !(wanted.*flag.Wanted)) continue;
    // CommandAction calls this before Run, so the required flag check in StartRun already sees the
    // filled values.
    flags.Fill(flag.Name, value->Value);
    // Quoted, so that a value read from a file can never add a line of its own.
    kit::terminal::ErrOutput() << "tfd: using --" + std::string(flag.Name) + " " +
                                      base::fmt::Quote(value->Value) + " from " + value->Source +
                                      "\n";
    CurrentRun().Detected->push_back({std::string(flag.Name), value->Value, value->Source});
  }
}

Error StartRun(const CommandTable& table, const base::cli::Context& flags, const Context& context,
               kit::terminal::UI& ui) {
  // The logger has to be set before the first trace line, or that line would go to the previous
  // one.
  kit::trace::SetLogger(kit::trace::NewLogger(context.ContextTrace));
  kit::trace::Logger().Println(std::string(table.Name) + " called");
  // The first empty required flag is reported; its text is data, never a format.
  if (Error err = ValidateArgs(table.RequiredFlags, flags)) {
    ui.Failed("%s", err.text());
    return err;
  }
  return {};
}

// Returns an error only for an empty required flag, which makes CommandAction show the help. Later
// failures are reported here and return no error, so no help follows.
Error PublishRecord(const RecordSteps& steps, const base::cli::Context& flags, Context& context,
                    kit::terminal::UI& ui) {
  if (Error err = StartRun(steps.Table, flags, context, ui)) return err;

  // The status is checked before anything is sent; the record keeps it as typed.
  if (!IsPassOrFail(flags.String("status"))) {
    DeliveryItem item = recordItem(steps.Table, context);
    // The context doesn't hold this build's identity yet, so the name made by recordItem is
    // replaced with one from the flags.
    item.Name = flags.String("logicalappname") + "/" + flags.String("buildnumber");
    failedBeforeSending(steps.Table, "Invalid status value provided", std::move(item), "invalid",
                        ui);
    return {};
  }

  // The build's identity travels in the URL.
  context.LogicalAppName = flags.String("logicalappname");
  // Both context fields must be set before the next steps: recordItem, the body and the URL all
  // take the context.
  context.BuildNumber = flags.String("buildnumber");
  DeliveryItem item = recordItem(steps.Table, context);

  // Built before the URL is checked, so a warning about removed credentials can appear even if
  // nothing is sent.
  std::string body = steps.Body(context);
  // The context's base must parse even when the cluster URL replaces it.
  Result<std::string> url = steps.URL(context);
  if (!url) {
    failedBeforeSending(steps.Table, "Failed to parse Tallyfold URL", std::move(item), "not-sent",
                        ui);
    return {};
  }
  postRecord(context, *url, body, steps.Messages, std::move(item), ui);
  return {};
}

// Passes the function, not a time: the clock is read when the record's body is built.
RecordCommand::RecordCommand() : RecordCommand(LocalTimestamp) {}

RecordCommand::RecordCommand(std::function<std::string()> timestamp)
    : timestamp_(std::move(timestamp)) {}

}  // namespace tfd::commands
