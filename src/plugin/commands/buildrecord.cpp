// SPDX-License-Identifier: Apache-2.0
// The build record command: the record and where it goes; the shared record steps do the rest.
#include "plugin/commands/buildrecord.h"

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

// The order is fixed: no answer, refused, uploaded. postRecord passes one text to each of the
// first two, the error text or the response body, so each needs exactly one %s; the third gets
// none.
constexpr PostMessages kBuildMessages{
    "tfd: Failed to publish build record to Tallyfold %s",
    "tfd: Failed to publish build record to Tallyfold, Body:%s",
    "tfd: Build record uploaded successfully",
};

std::string buildRecordBody(const base::cli::Context& flags, const Context& context,
                            std::string timestamp, kit::terminal::UI& ui) {
  json::Object repository{
      {"branch", flags.String("branch")},
      {"commit_id", flags.String("commitid")},
      {"repository_url", URLFlagWithoutCredentials(flags, "repositoryurl", ui)}};
  // The order here doesn't set the order on the wire: job_url is added last, yet the tests expect
  // it between custom_metadata and repository.
  json::Object record{{"build_id", flags.String("buildnumber")},
                      {"custom_metadata", json::Object{{"event_source", "TFD_CLI"}}},
                      {"repository", std::move(repository)},
                      {"status", flags.String("status")},
                      {"timestamp", std::move(timestamp)}};
  // A typed joburl wins over the link from the pipeline variables. If both are empty, the key is
  // left out rather than sent as an empty text.
  std::string job_url = flags.String("joburl").empty()
                            ? GetJobUrl(flags, context)
                            : URLFlagWithoutCredentials(flags, "joburl", ui);
  if (!job_url.empty()) record.emplace("job_url", std::move(job_url));
  // A record of texts always serialises.
  return json::Write(json::Value(std::move(record)));
}

Result<std::string> buildsURL(const Context& context) {
  Result<std::string> base_url = ServiceBaseURL(context.KelmURL, kKelmSegment);
  if (!base_url) return base_url;
  // Only the application name is escaped, so "my app/one" stays one segment, "my%20app%2Fone"; the
  // toolchain ID goes in as it stands.
  return *base_url + "/v3/toolchainids/" + context.ToolchainID + "/buildartifacts/" +
         EscapeServicePathSegment(context.LogicalAppName) + "/builds";
}

}  // namespace

Error BuildRecord::Run(const base::cli::Context& flags, tfd::Context& context) {
  return RunInTerminal(*this, flags, context);
}

Error BuildRecord::Run(const base::cli::Context& flags, tfd::Context& context,
                       kit::terminal::UI& ui) {
  // The lambda holds references to flags, ui and this object, which is enough because
  // PublishRecord uses the steps only during this call.
  const RecordSteps steps{
      kBuildRecordPublish,
      [&](const Context& with_build) {
        return buildRecordBody(flags, with_build, timestamp_(), ui);
      },
      buildsURL,
      kBuildMessages,
  };
  return PublishRecord(steps, flags, context, ui);
}

}  // namespace tfd::commands
