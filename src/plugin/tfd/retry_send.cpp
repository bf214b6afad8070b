// SPDX-License-Identifier: Apache-2.0
// The retries' glue of the exchange: the rule and the waits (retry.h) applied to the sends of
// one request, within the run's budget.
#include "plugin/tfd/retry_send.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "kit/terminal/output.h"
#include "plugin/tfd/pipeline.h"
#include "plugin/tfd/retry.h"

namespace tfd {
namespace {

// "1.5": a wait in seconds to one decimal.
std::string secondsText(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(wait.count()) / 1000.0);
  return text;
}

}  // namespace

base::Result<kit::net::TransportResponse> SendWithRetries(kit::net::TransportRequest& request,
                                                          kit::trace::Printer& log) {
  using Clock = std::chrono::steady_clock;
  const PipelineOptions& options = Pipeline();
  RunRecord& run = CurrentRun();
  if (!run.FirstAttempt) run.FirstAttempt = Clock::now();
  static std::mt19937_64 random(std::random_device{}());

  SendFailure failure = SendFailure::kOther;
  request.Failure = &failure;
  for (int attempt = 1;; ++attempt) {
    failure = SendFailure::kOther;
    base::Result<kit::net::TransportResponse> sent = kit::net::CurrentTransport().Send(request);
    run.LastAttempts = attempt;
    int retry = attempt;  // the number of the retry that would follow
    if (retry > options.Retries) return sent;
    AttemptOutcome outcome;
    if (sent) {
      outcome.Status = sent->Status;
      outcome.RetryAfter = sent->RetryAfter;
    } else {
      outcome.Failure = failure;
    }
    if (!IsRetryable(request.Method, outcome)) return sent;

    std::optional<std::chrono::milliseconds> wait;
    if (sent && !sent->RetryAfter.empty()) {
      wait = ParseRetryAfter(sent->RetryAfter, std::chrono::system_clock::now());
    }
    if (!wait) wait = JitteredBackoff(retry, random);
    // No wait may end after the budget.
    auto budget_end = *run.FirstAttempt + std::chrono::seconds(options.RetryBudgetSeconds);
    if (Clock::now() + *wait > budget_end) return sent;

    std::string reason = sent ? std::to_string(sent->Status) : sent.error().text();
    std::string line = "tfd: " + std::string(request.Method) + " " + MaskURLPassword(request.URL) +
                       " failed (" + reason + "); retry " + std::to_string(retry) + " of " +
                       std::to_string(options.Retries) + " in " + secondsText(*wait) + "s";
    log.Println(line);
    kit::terminal::ErrOutput() << line + "\n";
    CurrentRetrySleep()(*wait);
  }
}

}  // namespace tfd
