// SPDX-License-Identifier: Apache-2.0
// The deployment record command: the record and where it goes; the shared record steps do the
// rest.
#include "plugin/commands/deployrecord.h"

#include <string>
#include <utility>

#include "base/json.h"
#include "plugin/commands/tables.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;

namespace {

// No answer and a refusal share one message form.
constexpr PostMessages kDeployMessages{
    "tfd: Failed to publish deploy record to Tallyfold %s",
    "tfd: Failed to publish deploy record to Tallyfold %s",
    "tfd: Deployment record uploaded successfully",
};

// The build's identity travels in the URL, not in the record; joburl and appurl are optional.
std::string deployRecordBody(const base::cli::Context& flags, const Context& context,
                             std::string timestamp, kit::terminal::UI& ui) {
  json::Object record{{"environment_name", flags.String("env")},
                      {"status", flags.String("status")},
                      {"timestamp", std::move(timestamp)},
                      {"custom_metadata", json::Object{{"event_source", "TFD_CLI"}}}};
  std::string job_url = flags.String("joburl").empty()
                            ? GetJobUrl(flags, context)
                            : URLFlagWithoutCredentials(flags, "joburl", ui);
  if (!job_url.empty()) record.emplace("job_url", std::move(job_url));
  const std::string app_url = URLFlagWithoutCredentials(flags, "appurl", ui);
  if (!app_url.empty()) record.emplace("app_url", app_url);
  // A record of texts always serialises.
  return json::Write(json::Value(std::move(record)));
}

Result<std::string> deploymentsURL(const Context& context) {
  Result<std::string> base_url = ServiceBaseURL(context.KelmURL, kKelmSegment);
  if (!base_url) return base_url;
  return *base_url + "/v3/toolchainids/" + context.ToolchainID + "/buildartifacts/" +
         EscapeServicePathSegment(context.LogicalAppName) + "/builds/" +
         EscapeServicePathSegment(context.BuildNumber) + "/deployments";
}

}  // namespace

Error DeployRecord::Run(const base::cli::Context& flags, tfd::Context& context) {
  return RunInTerminal(*this, flags, context);
}

Error DeployRecord::Run(const base::cli::Context& flags, tfd::Context& context,
                        kit::terminal::UI& ui) {
  const RecordSteps steps{
      kDeployRecordPublish,
      [&](const Context& with_build) {
        return deployRecordBody(flags, with_build, timestamp_(), ui);
      },
      deploymentsURL,
      kDeployMessages,
  };
  return PublishRecord(steps, flags, context, ui);
}

}  // namespace tfd::commands
