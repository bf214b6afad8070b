// SPDX-License-Identifier: Apache-2.0
// The toolchain broker and the helpers every service of the emulator shares.
#include "emulator/services.h"

#include <openssl/evp.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace emulator::detail {

using nlohmann::json;

// Supplies the JSON, access, decoding and error helpers the services build their replies from, and
// answers the broker call that tells a client where each service lives. Replies pass through Dump,
// which replaces invalid UTF-8, so text echoed from a request cannot make serialization throw.
// Reading is just as tolerant: a malformed body or a member of the wrong type comes back as
// nullopt or "", and the caller decides on the error. ServeBroker shows the usual order of a
// service: path, method, access, answer.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply JSONReply(int status, const json& value) { return Reply{status, Dump(value)}; }

std::optional<json> ParseObject(const std::string& text) {
  // With exceptions off, a syntax error gives a discarded value, which is not an object either; so
  // broken text and valid JSON such as [1] both end in nullopt.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::string TextMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

Reply ErrorReply(int status, const std::string& word, const std::string& member,
                 const std::string& text) {
  return JSONReply(status, json{{"status", word}, {member, text}});
}

std::optional<Reply> CheckAccess(const State& state, const Call& call, const std::string& toolchain,
                                 const std::string& error_member) {
  // The token is checked first, so a caller without it learns nothing about which toolchains are
  // granted.
  if (call.authorization != state.access_token) {
    return ErrorReply(401, "unauthorized", error_member,
                      "The access token is missing, expired or not valid");
  }
  if (toolchain.empty()) return ErrorReply(404, "not_found", error_member, "No toolchain id given");
  const std::vector<std::string>& granted = state.granted;
  if (!granted.empty() && std::find(granted.begin(), granted.end(), toolchain) == granted.end()) {
    return ErrorReply(403, "forbidden", error_member,
                      "You are not authorized to access toolchain " + toolchain);
  }
  return std::nullopt;
}

std::string PercentDecode(const std::string& text, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must exist and be hexadecimal; otherwise the percent sign is kept as it stands,
    // as in "5%" or "%zz". "%20" gives 2 * 16 + 0 = 32, a blank. Output is not decoded again, so
    // "%2520" becomes "%20".
    if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends. Five bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// GET /globalauth/toolchainids/{tc}: the service URLs of the toolchain, all on this server.
std::optional<Reply> ServeBroker(State& state, const Call& call) {
  const std::vector<std::string>& s = call.segments;
  if (s.size() != 3 || s[0] != "globalauth" || s[1] != "toolchainids") return std::nullopt;
  if (call.method != "GET") return ErrorReply(405, "method_not_allowed", "message", "use GET");
  if (auto refused = CheckAccess(state, call, s[2], "message")) return refused;
  const std::string& base = call.base_url;
  // All URLs share the base of this server and differ by path prefix; envid is an identifier among
  // them, not a URL.
  json urls = {{"kelm", base + "/kelm"},
               {"gateservice", base + "/gateservice"},
               {"vornbroker", base + "/vornbroker"},
               {"cfapi", base + "/cfapi"},
               {"controlcenter", base + "/console"},
               {"envid", kDemoEnvID}};
  return JSONReply(200, json{{"toolchain_id", s[2]}, {"service_urls", urls}});
}

}  // namespace emulator::detail
