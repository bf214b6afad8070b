// SPDX-License-Identifier: Apache-2.0
// The lifecycle data service: build, deployment and test records and the custom datasets.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "emulator/services.h"

namespace emulator::detail {
namespace {

using nlohmann::json;

// Answers the calls under /kelm/v3/toolchainids by reading and changing one toolchain's in-memory
// lists of builds, deployments, test results and custom datasets. ServeLifecycle matches the path,
// checks access, picks the toolchain's state and passes it to the handler for that path. A handler
// changes a list only after its last check has passed, so a refused call leaves the records as
// they were. A deployment needs a build posted earlier, while a result only notes whether there
// was one. Nothing here locks: the caller must hold the lock that guards State.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

Reply badRequest(const std::string& text) {
  return ErrorReply(400, "bad_request", "message", text);
}

// The pointer leads into tc.builds and is good only until that vector changes; the callers here
// just compare it with nullptr.
const StoredBuild* findBuild(const ToolchainState& tc, const std::string& app,
                             const std::string& build) {
  for (const StoredBuild& b : tc.builds) {
    if (b.App == app && b.BuildID == build) return &b;
  }
  return nullptr;
}

// The text member `key` of a JSON object whose start was not kept: looked up in its last bytes,
// where the members after the large "contents" string are.
std::string memberInTail(const std::string& tail, const std::string& key) {
  // Matches only the compact spelling, with no blank around the colon. The same words inside an
  // escaped string do not match, because there a backslash stands before the closing quote of the
  // key.
  std::string marker = "\"" + key + "\":\"";
  // The last occurrence wins, so the search prefers the members closest to the end of the body.
  std::size_t at = tail.rfind(marker);
  if (at == std::string::npos) return "";
  std::string value;
  for (std::size_t i = at + marker.size(); i < tail.size() && tail[i] != '"'; ++i) {
    // Skips the backslash and keeps the character after it, so an escaped quote does not end the
    // value: a\"b gives a"b.
    if (tail[i] == '\\' && i + 1 < tail.size()) ++i;
    value += tail[i];
  }
  return value;
}

// POST .../buildartifacts/{app}/builds: a build record; a later one for the same build replaces it.
Reply postBuild(ToolchainState& tc, const std::string& app, const Call& call) {
  std::optional<json> record = ParseObject(call.body);
  if (!record) return badRequest("The build record is not a JSON object");
  std::string build = TextMember(*record, "build_id");
  std::string status = TextMember(*record, "status");
  if (build.empty()) return badRequest("build_id is required");
  if (lower(status) != "pass" && lower(status) != "fail") {
    return badRequest("status must be pass or fail");
  }
  // A posted "PASS" is kept as "pass" in Status, while the dumped record keeps the client's
  // spelling.
  StoredBuild stored{app, build, lower(status), Dump(*record)};
  // Application and build id together are the key: two applications may use the same build id
  // without replacing each other's record.
  auto same = std::find_if(tc.builds.begin(), tc.builds.end(), [&](const StoredBuild& b) {
    return b.App == app && b.BuildID == build;
  });
  if (same != tc.builds.end()) {
    *same = stored;
  } else {
    tc.builds.push_back(stored);
  }
  return JSONReply(200, json{{"build_id", build}, {"status", stored.Status}});
}

// POST .../builds/{build}/deployments: only for a build the service holds.
Reply postDeployment(ToolchainState& tc, const std::string& app, const std::string& build,
                     const Call& call) {
  // Comes before the body is parsed, so an unknown build gives 404 even when the body is malformed
  // too.
  if (findBuild(tc, app, build) == nullptr) {
    return ErrorReply(404, "not_found", "message",
                      "Build " + build + " of application " + app + " was not found");
  }
  std::optional<json> record = ParseObject(call.body);
  if (!record) return badRequest("The deployment record is not a JSON object");
  std::string env = TextMember(*record, "environment_name");
  std::string status = TextMember(*record, "status");
  if (env.empty()) return badRequest("environment_name is required");
  if (lower(status) != "pass" && lower(status) != "fail") {
    return badRequest("status must be pass or fail");
  }
  // Appended without looking for an earlier one: deploying the same build twice to one environment
  // leaves two records, in order of arrival.
  tc.deployments.push_back({app, build, env, lower(status), Dump(*record)});
  return JSONReply(200, json{{"environment_name", env}, {"status", lower(status)}});
}

// POST .../builds/{build}/results: kept even before the build is known, as the real service does.
Reply postResult(State& state, ToolchainState& tc, const std::string& app, const std::string& build,
                 const Call& call) {
  // Compares the full size of the request, not body.size(), since a truncated body holds less than
  // what was sent. A record of exactly the limit is accepted.
  if (call.body_size > state.max_body_bytes) {
    return ErrorReply(
        413, "payload_too_large", "message",
        "The test record is larger than " + std::to_string(state.max_body_bytes) + " bytes");
  }
  // Whether the build exists is settled now and stored; a build posted later does not change this
  // result.
  StoredResult result{app, build, "", "", "", call.body_size, findBuild(tc, app, build) != nullptr};
  // A truncated body cannot be parsed as JSON, so the three short members are read from its tail.
  // They are found only if they lie within those last bytes.
  if (call.body_truncated) {
    result.LifecycleStage = memberInTail(call.body_tail, "lifecycle_stage");
    result.Artifact = memberInTail(call.body_tail, "test_artifact");
    result.ContentsType = memberInTail(call.body_tail, "contents_type");
  } else {
    std::optional<json> record = ParseObject(call.body);
    if (!record) return badRequest("The test record is not a JSON object");
    if (!record->contains("contents") || !(*record)["contents"].is_string()) {
      return badRequest("contents is required");
    }
    result.LifecycleStage = TextMember(*record, "lifecycle_stage");
    result.Artifact = TextMember(*record, "test_artifact");
    result.ContentsType = TextMember(*record, "contents_type");
  }
  // Checked for both ways of reading the body. A refused record returns before the counter moves,
  // so it uses up no result number.
  if (result.LifecycleStage.empty()) return badRequest("lifecycle_stage is required");
  tc.results.push_back(result);
  // The counter belongs to State, not to the toolchain, so ids differ across toolchains as well.
  std::string id = "result-" + std::to_string(state.next_result++);
  return JSONReply(200, json{{"build_exists", result.BuildExisted}, {"result_id", id}});
}

json datasetJSON(const Dataset& d) {
  return json{
      {"lifecycle_stage", d.LifecycleStage}, {"type_of_test", d.TypeOfTest}, {"label", d.Label}};
}

// GET, POST (create) and PUT (update) of .../lifecyclestages.
Reply lifecycleStages(ToolchainState& tc, const Call& call) {
  if (call.method == "GET") {
    json list = json::array();
    for (const Dataset& d : tc.stages) list.push_back(datasetJSON(d));
    return JSONReply(200, json{{"lifecycle_stages", list}});
  }
  if (call.method != "POST" && call.method != "PUT") {
    return ErrorReply(405, "method_not_allowed", "message", "use GET, POST or PUT");
  }
  std::optional<json> body = ParseObject(call.body);
  if (!body) return badRequest("The custom dataset is not a JSON object");
  Dataset d{TextMember(*body, "lifecycle_stage"), TextMember(*body, "type_of_test"),
            TextMember(*body, "label")};
  if (d.LifecycleStage.empty() || d.Label.empty()) {
    return badRequest("lifecycle_stage and label are required");
  }
  // Unlike the pass or fail status of a build, this is compared with its case: "Test" is refused.
  if (d.TypeOfTest != "test" && d.TypeOfTest != "code") {
    return badRequest("type_of_test must be test or code");
  }
  // The stage name alone is the key. POST needs it to be absent and PUT needs it to be present, so
  // one lookup serves both.
  auto it = std::find_if(tc.stages.begin(), tc.stages.end(),
                         [&](const Dataset& s) { return s.LifecycleStage == d.LifecycleStage; });
  if (call.method == "POST") {
    if (it != tc.stages.end()) {
      return ErrorReply(409, "conflict", "message",
                        "Custom dataset " + d.LifecycleStage + " exists already");
    }
    tc.stages.push_back(d);
    return JSONReply(200, datasetJSON(d));
  }
  if (it == tc.stages.end()) {
    return ErrorReply(404, "not_found", "message",
                      "Custom dataset " + d.LifecycleStage + " was not found");
  }
  if (it->TypeOfTest != d.TypeOfTest) {
    return badRequest("The type_of_test of a custom dataset cannot be changed");
  }
  // Only the label can change: the name was the search key and the type has just been found equal.
  it->Label = d.Label;
  return JSONReply(200, datasetJSON(*it));
}

}  // namespace

std::optional<Reply> ServeLifecycle(State& state, const Call& call) {
  const std::vector<std::string>& s = call.segments;
  // At least five segments are needed, so that s[3] exists and rest below is not empty.
  if (s.size() < 5 || s[0] != "kelm" || s[1] != "v3" || s[2] != "toolchainids") {
    return std::nullopt;
  }
  const std::string& toolchain = s[3];
  // For /kelm/v3/toolchainids/t1/buildartifacts/app/builds/b7/results, rest is {buildartifacts,
  // app, builds, b7, results}: the application is rest[1], the build rest[3] and the kind of
  // record rest[4].
  std::vector<std::string> rest(s.begin() + 4, s.end());
  bool stages = rest.size() == 1 && rest[0] == "lifecyclestages";
  bool builds = rest.size() >= 3 && rest[0] == "buildartifacts" && rest[2] == "builds";
  bool records =
      builds && (rest.size() == 3 ||
                 (rest.size() == 5 && (rest[4] == "deployments" || rest[4] == "results")));
  // Decided before the access check, so a path of another shape yields nullopt rather than a 401.
  if (!stages && !records) return std::nullopt;
  if (auto refused = CheckAccess(state, call, toolchain, "message")) return refused;
  // Creates an empty state on the first use of a toolchain. As it follows the access check,
  // refused calls add no entry.
  ToolchainState& tc = state.toolchains[toolchain];
  if (stages) return lifecycleStages(tc, call);
  if (call.method != "POST") return ErrorReply(405, "method_not_allowed", "message", "use POST");
  if (rest.size() == 3) return postBuild(tc, rest[1], call);
  if (rest[4] == "deployments") return postDeployment(tc, rest[1], rest[3], call);
  return postResult(state, tc, rest[1], rest[3], call);
}

}  // namespace emulator::detail
