// SPDX-License-Identifier: Apache-2.0
// A SonarQube server's four calls: task state, quality gate, measures and issue search.
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "emulator/services.h"

namespace emulator::detail {
namespace {

using nlohmann::json;

// Plays a SonarQube server from the analyses stored in State. A client follows a chain: it polls
// the task until SUCCESS brings an analysisId, then asks for the quality gate with that id, while
// measures and issues are looked up by project key. The replies are computed from the stored
// analysis on each call, and the poll counter of a task is the only state that changes.
// ServeSonarQube checks path, token and method before any of the four API handlers runs.
constexpr int kDefaultPageSize = 100;
constexpr int kMaxPageSize = 500;

// SonarQube reports errors as a list of messages, so the ErrorReply form of the other services is
// not used here.
Reply sonarError(int status, const std::string& text) {
  return JSONReply(status, json{{"errors", json::array({json{{"msg", text}}})}});
}

// An absent parameter and an empty one look the same to the callers.
std::string param(const Call& call, const std::string& key) {
  auto it = call.query.find(key);
  return it == call.query.end() ? "" : it->second;
}

// Anything but one to six digits gives the fallback, including "-1" and "+5". The limit of six
// keeps std::stoi from throwing and the page arithmetic in issues within int: 999999 * 500 is
// 499999500.
int intParam(const Call& call, const std::string& key, int fallback) {
  std::string text = param(call, key);
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fallback;
  }
  return std::stoi(text);
}

// The first match wins when several analyses share the key. The pointer leads into state.sonar and
// holds until that vector changes.
SonarState* find(State& state, const std::function<bool(const SonarAnalysis&)>& match) {
  for (SonarState& s : state.sonar) {
    if (match(s.analysis)) return &s;
  }
  return nullptr;
}

// GET api/ce/task?id=: each query moves the task one state on; the last state repeats.
Reply task(State& state, const Call& call) {
  std::string id = param(call, "id");
  SonarState* s = find(state, [&](const SonarAnalysis& a) { return a.TaskID == id; });
  if (s == nullptr) return sonarError(404, "No activity found for task '" + id + "'");
  const std::vector<std::string>& states = s->analysis.TaskStates;
  // With the states PENDING, SUCCESS the first query gives index 0 and every later one min(polls,
  // 1) = 1. An empty list is handled apart, because size() - 1 would wrap around to a huge index.
  std::string status = states.empty() ? "SUCCESS" : states[std::min(s->polls, states.size() - 1)];
  ++s->polls;
  json t = {{"id", id},
            {"type", "REPORT"},
            {"componentKey", s->analysis.ProjectKey},
            {"status", status},
            {"submittedAt", "2024-05-01T12:00:00+0000"}};
  // The id the quality gate call needs appears only now, so a client cannot skip the wait.
  if (status == "SUCCESS") t["analysisId"] = s->analysis.AnalysisID;
  if (status == "FAILED") t["errorMessage"] = "The analysis report could not be processed";
  return JSONReply(200, json{{"task", t}});
}

Reply qualityGate(State& state, const Call& call) {
  std::string id = param(call, "analysisId");
  SonarState* s = find(state, [&](const SonarAnalysis& a) { return a.AnalysisID == id; });
  if (s == nullptr) return sonarError(404, "Analysis with id '" + id + "' is not found");
  const std::string& gate = s->analysis.QualityGateStatus;
  // The single condition is made to agree with the gate: the comparator GT fails a value above 1,
  // so "OK" shows 1 and any other status shows 3.
  json condition = {{"status", gate},
                    {"metricKey", "new_reliability_rating"},
                    {"comparator", "GT"},
                    {"errorThreshold", "1"},
                    {"actualValue", gate == "OK" ? "1" : "3"}};
  json status = {{"status", gate},
                 {"conditions", json::array({condition})},
                 {"periods", json::array()},
                 {"ignoredConditions", false}};
  return JSONReply(200, json{{"projectStatus", status}});
}

Reply measures(State& state, const Call& call) {
  std::string key = param(call, "component");
  SonarState* s = find(state, [&](const SonarAnalysis& a) { return a.ProjectKey == key; });
  if (s == nullptr) return sonarError(404, "Component key '" + key + "' not found");
  json list = json::array();
  // The added comma ends the last name too, so the loop needs no special case: "a,b" becomes
  // "a,b," and yields a, then b.
  std::string wanted = param(call, "metricKeys") + ",";
  for (std::size_t start = 0, comma; (comma = wanted.find(',', start)) != std::string::npos;
       start = comma + 1) {
    std::string metric = wanted.substr(start, comma - start);
    auto it = s->analysis.Ratings.find(metric);
    // A metric without a stored rating is left out of the list and is no error.
    if (it == s->analysis.Ratings.end()) continue;
    // The rating is compared as text, so only the exact spelling "1.0" counts as the best value.
    list.push_back(
        json{{"metric", metric}, {"value", it->second}, {"bestValue", it->second == "1.0"}});
  }
  json component = {{"key", key}, {"name", key}, {"qualifier", "TRK"}, {"measures", list}};
  return JSONReply(200, json{{"component", component}});
}

json makeIssue(const SonarAnalysis& a, int i) {
  static const char* const kSeverities[] = {"MAJOR", "MINOR", "CRITICAL", "INFO", "BLOCKER"};
  static const char* const kTypes[] = {"CODE_SMELL", "BUG", "VULNERABILITY"};
  std::string n = std::to_string(i);
  return json{{"key", "AYissue" + n},
              {"rule", "java:S" + std::to_string(1000 + i)},
              {"severity", kSeverities[(i - 1) % 5]},
              {"component", a.ProjectKey + ":src/main/java/File" + n + ".java"},
              {"project", a.ProjectKey},
              {"line", i * 10},
              {"message", "Issue number " + n},
              {"status", "OPEN"},
              {"type", kTypes[(i - 1) % 3]}};
}

// GET api/issues/search: the open issues of the project, one page of `ps` (at most 500).
Reply issues(State& state, const Call& call) {
  std::string key = param(call, "projectKeys");
  SonarState* s = find(state, [&](const SonarAnalysis& a) { return a.ProjectKey == key; });
  std::string statuses = param(call, "statuses");
  // The commas on both sides make this a match of whole words; a plain search for OPEN would also
  // hit REOPENED.
  bool open_wanted = statuses.empty() || ("," + statuses + ",").find(",OPEN,") != std::string::npos;
  // An unknown project gives an empty result with status 200, unlike the 404 of measures.
  int total = (s != nullptr && open_wanted) ? s->analysis.OpenIssues : 0;
  // Out-of-range sizes are pulled to the nearest limit, 0 to 1 and 1000 to 500, and the reply
  // reports the size really used.
  int ps = std::clamp(intParam(call, "ps", kDefaultPageSize), 1, kMaxPageSize);
  int p = std::max(intParam(call, "p", 1), 1);
  json list = json::array();
  // Issue numbers count from 1. With 150 issues, page 2 of 100 runs from 101 to min(150, 200) =
  // 150, and page 3 is empty. When s is null total is 0, so the body that dereferences it never
  // runs.
  for (int i = (p - 1) * ps + 1; i <= std::min(total, p * ps); ++i) {
    list.push_back(makeIssue(s->analysis, i));
  }
  json paging = {{"pageIndex", p}, {"pageSize", ps}, {"total", total}};
  return JSONReply(200, json{{"total", total},
                             {"p", p},
                             {"ps", ps},
                             {"paging", paging},
                             {"effortTotal", 0},
                             {"issues", list},
                             {"components", json::array()}});
}

}  // namespace

