// SPDX-License-Identifier: Apache-2.0
// Collection of a SonarQube analysis's results into the results file.
#include "plugin/tfd/sonarqube.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <streambuf>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/json.h"
#include "base/os.h"
#include "base/unicode.h"
#include "base/url.h"
#include "plugin/tfd/pipeline.h"
#include "plugin/tfd/progress.h"
#include "plugin/tfd/utils.h"

namespace tfd {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

constexpr std::string_view kResultsPrefix = "SQData_";
constexpr std::string_view kResultsSuffix = ".json";

// ---- report-task file ----------------------------------------------------------------------

// White space as the Unicode tables define it: ASCII blanks and controls plus the other spaces.
bool isSpace(char32_t c) {
  constexpr char32_t kSpaces[] = {'\t', '\n',   '\v',   '\f',   '\r',   ' ',    0x85,
                                  0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return (c >= 0x2000 && c <= 0x200A) ||
         std::find(std::begin(kSpaces), std::end(kSpaces), c) != std::end(kSpaces);
}

std::string_view trimSpace(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    size_t length = base::unicode::DecodeUTF8(text, i, &rune);
    bool space = length != 0 && isSpace(rune);
    if (length == 0) length = 1;  // a byte that is not UTF-8 is kept as text
    if (!space) {
      if (begin == text.size()) begin = i;
      end = i + length;
    }
    i += length;
  }
  return begin == text.size() ? std::string_view() : text.substr(begin, end - begin);
}

void addProperty(std::string_view line, SonarProperties& properties) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  std::string_view key = trimSpace(line.substr(0, equals));
  if (key.empty()) return;
  properties.insert_or_assign(std::string(key), std::string(trimSpace(line.substr(equals + 1))));
}

std::string lookup(const SonarProperties& properties, std::string_view key) {
  auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

// ---- answers ---------------------------------------------------------------------------------

const json::Value* memberOf(const std::optional<json::Object>& body, std::string_view key) {
  if (!body) return nullptr;
  auto it = body->find(std::string(key));
  return it == body->end() ? nullptr : &it->second;
}

const json::Value* memberOf(const json::Value* object, std::string_view key) {
  return object == nullptr ? nullptr : object->Find(key);
}

bool isKind(const json::Value* value, json::Kind kind) {
  return value != nullptr && value->kind() == kind;
}

base::Error taskQueryFailure(const std::string& task_url, const std::string& reason) {
  return base::Error::New("Failed to query Sonarqube server " + base::MaskUserinfo(task_url) +
                          " Error: " + reason);
}

base::Error taskTimeout(const std::string& task_url) {
  return base::Error::New("Timed out waiting Sonarqube analysis to be completed, server " +
                          base::MaskUserinfo(task_url));
}

base::Error apiQueryFailure(const std::string& reason) {
  return base::Error::New("Failed to query Sonarqube server(1) Error: " + reason);
}

std::string bodyText(const std::optional<json::Object>& body) {
  return "body: " + base::fmt::Notation(body);
}

// Polls the compute-engine task until it reports SUCCESS; returns the analysis id.
base::Result<std::string> waitForAnalysis(const Context& context, const std::string& task_url,
                                          const std::string& authorization,
                                          const SleepFunction& sleep) {
  const std::optional<int> wait_limit = Pipeline().SonarQubeWaitSeconds;
  // Polls stay kSonarTaskWait apart; a limit of 0 allows one query and no wait.
  const int attempts =
      wait_limit ? static_cast<int>(*wait_limit / kSonarTaskWait.count()) + 1 : kSonarTaskAttempts;
  const bool progress = ProgressWanted();
  struct ClearLine {
    bool active;
    ~ClearLine() {
      if (active) ClearProgress();
    }
  } clear_line{progress};
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    base::Result<HTTPResponse> answer =
        HTTPRequest(context, "GET", task_url, authorization, std::nullopt);
    if (!answer) return taskQueryFailure(task_url, answer.error().text());
    const std::optional<json::Object>& body = answer->Body;
    if (answer->Status != 200) return taskQueryFailure(task_url, bodyText(body));

    // A 200 answer without the members we read is as unusable as a refusal.
    const json::Value* task = memberOf(body, "task");
    const json::Value* status = memberOf(task, "status");
    if (!isKind(task, json::Kind::kObject) || !isKind(status, json::Kind::kString)) {
      return taskQueryFailure(task_url, bodyText(body));
    }
    if (status->as_string() == "SUCCESS") {
      const json::Value* analysis_id = memberOf(task, "analysisId");
      if (!isKind(analysis_id, json::Kind::kString)) {
        return taskQueryFailure(task_url, bodyText(body));
      }
      if (analysis_id->as_string().empty()) return taskTimeout(task_url);
      return analysis_id->as_string();
    }
    const std::string& state = status->as_string();
    if (progress) {
      ShowProgress("SonarQube analysis " + state + ", query " + std::to_string(attempt) + " of " +
                   std::to_string(attempts));
    }
    if (wait_limit && (state == "FAILED" || state == "CANCELED")) {
      // The analysis will not succeed any more: waiting on is pointless.
      return base::Error::New("Sonarqube analysis ended in state " + state + ", server " +
                              task_url);
    }
    // Every other state (pending, in progress, failed, cancelled) waits for the next attempt.
    if (wait_limit && attempt == attempts) break;
    sleep(kSonarTaskWait);
  }
  return taskTimeout(task_url);
}

