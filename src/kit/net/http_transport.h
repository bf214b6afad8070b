// SPDX-License-Identifier: Apache-2.0
// The narrow interface through which every HTTP exchange reaches the network (the services, a
// SonarQube server, the token services), the process-wide slot that holds it, and the request
// body forms (bytes or a stream of pieces).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kit::net {

/// Fills `buffer` (room for `capacity` bytes) with the next bytes of a streamed body and returns
/// how many it wrote; 0 only at the end. A failure (the source vanished or changed) aborts the
/// request with that failure's text.
using BodyChunkReader = std::function<base::Result<size_t>(char* buffer, size_t capacity)>;

/// A request body produced piece by piece, so that an upload never has to sit in memory whole.
/// It can be read more than once from its start: once for the trace, again for each send.
struct BodyProducer {
  /// The exact number of bytes every reader produces (sent as the Content-Length).
  uint64_t Size = 0;
  /// Starts a fresh reader at the first byte.
  std::function<BodyChunkReader()> Open;
};

/// What a failed send means for the service, so that a caller knows whether repeating the
/// request could make the service act on it twice.
enum class SendFailure {
  kOther,      ///< a local failure, or one whose effect on the service is unknown
  kNotSent,    ///< while connecting (name, refused, TLS handshake): no request byte went out
  kBrokenOff,  ///< the connection broke or timed out after the request was (partly) sent
};

/// One request as the transport sends it. Views stay valid for the call only.
struct TransportRequest {
  std::string_view Method;
  std::string_view URL;
  /// The Authorization header's value, sent as it is (also when empty).
  std::string_view Authorization;
  /// The Content-Type header's value, sent on every request (with or without a body).
  std::string_view ContentType = "application/json";
  /// The Accept header's value; empty: the client's default.
  std::string_view Accept;
  /// The body: bytes, a producer, or neither (no body). Never both.
  std::optional<std::string_view> Body;
  const BodyProducer* Producer = nullptr;
  /// DER certificates trusted in addition to the system's roots for this request.
  std::vector<std::string> ExtraRootCertificates;
  /// When not null, receives the kind of a failure (left alone when an answer arrives).
  SendFailure* Failure = nullptr;
};

/// The raw answer: the status code and the body bytes (after content decoding: one layer of gzip
/// or deflate is undone; other or stacked encodings fail the exchange).
struct TransportResponse {
  int Status = 0;
  std::string Body;
  /// The Retry-After header's value; "" when the answer has none.
  std::string RetryAfter = {};
};

/// Sends one request and waits for its answer. A failure means that no answer arrived (or the
/// request could not be formed); its text is what the user reads.
class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;
  virtual base::Result<TransportResponse> Send(const TransportRequest& request) = 0;
};

/// The time limit over one whole exchange: connecting, sending, redirects, reading the answer.
inline constexpr int kRequestTimeoutSeconds = 60;
/// Redirects followed before giving up.
inline constexpr int kMaxRedirects = 10;
/// The largest answer body taken, after content decoding; a larger one fails the exchange as
/// soon as it passes the limit. Every answer the services give is far smaller.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

/// The transport in use: the libcurl one unless a test has put another in place.
HTTPTransport& CurrentTransport();

/// Puts `transport` in the process-wide slot for its lifetime, then restores the previous one.
class ScopedTransport {
 public:
  explicit ScopedTransport(HTTPTransport& transport);
  ~ScopedTransport();
  ScopedTransport(const ScopedTransport&) = delete;
  ScopedTransport& operator=(const ScopedTransport&) = delete;

 private:
  HTTPTransport* previous_;
};

/// The libcurl transport of the process. One connection cache serves every request, so several
/// requests to one server share one TCP and TLS handshake. The default of CurrentTransport().
HTTPTransport& CurlTransport();

/// Cleans up the network libraries (libcurl, and OpenSSL under it) in the right order at the end
/// of the program's work, if a request set them up: the transport's connections are closed
/// first, then libcurl, and OpenSSL's own clean-up runs last, at exit. One, in main, before any
/// request; without it the libraries, set up at the first request, are never cleaned up.
class ScopedNetworking {
 public:
  ScopedNetworking();
  ~ScopedNetworking();
  ScopedNetworking(const ScopedNetworking&) = delete;
  ScopedNetworking& operator=(const ScopedNetworking&) = delete;
};

/// Replaces the libcurl transport's time limit for its lifetime, then restores it (tests that
/// must not wait a whole minute).
class ScopedRequestTimeout {
 public:
  explicit ScopedRequestTimeout(std::chrono::milliseconds limit);
  ~ScopedRequestTimeout();
  ScopedRequestTimeout(const ScopedRequestTimeout&) = delete;
  ScopedRequestTimeout& operator=(const ScopedRequestTimeout&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

/// The largest file of trusted roots read (SSL_CERT_FILE, a root of SSL_CERT_DIR, the system's
/// bundle); like anything that is not a regular file, a larger one is refused unread.
inline constexpr uint64_t kMaxRootsFileBytes = 16 * 1024 * 1024;

/// The certificates of a PEM text, DER-encoded: every block of type CERTIFICATE that carries no
/// headers and parses as an X.509 certificate, in file order. Other blocks are skipped.
std::vector<std::string> CertificatesFromPEM(std::string_view pem);

}  // namespace kit::net
