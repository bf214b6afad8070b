// Collection of a SonarQube analysis's results: the report-task file, the wait
// for the server's processing, the quality gate, ratings and open issues, and
// the results file written from them.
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

/// Waits for the given time; tests pass a function that only records the
/// request.
using SleepFunction = std::function<void(std::chrono::seconds)>;
/// Blocks the calling thread for `duration`.
void RealSleep(std::chrono::seconds duration);

/// Task queries made before giving up, and the wait after each one that did not
/// succeed.
inline constexpr int kSonarTaskAttempts = 25;
inline constexpr std::chrono::seconds kSonarTaskWait{5};
/// Lines of a report-task file at least this long end the reading (what was
/// read counts).
inline constexpr size_t kMaxReportTaskLine = 64 * 1024;

/// The properties of a report-task file, by key.
using SonarProperties = std::map<std::string, std::string, std::less<>>;

/// Reads "key=value" lines (LF or CR LF ends): key before the first "=", value
/// after it, both with white space trimmed. Lines without "=" or with an empty
/// key are skipped; a later line wins over an earlier one with the same key. A
/// line of kMaxReportTaskLine bytes or more ends the reading silently.
SonarProperties ParseReportTask(std::istream &in);
SonarProperties ParseReportTask(std::string_view text);

/// The Authorization value of every SonarQube request: "Basic " and the
/// standard base64 of `token` + ":" (the token as user name, an empty
/// password).
std::string SonarAuthorization(std::string_view token);

/// The results file's name for a project key: "SQData_" + key + ".json".
std::string SonarResultsFileName(std::string_view project_key);

/// True when `project_key` can name a results file in the working directory:
/// not empty, and no
/// "/", "\" or NUL byte that would put the file elsewhere or cut its name
/// short.
bool IsUsableProjectKey(std::string_view project_key);

/// What a collection hands back: the results file's relative name and the
/// analysis's dashboard link ("" when the report-task file names none).
struct SonarqubeData {
  std::string Path;
  std::string DashboardURL;
};

/// Waits for the analysis named by `properties` (ceTaskUrl, at most
/// kSonarTaskAttempts queries with `sleep(kSonarTaskWait)` after each one
/// without "SUCCESS"), then asks serverUrl for the quality gate, the three
/// ratings and the first page (250) of open issues, and returns the results
/// record as compact JSON: {"qualityGate":…,"ratings":…,"issues":[{"severity",
/// "project","component","type"}…]}. Writes nothing. The error texts are the
/// collection's messages (task query, time-out, "Failed to query Sonarqube
/// server(1) Error: …"); an answer that lacks a member or holds it with another
/// type fails like a refused query, with the answer in the value notation.
base::Result<std::string> QuerySonarQube(const Context &context,
                                         const SonarProperties &properties,
                                         std::string_view sq_token,
                                         const SleepFunction &sleep);

/// The whole collection: reads the report-task file at `report_task_path`,
/// checks projectKey before any request, queries the server (QuerySonarQube)
/// and replaces "SQData_<projectKey>.json" in the working directory atomically
/// (mode 0644 less the umask). Errors, exactly:
///   "Failed to read the Sonarqube result file <path> Error: open <path>:
///   <reason>" "Failed to read the Sonarqube result file <path> invalid format"
///   (no usable projectKey) the messages of QuerySonarQube, and "Failed to
///   write the SQData file,  Error: <reason>" (the file could not be written).
/// The token appears in no error text.
base::Result<SonarqubeData> CollectSonarQubeResults(
    const Context &context, std::string_view report_task_path,
    std::string_view sq_token, const SleepFunction &sleep = RealSleep);

/// CollectSonarQubeResults with the flags "filelocation" and "sqtoken" of the
/// running command.
base::Result<SonarqubeData>
GetSonarqubeData(const FlagLookup &flags, const Context &context,
                 const SleepFunction &sleep = RealSleep);
base::Result<SonarqubeData>
GetSonarqubeData(const base::cli::Context &flags, const Context &context,
                 const SleepFunction &sleep = RealSleep);

} // namespace tfd
