// SPDX-License-Identifier: Apache-2.0
// What the emulator's services share: the in-memory state and one request as the services see it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace emulator::detail {

/// One request, its path split into percent-decoded segments and its query decoded.
struct Call {
  std::string method;
  std::vector<std::string> segments;         // "/a/b%20c" -> {"a", "b c"}
  std::map<std::string, std::string> query;  // first value of each key
  std::string authorization;
  std::string body;  // whole, unless body_truncated
  bool body_truncated = false;
  std::string body_tail;  // the last bytes of a truncated body
  std::uint64_t body_size = 0;
  std::string base_url;  // https://127.0.0.1:PORT
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct ToolchainState {
  std::vector<StoredBuild> builds;
  std::vector<StoredDeployment> deployments;
  std::vector<StoredResult> results;
  std::vector<Dataset> stages;
  std::vector<StoredPolicy> policies;
};

struct SonarState {
  SonarAnalysis analysis;
  std::size_t polls = 0;
};

/// Everything the services hold; the caller keeps it under one lock.
struct State {
  std::string access_token;
  std::string sonar_token;
  std::vector<std::string> granted;  // empty: every toolchain
  std::uint64_t max_body_bytes = 0;
  std::map<std::string, ToolchainState> toolchains;
  std::vector<SonarState> sonar;
  int next_decision = 1;
  int next_result = 1;
};

// Each answers the calls under its own path prefix and returns nullopt for any other path.
std::optional<Reply> ServeBroker(State& state, const Call& call);
std::optional<Reply> ServeLifecycle(State& state, const Call& call);
std::optional<Reply> ServeGate(State& state, const Call& call);
std::optional<Reply> ServeSonarQube(State& state, const Call& call);

/// The shared access check of the Tallyfold services: 401 for a wrong token, 403 for a toolchain
/// not granted; nullopt when the call may go on. `error_member` names the member for the text.
std::optional<Reply> CheckAccess(const State& state, const Call& call, const std::string& toolchain,
                                 const std::string& error_member);

/// A JSON object {"status": word, <member>: text}.
Reply ErrorReply(int status, const std::string& word, const std::string& member,
                 const std::string& text);

/// Percent-decodes one path segment ("+" stays) or one query component ("+" is a blank).
std::string PercentDecode(const std::string& text, bool plus_is_space);

std::string Base64(const std::string& bytes);

/// Compact JSON; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string Dump(const nlohmann::json& value);
Reply JSONReply(int status, const nlohmann::json& value);
/// The JSON object in `text`, or nullopt when it is not one.
std::optional<nlohmann::json> ParseObject(const std::string& text);
/// The text member `key` of `object`, or "" when absent or not text.
std::string TextMember(const nlohmann::json& object, const char* key);

}  // namespace emulator::detail