// Reads what one API answer contributes, written as JSON; nullopt when the answer lacks it.
using Extract = std::function<std::optional<std::string>(const std::optional<json::Object>&)>;

base::Result<std::string> apiQuery(const Context& context, const std::string& url,
                                   const std::string& authorization, const Extract& extract) {
  base::Result<HTTPResponse> answer = HTTPRequest(context, "GET", url, authorization, std::nullopt);
  if (!answer) return apiQueryFailure(answer.error().text());
  if (answer->Status != 200) return apiQueryFailure(bodyText(answer->Body));
  std::optional<std::string> part = extract(answer->Body);
  if (!part) return apiQueryFailure(bodyText(answer->Body));
  return std::move(*part);
}

// The member projectStatus, as received (members in ascending order of their names).
std::optional<std::string> qualityGateOf(const std::optional<json::Object>& body) {
  const json::Value* status = memberOf(body, "projectStatus");
  if (!isKind(status, json::Kind::kObject)) return std::nullopt;
  return json::Write(*status);
}

// The member measures of the member component, as received.
std::optional<std::string> ratingsOf(const std::optional<json::Object>& body) {
  const json::Value* component = memberOf(body, "component");
  const json::Value* measures = memberOf(component, "measures");
  if (!isKind(component, json::Kind::kObject) || !isKind(measures, json::Kind::kArray)) {
    return std::nullopt;
  }
  return json::Write(*measures);
}

// The issues reduced to four texts each, fields in this order.
std::optional<std::string> compactIssuesOf(const std::optional<json::Object>& body) {
  const json::Value* issues = memberOf(body, "issues");
  if (!isKind(issues, json::Kind::kArray)) return std::nullopt;
  std::string written = "[";
  for (const json::Value& issue : issues->as_array()) {
    if (!issue.is_object()) return std::nullopt;
    json::ObjectWriter compact;
    for (std::string_view field : {"severity", "project", "component", "type"}) {
      const json::Value* text = issue.Find(field);
      if (!isKind(text, json::Kind::kString)) return std::nullopt;
      compact.Field(field, std::string_view(text->as_string()));
    }
    if (written.size() > 1) written += ',';
    written += compact.Finish();
  }
  return written + "]";
}

// ---- results file ----------------------------------------------------------------------------

// A name for the temporary file beside the results file; not ending in ".json", so it can never be
// taken for another project's results.
std::string temporaryName(int attempt) {
  static std::mt19937_64 generator(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<uintptr_t>(&generator));
  char suffix[17];
  const unsigned long long value = generator() + static_cast<uint64_t>(attempt);
  std::snprintf(suffix, sizeof suffix, "%016llx", value);
  return ".SQData-" + std::string(suffix) + ".tmp";
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes `content` to a new temporary file and renames it over `name`, so that readers see the old
// file or the new one, never a part of it. Mode 0644 less the umask.
base::Error replaceFile(const std::string& name, std::string_view content) {
  std::string temporary;
  std::FILE* raw = nullptr;
  for (int attempt = 0; attempt < 16 && raw == nullptr; ++attempt) {
    temporary = temporaryName(attempt);
    errno = 0;
    // Exclusive creation: never follows a planted link nor reuses someone else's file.
    raw = base::CreateExclusiveStream(temporary, false);
    if (raw == nullptr && errno != EEXIST) break;
  }
  if (raw == nullptr) {
    return base::Error::New(base::PathErrorText("open", name, errno != 0 ? errno : EEXIST));
  }

  std::unique_ptr<std::FILE, FileCloser> file(raw);
  errno = 0;
  bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  int write_error = errno;
  bool closed = std::fclose(file.release()) == 0;
  if (!closed && write_error == 0) write_error = errno;
  std::error_code ignored;
  if (!written || !closed) {
    (void)base::RemoveFile(temporary);
    return base::Error::New(
        base::PathErrorText("write", name, write_error != 0 ? write_error : EIO));
  }

  fs::permissions(base::PathFromUTF8(temporary), fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, ignored);
  if (int renamed = base::ReplaceWith(temporary, name)) {
    (void)base::RemoveFile(temporary);
    return base::Error::New(base::PathErrorText("rename", name, renamed));
  }
  return {};
}

}  // namespace

