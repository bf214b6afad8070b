// SPDX-License-Identifier: Apache-2.0
// The job link: the flag, or a console link from the pipeline variables.
#include "plugin/tfd/job_link.h"

#include <string>

#include "base/os.h"
#include "base/url.h"
#include "kit/trace/trace.h"

namespace tfd {
namespace {

std::string getEnv(const char* name) { return base::GetEnv(name).value_or(""); }

}  // namespace

std::string GetJobUrl(const FlagLookup& flags, const Context& context) {
  std::string explicit_url = flags("joburl");
  if (!explicit_url.empty()) return explicit_url;

  for (const char* name : {"QVS_URL", "PIPELINE_ID", "PIPELINE_STAGE_ID", "QVS_JOB_ID"}) {
    if (getEnv(name).empty()) return "";
  }
  std::string stage_execution = getEnv("PIPELINE_STAGE_EXECUTION_ID");
  std::string task = getEnv("TASK_ID");

  base::Result<base::URL> console = base::ParseURL(context.ControlCenterURL);
  if (!console) {
    kit::trace::Logger().Println("Failed to parse control center url to build the joburl: ",
                                 console.error());
    return "";
  }
  // The values go in as they are: the ids come from the pipeline and are not escaped.
  std::string link = console->Scheme + "://" + console->Host + "/devops/pipelines/" +
                     getEnv("PIPELINE_ID") + "/" + getEnv("PIPELINE_STAGE_ID") + "/" +
                     getEnv("QVS_JOB_ID");
  if (!task.empty()) link += "/" + stage_execution + "/" + task;
  return link + "?env_id=" + context.EnvID;
}

std::string GetJobUrl(const base::cli::Context& flags, const Context& context) {
  return GetJobUrl([&flags](std::string_view name) { return flags.String(name); }, context);
}

}  // namespace tfd
