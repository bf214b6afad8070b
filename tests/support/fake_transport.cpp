// SPDX-License-Identifier: Apache-2.0
// A fake HTTP transport for unit tests.
#include "tests/support/fake_transport.h"

#include <utility>

namespace testing_support {

// Answer and Fail append to one queue and Send takes from its front, so a test queues outcomes in
// the order it expects the sends. Send copies the request into requests_ before it looks for an
// answer, so a request that finds the queue empty is still recorded. Both queueing methods return
// the object itself, so calls can be chained.
FakeTransport& FakeTransport::Answer(int status, std::string body, std::string retry_after) {
  answers_.push_back(Canned{status, std::move(body), std::nullopt, std::move(retry_after)});
  return *this;
}

FakeTransport& FakeTransport::Fail(std::string error_text, kit::net::SendFailure kind) {
  // The engaged error, even with an empty text, makes Send treat this entry as a failure; the
  // status 0 is then not read.
  answers_.push_back(Canned{0, "", std::move(error_text), "", kind});
  return *this;
}

base::Result<kit::net::TransportResponse> FakeTransport::Send(
    const kit::net::TransportRequest& request) {
  RecordedRequest recorded;
  recorded.Method = std::string(request.Method);
  recorded.URL = std::string(request.URL);
  recorded.Authorization = std::string(request.Authorization);
  recorded.ContentType = std::string(request.ContentType);
  recorded.Accept = std::string(request.Accept);
  recorded.ExtraRootCertificates = request.ExtraRootCertificates;
  if (request.Producer != nullptr) {
    recorded.Streamed = true;
    std::string bytes;
    kit::net::BodyChunkReader reader = request.Producer->Open();
    char buffer[4096];
    while (bytes.size() < request.Producer->Size) {
      base::Result<size_t> got = reader(buffer, sizeof buffer);
      // A reader error ends the send here, before the request is recorded or a queued answer is
      // used up.
      if (!got) return got.error();
      if (*got == 0) break;
      bytes.append(buffer, *got);
    }
    recorded.Body = std::move(bytes);
  } else if (request.Body) {
    recorded.Body = std::string(*request.Body);
  }
  requests_.push_back(std::move(recorded));

  if (answers_.empty()) return base::Error::New("fake transport: no answer queued");
  Canned next = std::move(answers_.front());
  answers_.pop_front();
  if (next.error) {
    if (request.Failure != nullptr) *request.Failure = next.failure;
    return base::Error::New(*next.error);
  }
  return kit::net::TransportResponse{next.status, std::move(next.body),
                                     std::move(next.retry_after)};
}

}  // namespace testing_support