void RealSleep(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

SonarProperties ParseReportTask(std::istream& in) {
  SonarProperties properties;
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return properties;
  std::string line;
  bool at_end = false;
  while (!at_end) {
    line.clear();
    for (;;) {
      int c = buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        at_end = true;
        break;
      }
      if (c == '\n') break;
      // An overlong line ends the reading; what was read before it still counts.
      if (line.size() + 1 >= kMaxReportTaskLine) return properties;
      line.push_back(static_cast<char>(c));
    }
    addProperty(line, properties);
  }
  return properties;
}

SonarProperties ParseReportTask(std::string_view text) {
  std::istringstream in{std::string(text)};
  return ParseReportTask(in);
}

std::string SonarAuthorization(std::string_view token) {
  return "Basic " + base::Base64Encode(std::string(token) + ":");
}

std::string SonarResultsFileName(std::string_view project_key) {
  return std::string(kResultsPrefix) + std::string(project_key) + std::string(kResultsSuffix);
}

bool IsUsableProjectKey(std::string_view project_key) {
  return !project_key.empty() &&
         project_key.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

base::Result<std::string> QuerySonarQube(const Context& context, const SonarProperties& properties,
                                         std::string_view sq_token, const SleepFunction& sleep) {
  const std::string authorization = SonarAuthorization(sq_token);
  const std::string project_key = lookup(properties, "projectKey");
  const std::string server = lookup(properties, "serverUrl");

  // Wait until the server has processed the analysis.
  base::Result<std::string> analysis_id =
      waitForAnalysis(context, lookup(properties, "ceTaskUrl"), authorization, sleep);
  if (!analysis_id) return analysis_id.error();

  // The three queries, each only after the previous one succeeded. Key and id go in unescaped.
  base::Result<std::string> gate =
      apiQuery(context, server + "/api/qualitygates/project_status?analysisId=" + *analysis_id,
               authorization, qualityGateOf);
  if (!gate) return gate.error();
  base::Result<std::string> ratings =
      apiQuery(context,
               server +
                   "/api/measures/"
                   "component?metricKeys=reliability_rating,security_rating,sqale_rating"
                   "&component=" +
                   project_key + "&componentKey=" + project_key + "&analysisId=" + *analysis_id,
               authorization, ratingsOf);
  if (!ratings) return ratings.error();
  base::Result<std::string> issues = apiQuery(
      context,
      server + "/api/issues/search?statuses=OPEN&projectKeys=" + project_key + "&ps=250&p=1",
      authorization, compactIssuesOf);
  if (!issues) return issues.error();

  // The record, fields in declared order; objects from the answers keep sorted member names.
  json::ObjectWriter payload;
  payload.RawField("qualityGate", *gate).RawField("ratings", *ratings).RawField("issues", *issues);
  return payload.Finish();
}

base::Result<SonarqubeData> CollectSonarQubeResults(const Context& context,
                                                    std::string_view report_task_path,
                                                    std::string_view sq_token,
                                                    const SleepFunction& sleep) {
  const std::string path(report_task_path);
  const std::string read_failure =
      "Failed to read the Sonarqube result file " + base::ShownPath(path);

  // Read the properties. A report-task file is a few lines; anything that is not a regular
  // file of modest size is refused without waiting on it.
  constexpr uint64_t kMaxReportTaskBytes = 1 * base::kMiB;
  base::Result<std::string> report_task = base::ReadRegularFile(path, kMaxReportTaskBytes);
  if (!report_task) return base::Error::New(read_failure + " Error: " + report_task.error().text());
  const SonarProperties properties = ParseReportTask(std::string_view(*report_task));

  // The key names the results file: refuse one that would put it outside the working directory.
  const std::string project_key = lookup(properties, "projectKey");
  if (!IsUsableProjectKey(project_key)) {
    return base::Error::New(read_failure + " invalid format");
  }

  base::Result<std::string> payload = QuerySonarQube(context, properties, sq_token, sleep);
  if (!payload) return payload.error();

  const std::string name = SonarResultsFileName(project_key);
  if (base::Error err = replaceFile(name, *payload)) {
    return base::Error::New("Failed to write the SQData file,  Error: " + err.text());
  }
  return SonarqubeData{name, lookup(properties, "dashboardUrl")};
}

base::Result<SonarqubeData> GetSonarqubeData(const FlagLookup& flags, const Context& context,
                                             const SleepFunction& sleep) {
  return CollectSonarQubeResults(context, flags("filelocation"), flags("sqtoken"), sleep);
}

base::Result<SonarqubeData> GetSonarqubeData(const base::cli::Context& flags,
                                             const Context& context, const SleepFunction& sleep) {
  return GetSonarqubeData([&flags](std::string_view name) { return flags.String(name); }, context,
                          sleep);
}

}  // namespace tfd
