// SPDX-License-Identifier: Apache-2.0
// Fuzz target: report-task reading and the handling of the SonarQube server's answers.
// Input: a report-task text, then answers separated by lines "===": each answer is a status line
// and the body, or "!" and a transport failure's text.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "base/json.h"
#include "kit/net/http_transport.h"
#include "plugin/tfd/sonarqube.h"

namespace {

class ReplayTransport : public kit::net::HTTPTransport {
 public:
  std::deque<std::string> answers;
  int requests = 0;

  base::Result<kit::net::TransportResponse> Send(
      const kit::net::TransportRequest& request) override {
    ++requests;
    if (request.Authorization.rfind("Basic ", 0) != 0) std::abort();
    if (answers.empty()) return base::Error::New("no answer");
    std::string answer = std::move(answers.front());
    answers.pop_front();
    if (!answer.empty() && answer[0] == '!') return base::Error::New(answer.substr(1));
    size_t line_end = answer.find('\n');
    std::string status = answer.substr(0, line_end);
    int code = 0;
    for (char c : status) {
      if (c < '0' || c > '9' || code > 999) break;
      code = code * 10 + (c - '0');
    }
    return kit::net::TransportResponse{
        code, line_end == std::string::npos ? "" : answer.substr(line_end + 1)};
  }
};

size_t occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kSeparator = "\n===\n";

  size_t end = input.find(kSeparator);
  const tfd::SonarProperties properties = tfd::ParseReportTask(input.substr(0, end));
  for (const auto& [key, value] : properties) {
    if (key.empty() || key.find('\n') != std::string::npos ||
        value.find('\n') != std::string::npos) {
      std::abort();
    }
  }

  ReplayTransport transport;
  while (end != std::string_view::npos) {
    size_t start = end + kSeparator.size();
    end = input.find(kSeparator, start);
    transport.answers.emplace_back(
        input.substr(start, end == std::string_view::npos ? end : end - start));
  }

  kit::net::ScopedTransport use(transport);
  tfd::Context context;
  const std::string token = "fuzz-secret-token";
  base::Result<std::string> record =
      tfd::QuerySonarQube(context, properties, token, [](std::chrono::seconds) {});
  if (transport.requests > tfd::kSonarTaskAttempts + 3) std::abort();
  if (record) {
    // The record is one JSON text with its three fields in order.
    if (!startsWith(*record, R"({"qualityGate":{)") || !base::json::IsSingleJSONText(*record)) {
      std::abort();
    }
    return 0;
  }
  const std::string& text = record.error().text();
  // The token may only come back as often as the fuzzed answers themselves carry it.
  if (occurrences(text, token) > occurrences(input, token)) std::abort();
  if (!startsWith(text, "Failed to query Sonarqube server") &&
      !startsWith(text, "Timed out waiting Sonarqube analysis to be completed, server ")) {
    std::abort();
  }
  return 0;
}
