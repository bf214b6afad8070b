// SPDX-License-Identifier: Apache-2.0
// Collection of a SonarQube analysis's results: the report-task file, the wait for the server's
// processing, the quality gate, ratings and open issues, and the results file written from them.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>

#include "base/cli/cli.h"
#include "base/error.h"
#include "plugin/tfd/context.h"

namespace tfd {

/// Waits for the given time; tests pass a function that only records what it was asked.
using SleepFunction = std::function<void(std::chrono::seconds)>;
/// Blocks the calling thread for `duration`.
void RealSleep(std::chrono::seconds duration);

/// Task queries made before giving up, and the wait after each one that did not succeed.
inline constexpr int kSonarTaskAttempts = 25;
inline constexpr std::chrono::seconds kSonarTaskWait{5};
/// A report-task line (its bytes before the LF, a CR included) this long or longer ends the
/// reading; the properties read before it are kept.
inline constexpr size_t kMaxReportTaskLine = 64 * 1024;

/// The properties of a report-task file, by key.
using SonarProperties = std::map<std::string, std::string, std::less<>>;

/// Reads "key=value" lines (LF or CR LF ends): the key before the first "=", the value after it,
/// both with white space (Unicode's) trimmed. Lines without "=" or with an empty key are
/// skipped; a later line wins over an earlier one with the same key. Stops silently at a line of
/// kMaxReportTaskLine bytes or more.
SonarProperties ParseReportTask(std::istream& in);
SonarProperties ParseReportTask(std::string_view text);

/// The Authorization value of every SonarQube request: "Basic " and the standard base64 of
/// `token` + ":" (the token as user name, an empty password). "tok" -> "Basic dG9rOg==".
std::string SonarAuthorization(std::string_view token);

/// The results file's relative name: "SQData_" + project_key + ".json".
std::string SonarResultsFileName(std::string_view project_key);

/// True when `project_key` names a results file inside the working directory: not empty, and no
/// "/", "\" or NUL byte (which would put the file elsewhere or cut its name short).
bool IsUsableProjectKey(std::string_view project_key);

/// What a collection hands back: the results file's relative name and the analysis's dashboard
/// link ("" when the report-task file names none).
struct SonarqubeData {
  std::string Path;
  std::string DashboardURL;
};

/// Polls `ceTaskUrl` (at most kSonarTaskAttempts GETs, `sleep(kSonarTaskWait)` after each one
/// without "SUCCESS"), then GETs from `serverUrl` the quality gate, the ratings and the first
/// page (250) of open issues, and returns the results record as compact JSON:
///   {"qualityGate":{…},"ratings":[…],"issues":[{"severity":…,"project":…,"component":…,
///   "type":…},…]}
/// Writes nothing. Error texts:
///   "Failed to query Sonarqube server <ceTaskUrl> Error: <transport error>" or
///     "… Error: body: <answer in value notation>" (task query refused or malformed);
///   "Timed out waiting Sonarqube analysis to be completed, server <ceTaskUrl>";
///   "Failed to query Sonarqube server(1) Error: <transport error>" or
///     "… Error: body: <answer in value notation>" (any of the three queries).
/// An answer with status 200 that lacks a member read here, or holds it with another JSON type,
/// fails like a refusal of that query.
base::Result<std::string> QuerySonarQube(const Context& context, const SonarProperties& properties,
                                         std::string_view sq_token, const SleepFunction& sleep);

/// The whole collection: reads the report-task file at `report_task_path`, checks projectKey
/// before any request, queries the server (QuerySonarQube) and replaces
/// "SQData_<projectKey>.json" in the working directory atomically (a temporary file beside it,
/// then a rename; mode 0644 less the umask). Nothing is written on failure. Error texts, besides
/// those of QuerySonarQube:
///   "Failed to read the Sonarqube result file <path> Error: open <path>: <reason>";
///   "Failed to read the Sonarqube result file <path> invalid format" (no usable projectKey);
///   "Failed to write the SQData file,  Error: <operation> SQData_<key>.json: <reason>".
/// The token appears in no error text.
base::Result<SonarqubeData> CollectSonarQubeResults(const Context& context,
                                                    std::string_view report_task_path,
                                                    std::string_view sq_token,
                                                    const SleepFunction& sleep = RealSleep);

/// CollectSonarQubeResults with the command's flags "filelocation" and "sqtoken".
base::Result<SonarqubeData> GetSonarqubeData(const FlagLookup& flags, const Context& context,
                                             const SleepFunction& sleep = RealSleep);
base::Result<SonarqubeData> GetSonarqubeData(const base::cli::Context& flags,
                                             const Context& context,
                                             const SleepFunction& sleep = RealSleep);

}  // namespace tfd
