// SPDX-License-Identifier: Apache-2.0
// When a failed HTTP attempt is tried again, and how long to wait before it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "kit/net/http_transport.h"

namespace tfd {

using kit::net::SendFailure;

/// How one attempt ended: an answer's status (with its Retry-After), or a failure of the kind
/// the transport reported.
struct AttemptOutcome {
  std::optional<int> Status;
  std::string RetryAfter;
  SendFailure Failure = SendFailure::kOther;
};

/// Whether `outcome` may be tried again: a request that never left, and 429 or 503, for every
/// method; for GET and PUT (which change nothing when repeated) also 500, 502, 504 and a
/// connection that broke off after the request was sent. A POST that may have arrived never is.
bool IsRetryable(std::string_view method, const AttemptOutcome& outcome);

/// The wait a Retry-After value asks for: whole seconds, or an HTTP date (less `now`, never
/// negative), at most a day (longer than any retry budget). nullopt when it is neither.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

/// The longest wait before retry `retry` (from 1): 1 s doubled with each retry, at most 30 s.
std::chrono::milliseconds BackoffCeiling(int retry);

/// A wait from 0 up to BackoffCeiling(retry), drawn from `random`, in whole milliseconds.
std::chrono::milliseconds JitteredBackoff(int retry, std::mt19937_64& random);

/// Waits between attempts; tests put a function in place that only records the waits.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
const RetrySleep& CurrentRetrySleep();
class ScopedRetrySleep {
 public:
  explicit ScopedRetrySleep(RetrySleep sleep);
  ~ScopedRetrySleep();
  ScopedRetrySleep(const ScopedRetrySleep&) = delete;
  ScopedRetrySleep& operator=(const ScopedRetrySleep&) = delete;

 private:
  RetrySleep previous_;
};

}  // namespace tfd
