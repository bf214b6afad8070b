// The build record command: required flags, status check, the record, the POST
// and its outcome.
#include "plugin/commands/buildrecord.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/timefmt.h"
#include "base/url.h"
#include "kit/trace/trace.h"
#include "plugin/commands/tables.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;
using kit::trace::Logger;

namespace {

std::string localTimestamp() {
  return base::RFC3339Seconds(std::chrono::system_clock::now());
}

// Only pass and fail are statuses, in any letter case; the record keeps the
// case as typed.
bool isStatus(std::string_view status) {
  std::string lower(status);
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "pass" || lower == "fail";
}

// A name as one path segment. A name of "." or ".." would read as "this folder"
// or "the folder above" and send the record to another resource, so its dots
// are escaped too.
std::string pathSegment(std::string_view name) {
  std::string segment = base::EscapePathSegment(name);
  if (segment == ".")
    return "%2E";
  if (segment == "..")
    return "%2E%2E";
  return segment;
}

std::string buildRecordBody(const base::cli::Context &flags,
                            const Context &context, std::string timestamp) {
  json::Object repository{{"branch", flags.String("branch")},
                          {"commit_id", flags.String("commitid")},
                          {"repository_url", flags.String("repositoryurl")}};
  json::Object record{
      {"build_id", flags.String("buildnumber")},
      {"custom_metadata", json::Object{{"event_source", "TFD_CLI"}}},
      {"repository", std::move(repository)},
      {"status", flags.String("status")},
      {"timestamp", std::move(timestamp)}};
  std::string job_url = GetJobUrl(flags, context);
  if (!job_url.empty())
    record.emplace("job_url", std::move(job_url));
  return json::Write(json::Value(std::move(record)));
}

Result<std::string> buildsURL(const Context &context) {
  Result<std::string> base_url = ServiceBaseURL(context.KelmURL, kKelmSegment);
  if (!base_url)
    return base_url;
  return *base_url + "/v3/toolchainids/" + context.ToolchainID +
         "/buildartifacts/" + pathSegment(context.LogicalAppName) + "/builds";
}

} // namespace

BuildRecord::BuildRecord() : BuildRecord(localTimestamp) {}

BuildRecord::BuildRecord(std::function<std::string()> timestamp)
    : timestamp_(std::move(timestamp)) {}

Error BuildRecord::Run(const base::cli::Context &flags, tfd::Context &context) {
  kit::terminal::terminalUI ui = kit::terminal::NewUI();
  return Run(flags, context, ui);
}

Error BuildRecord::Run(const base::cli::Context &flags, tfd::Context &context,
                       kit::terminal::UI &ui) {
  // 1. The trace goes where the host's setting says.
  kit::trace::SetLogger(kit::trace::NewLogger(context.ContextTrace));
  Logger().Println("buildrecord-publish called");

  // 2. Required flags, the first empty one reported.
  if (Error err = ValidateArgs(kBuildRecordPublish.RequiredFlags, flags)) {
    ui.Failed("%s", err.text());
    return err;
  }

  // 3. The status is checked before anything is sent.
  if (!isStatus(flags.String("status"))) {
    ui.Failed("tfd: buildrecord-publish failed, Invalid status value provided");
    return {};
  }

  // 4. The build's identity travels in the URL.
  context.LogicalAppName = flags.String("logicalappname");
  context.BuildNumber = flags.String("buildnumber");

  // 5. The record (a record of texts always serialises).
  std::string body = buildRecordBody(flags, context, timestamp_());

  // 6. The URL; the context's base must parse even when the cluster URL
  // replaces it.
  Result<std::string> url = buildsURL(context);
  if (!url) {
    ui.Failed("tfd: buildrecord-publish failed, Failed to parse Tallyfold URL");
    return {};
  }

  // 7. One POST; only 200 counts as success.
  Result<HTTPResponse> response = HTTPRequest(
      context, "POST", *url, context.IamToken, std::string_view(body));
  if (!response) {
    ui.Failed("tfd: Failed to publish build record to Tallyfold %s",
              response.error().text());
    return {};
  }
  if (response->Status != 200) {
    ui.Failed("tfd: Failed to publish build record to Tallyfold, Body:%s",
              response->Body);
    return {};
  }
  ui.Say("tfd: Build record uploaded successfully");
  ui.Ok();
  return {};
}

} // namespace tfd::commands
