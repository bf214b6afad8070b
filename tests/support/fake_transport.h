// SPDX-License-Identifier: Apache-2.0
// A fake HTTP transport for unit tests: records every request and replays canned answers.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kit/net/http_transport.h"

namespace testing_support {

/// A request as the fake saw it.
struct RecordedRequest {
  std::string Method;
  std::string URL;
  std::string Authorization;
  std::string ContentType;
  std::string Accept;
  /// The body bytes (a streamed body read whole), or nullopt for no body.
  std::optional<std::string> Body;
  bool Streamed = false;
  std::vector<std::string> ExtraRootCertificates;
};

/// Answers requests in the order the answers were queued. With no answer left it fails with
/// "fake transport: no answer queued". Put it in place with kit::net::ScopedTransport.
class FakeTransport : public kit::net::HTTPTransport {
 public:
  /// Queues an answer with `status`, the raw `body` and a Retry-After value ("": none).
  FakeTransport& Answer(int status, std::string body, std::string retry_after = "");
  /// Queues a failure (no answer) whose text is `error_text`, of the given kind.
  FakeTransport& Fail(std::string error_text,
                      kit::net::SendFailure kind = kit::net::SendFailure::kOther);

  base::Result<kit::net::TransportResponse> Send(
      const kit::net::TransportRequest& request) override;

  const std::vector<RecordedRequest>& requests() const { return requests_; }

 private:
  struct Canned {
    int status = 0;
    std::string body;
    std::optional<std::string> error;
    std::string retry_after{};
    kit::net::SendFailure failure = kit::net::SendFailure::kOther;
  };
  std::deque<Canned> answers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace testing_support