std::optional<Reply> ServeSonarQube(State& state, const Call& call) {
  const std::vector<std::string>& s = call.segments;
  if (s.empty() || s[0] != "sonarqube") return std::nullopt;
  // The dashboard page is answered ahead of the token and method checks, which apply only to the
  // API calls below.
  if (s.size() == 2 && s[1] == "dashboard") {
    return Reply{200, "<html><body>SonarQube dashboard of " + param(call, "id") + "</body></html>",
                 "text/html"};
  }
  if (s.size() != 4 || s[1] != "api") return std::nullopt;
  std::string api = s[2] + "/" + s[3];
  if (api != "ce/task" && api != "qualitygates/project_status" && api != "measures/component" &&
      api != "issues/search") {
    return std::nullopt;
  }
  // The token is sent as the user name of HTTP Basic authentication with an empty password, hence
  // the colon at its end.
  if (call.authorization != "Basic " + Base64(state.sonar_token + ":")) {
    return sonarError(401, "Authentication required");
  }
  if (call.method != "GET") return sonarError(405, "Use GET");
  if (api == "ce/task") return task(state, call);
  if (api == "qualitygates/project_status") return qualityGate(state, call);
  if (api == "measures/component") return measures(state, call);
  return issues(state, call);
}

}  // namespace emulator::detail
