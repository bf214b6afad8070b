// SPDX-License-Identifier: Apache-2.0
// The gate service: policies and gate decisions.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "emulator/services.h"

namespace emulator::detail {
namespace {

using nlohmann::json;

// Answers the gate service's paths: it stores and lists policies and decides whether a build may
// proceed. ServeGate matches the path segments, returns nullopt for paths that are not its own,
// checks access and then passes the toolchain's state to one of three handlers. A decision reads
// the builds and test results held in that state and changes neither; it advances a counter in
// State for its id. Refusals, including those from the access check, name "error" as the key for
// their text.
Reply gateError(int status, const std::string& word, const std::string& text) {
  return ErrorReply(status, word, "error", text);
}

std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Running up to and including size() handles an empty last piece: "unittest, fvt," gives
  // "unittest", then "fvt", then an empty name that is dropped, after which start is 15 and the
  // loop ends.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string name = text.substr(start, comma - start);
    name.erase(0, name.find_first_not_of(' '));
    // For a name of spaces the line above has already emptied it; here npos + 1 wraps to 0, and
    // erasing from 0 is valid on an empty string.
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) names.push_back(name);
    start = comma + 1;
  }
  return names;
}

// The decision rule: proceed only when the build is known with status pass and, for each name
// in lifecycle_stage_names, the build has at least one test record of that lifecycle stage.
json decide(const ToolchainState& tc, const std::string& app, const std::string& build,
            const std::vector<std::string>& stages) {
  // Reasons are collected without stopping at the first, so a caller sees everything that is
  // lacking; an empty array means proceed.
  json reasons = json::array();
  auto b = std::find_if(tc.builds.begin(), tc.builds.end(),
                        [&](const StoredBuild& s) { return s.App == app && s.BuildID == build; });
  if (b == tc.builds.end()) {
    reasons.push_back("Build " + build + " of application " + app + " was not found");
  } else if (b->Status != "pass") {
    reasons.push_back("Build " + build + " has status " + b->Status);
  }
  for (const std::string& stage : stages) {
    bool found = std::any_of(tc.results.begin(), tc.results.end(), [&](const StoredResult& r) {
      return r.App == app && r.BuildID == build && r.LifecycleStage == stage;
    });
    if (!found) reasons.push_back("No " + stage + " results for build " + build);
  }
  return reasons;
}

Reply postDecision(State& state, ToolchainState& tc, const std::vector<std::string>& rest,
                   const Call& call) {
  // The fixed indexes rely on ServeGate having matched
  // buildartifacts/{app}/builds/{build}/policies/{policy}/decisions, seven segments.
  const std::string& app = rest[1];
  const std::string& build = rest[3];
  const std::string& policy = rest[5];
  // The policy has to exist, but its rules are not passed to decide().
  bool known = std::any_of(tc.policies.begin(), tc.policies.end(),
                           [&](const StoredPolicy& p) { return p.Name == policy; });
  if (!known) return gateError(404, "not_found", "Policy " + policy + " was not found");
  std::vector<std::string> stages;
  // Without this parameter the list stays empty, and the build's status alone decides.
  if (auto it = call.query.find("lifecycle_stage_names"); it != call.query.end()) {
    stages = splitNames(it->second);
  }
  json reasons = decide(tc, app, build, stages);
  json contents = {{"proceed", reasons.empty()},      {"policy_name", policy},
                   {"logical_app_name", app},         {"build_id", build},
                   {"lifecycle_stage_names", stages}, {"reasons", reasons}};
  // The counter belongs to State, not to the toolchain, so decisions of different toolchains do
  // not share an id.
  std::string id = "decision-" + std::to_string(state.next_decision++);
  return JSONReply(200, json{{"decision_id", id}, {"contents", contents}});
}

// PUT .../policies/{name}: 201 for a new policy, 200 when it replaces one.
Reply putPolicy(ToolchainState& tc, const std::string& name, const Call& call) {
  std::optional<json> body = ParseObject(call.body);
  if (!body) return gateError(400, "bad_request", "The policy is not a JSON object");
  // contains() comes first because operator[] on a mutable object would insert a null for a
  // missing key.
  if (!body->contains("rules") || !(*body)["rules"].is_array() || (*body)["rules"].empty()) {
    return gateError(400, "bad_request", "A policy needs at least one rule");
  }
  (*body)["name"] = name;
  // The name from the path is the lookup key and has replaced whatever name the body gave.
  auto it = std::find_if(tc.policies.begin(), tc.policies.end(),
                         [&](const StoredPolicy& p) { return p.Name == name; });
  if (it != tc.policies.end()) {
    // Replacing in place keeps the policy's position in the listing.
    it->JSON = Dump(*body);
    return JSONReply(200, *body);
  }
  tc.policies.push_back({name, Dump(*body)});
  return JSONReply(201, *body);
}

Reply listPolicies(const ToolchainState& tc) {
  json list = json::array();
  // Policies are held as text; parsing them back makes the reply an array of objects instead of
  // strings.
  for (const StoredPolicy& p : tc.policies) list.push_back(json::parse(p.JSON));
  return JSONReply(200, list);
}

}  // namespace

std::optional<Reply> ServeGate(State& state, const Call& call) {
  const std::vector<std::string>& s = call.segments;
  // Five prefix segments plus one more are the least that can match; testing the size first keeps
  // s[4] and rest[0] in range.
  if (s.size() < 6 || s[0] != "gateservice" || s[1] != "api" || s[2] != "v5" ||
      s[3] != "toolchainids") {
    return std::nullopt;
  }
  const std::string& toolchain = s[4];
  std::vector<std::string> rest(s.begin() + 5, s.end());
  bool policies = rest[0] == "policies" && rest.size() <= 2;
  bool decision = rest.size() == 7 && rest[0] == "buildartifacts" && rest[2] == "builds" &&
                  rest[4] == "policies" && rest[6] == "decisions";
  if (!policies && !decision) return std::nullopt;
  // Access is checked after the path and before the method, so a caller without access gets that
  // refusal rather than a 405, and the toolchain's state is not touched.
  if (auto refused = CheckAccess(state, call, toolchain, "error")) return refused;
  ToolchainState& tc = state.toolchains[toolchain];
  if (decision) {
    if (call.method != "POST") return gateError(405, "method_not_allowed", "use POST");
    return postDecision(state, tc, rest, call);
  }
  if (rest.size() == 1) {
    if (call.method != "GET") return gateError(405, "method_not_allowed", "use GET");
    return listPolicies(tc);
  }
  if (call.method != "PUT") return gateError(405, "method_not_allowed", "use PUT");
  return putPolicy(tc, rest[1], call);
}

}  // namespace emulator::detail
