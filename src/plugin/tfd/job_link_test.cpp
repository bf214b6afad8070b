// SPDX-License-Identifier: Apache-2.0
// Tests of the job link.
#include "plugin/tfd/job_link.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/trace/trace.h"
#include "plugin/tfd/utils_test.h"
#include "tests/support/test_support.h"

namespace tfd {
namespace {

using service_testing::Flags;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Walks the decisions of GetJobUrl in their order: the flag, the four required variables, the
// parsing of the console URL, and the choice between the short and the long form.
TEST(GetJobUrl, ComposesTheConsoleLink) {
  struct Case {
    const char* name;
    std::string flag;
    std::map<std::string, std::string> env;  // absent names are unset
    std::string console;
    std::string env_id;
    std::string want;
  };
  // The four variables that must all be non-empty. QVS_URL serves as a condition only; its value
  // does not appear in any expected link.
  const std::map<std::string, std::string> pipeline = {{"QVS_URL", "https://q"},
                                                       {"PIPELINE_ID", "p"},
                                                       {"PIPELINE_STAGE_ID", "s"},
                                                       {"QVS_JOB_ID", "j"}};
  auto with = [&pipeline](std::map<std::string, std::string> extra) {
    // Works on a copy, so the shared base stays as it is for the other rows; an entry in extra
    // replaces one of the same name.
    std::map<std::string, std::string> all = pipeline;
    for (auto& [k, v] : extra) all[k] = v;
    return all;
  };
  auto without = [&pipeline](const std::string& name) {
    std::map<std::string, std::string> all = pipeline;
    all.erase(name);
    return all;
  };
  const std::string kConsole = "https://cloud.example.com";
  // TASK_ID alone selects the long form, so a missing stage execution leaves an empty segment,
  // "j//t". A console value that is empty or a bare host name still parses, with no scheme and no
  // host, and the link then starts with ":///"; only a value that does not parse gives "".
  const Case cases[] = {
      {"flag wins", "https://my/job?x=1", pipeline, kConsole, "e", "https://my/job?x=1"},
      {"short form", "", pipeline, kConsole, "e",
       "https://cloud.example.com/devops/pipelines/p/s/j?env_id=e"},
      {"long form", "", with({{"PIPELINE_STAGE_EXECUTION_ID", "x"}, {"TASK_ID", "t"}}), kConsole,
       "e", "https://cloud.example.com/devops/pipelines/p/s/j/x/t?env_id=e"},
      {"long form without stage run", "", with({{"TASK_ID", "t"}}), kConsole, "e",
       "https://cloud.example.com/devops/pipelines/p/s/j//t?env_id=e"},
      {"empty task id is the short form", "",
       with({{"TASK_ID", ""}, {"PIPELINE_STAGE_EXECUTION_ID", "x"}}), kConsole, "e",
       "https://cloud.example.com/devops/pipelines/p/s/j?env_id=e"},
      {"QVS_URL empty", "", with({{"QVS_URL", ""}}), kConsole, "e", ""},
      {"QVS_URL unset", "", without("QVS_URL"), kConsole, "e", ""},
      {"PIPELINE_ID unset", "", without("PIPELINE_ID"), kConsole, "e", ""},
      {"PIPELINE_STAGE_ID unset", "", without("PIPELINE_STAGE_ID"), kConsole, "e", ""},
      {"QVS_JOB_ID empty", "", with({{"QVS_JOB_ID", ""}}), kConsole, "e", ""},
      {"console path and query dropped, port kept", "", pipeline,
       "HTTPS://Cloud.Example.com:8443/console/x?y=1#f", "e",
       "https://Cloud.Example.com:8443/devops/pipelines/p/s/j?env_id=e"},
      {"console empty", "", pipeline, "", "e", ":///devops/pipelines/p/s/j?env_id=e"},
      {"console a bare host name", "", pipeline, "cloud.example.com", "e",
       ":///devops/pipelines/p/s/j?env_id=e"},
      {"env id empty", "", pipeline, kConsole, "",
       "https://cloud.example.com/devops/pipelines/p/s/j?env_id="},
      {"values inserted unescaped", "", with({{"PIPELINE_ID", "a b/c"}}), kConsole, "e&f",
       "https://cloud.example.com/devops/pipelines/a b/c/s/j?env_id=e&f"},
      {"console does not parse", "", pipeline, "://nohost", "e", ""},
  };
  // Includes the optional names as well: each one is set or removed for every row, so values from
  // the pipeline that runs the tests cannot slip into a link.
  const char* const names[] = {
      "QVS_URL", "PIPELINE_ID", "PIPELINE_STAGE_ID", "QVS_JOB_ID", "PIPELINE_STAGE_EXECUTION_ID",
      "TASK_ID"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the settings until the end of the pass. As plain temporaries in the inner loop they
    // would be gone before GetJobUrl reads the environment.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name : names) {
      auto it = c.env.find(name);
      env.push_back(std::make_unique<ScopedEnv>(
          name, it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
    Context context;
    context.ControlCenterURL = c.console;
    context.EnvID = c.env_id;
    // Rows with an empty flag reach the pipeline variables, because GetJobUrl treats an empty
    // "joburl" as not given.
    EXPECT_EQ(GetJobUrl(Flags({{"joburl", c.flag}}), context), c.want);
  }
}

// The returned "" alone cannot tell a missing variable from a bad console URL; the trace line
// does.
TEST(GetJobUrl, TracesAConsoleURLThatDoesNotParse) {
  TempDir dir;
  const std::string path = (dir.path() / "t.log").string();
  // GetJobUrl takes no printer and writes to the current logger, so the test puts its own in place
  // for the length of the scope.
  kit::trace::ScopedLogger logger(kit::trace::NewLogger(path));
  // All four are needed to get as far as the console URL; with one missing the function returns ""
  // earlier and traces nothing.
  ScopedEnv a("QVS_URL", "q"), b("PIPELINE_ID", "p"), c("PIPELINE_STAGE_ID", "s"),
      d("QVS_JOB_ID", "j");
  Context context;
  context.ControlCenterURL = "://nohost";
  EXPECT_EQ(GetJobUrl(Flags({}), context), "");
  // Two spaces follow the colon: one ends the message, the other is put in by Println between its
  // arguments.
  EXPECT_EQ(ReadFile(path),
            "Failed to parse control center url to build the joburl:  parse \"://nohost\": "
            "missing protocol scheme\n");
}

}  // namespace
}  // namespace tfd
