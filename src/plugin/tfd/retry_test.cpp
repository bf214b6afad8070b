// SPDX-License-Identifier: Apache-2.0
#include "plugin/tfd/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "plugin/tfd/context.h"
#include "plugin/tfd/pipeline.h"
#include "plugin/tfd/utils.h"
#include "tests/support/fake_transport.h"

namespace tfd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks the retry rule, the reading of Retry-After and the backoff waits as plain functions, then
// runs whole exchanges through HTTPRequest. Those exchanges use a fixture that puts a scripted
// transport and a recording sleep in place, so tests compare the requests made and the waits asked
// for without spending the time. The last test covers the masking and removal of credentials in
// URLs.
TEST(Retry, WhichOutcomesAreTriedAgain) {
  struct Case {
    const char* method;
    // Empty stands for a send that brought no answer; `failure` then decides the outcome.
    std::optional<int> status;
    SendFailure failure;
    bool retried;
  };
  // Repeating a POST the server may have acted on could do its work twice, so a broken-off POST
  // stays final while a broken-off PUT is retried. For the same reason 500 and 502 are retried for
  // GET but not for POST.
  const Case cases[] = {
      {"POST", 503, SendFailure::kOther, true},
      {"POST", 429, SendFailure::kOther, true},
      {"POST", 500, SendFailure::kOther, false},
      {"POST", 502, SendFailure::kOther, false},
      {"POST", std::nullopt, SendFailure::kNotSent, true},
      {"POST", std::nullopt, SendFailure::kBrokenOff, false},
      {"POST", std::nullopt, SendFailure::kOther, false},
      {"GET", 500, SendFailure::kOther, true},
      {"GET", 502, SendFailure::kOther, true},
      {"GET", 504, SendFailure::kOther, true},
      {"GET", 501, SendFailure::kOther, false},
      {"GET", 404, SendFailure::kOther, false},
      {"GET", 200, SendFailure::kOther, false},
      {"PUT", std::nullopt, SendFailure::kBrokenOff, true},
      {"PUT", std::nullopt, SendFailure::kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status.value_or(0)));
    EXPECT_EQ(IsRetryable(c.method, {c.status, "", c.failure}), c.retried);
  }
}

TEST(Retry, RetryAfterInSecondsOrAsADate) {
  // A fixed 08:00:00 UTC makes the date cases exact: 08:00:07 gives 7 seconds, and 07:00:00 of the
  // same day is past and gives 0.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + std::chrono::hours(8);
  struct Case {
    const char* value;
    std::optional<milliseconds> wait;
  };
  // Waits are capped at 24 hours: 9999999 seconds is over 115 days and comes back as 24 hours,
  // while 07:00 the next day stays at 23. An unreadable value gives nullopt, on which
  // SendWithRetries falls back to JitteredBackoff.
  const Case cases[] = {
      {"1", seconds(1)},
      {" 120 ", seconds(120)},
      {"0", seconds(0)},
      {"Tue, 15 Dec 2026 08:00:07 GMT", seconds(7)},
      {"Tue, 15 Dec 2026 07:00:00 GMT", seconds(0)},
      // Dates past the clock's own range (the year 2262) are far waits, not now.
      {"Wed, 15 Dec 2262 08:00:00 GMT", std::chrono::hours(24)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", std::chrono::hours(24)},
      {"Wed, 16 Dec 2026 07:00:00 GMT", std::chrono::hours(23)},
      {"9999999", std::chrono::hours(24)},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Tue, 15 Dec 2026 08:00:07 UTC", std::nullopt},
      {"Tue, 32 Dec 2026 08:00:07 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseRetryAfter(c.value, now), c.wait);
  }
}

TEST(Retry, WaitsGrowExponentiallyUpToThirtySeconds) {
  // The ceiling doubles from one second; the sixth would be 32 and is cut to 30.
  const int ceilings[] = {1, 2, 4, 8, 16, 30, 30};
  std::mt19937_64 random(7);
  for (int retry = 1; retry <= 7; ++retry) {
    EXPECT_EQ(BackoffCeiling(retry), seconds(ceilings[retry - 1]));
    // The jittered wait is random, so only its bounds are checked, over many draws.
    for (int i = 0; i < 50; ++i) {
      milliseconds wait = JitteredBackoff(retry, random);
      EXPECT_GE(wait.count(), 0);
      EXPECT_LE(wait, BackoffCeiling(retry));
    }
  }
}

// Member order matters: `fake_` is built before `scoped_`, which refers to it, and `waits_` before
// `sleep_`, whose callback appends to it. Destruction runs in reverse, so neither is left
// referring to a dead member.
class RetryExchange : public ::testing::Test {
 protected:
  RetryExchange() : scoped_(fake_), sleep_([this](milliseconds wait) { waits_.push_back(wait); }) {
    BeginRun("test");
  }
  // The body runs before any member is destroyed, so the run ends with the fake transport and
  // sleep still alive.
  ~RetryExchange() override { (void)FinishRun(0, ""); }

  testing_support::FakeTransport fake_;
  kit::net::ScopedTransport scoped_;
  std::vector<milliseconds> waits_;
  ScopedRetrySleep sleep_;
  Context context_;
};

TEST_F(RetryExchange, PostThatNeverLeftIsSentAgain) {
  PipelineOptions options;
  options.Retries = 2;
  ScopedPipelineOptions set(options);
  // Two retries allow three sends: the failure, the 503 asking for 3 seconds, then the 200.
  fake_.Fail("refused", SendFailure::kNotSent).Answer(503, "{}", "3").Answer(200, "{}");
  base::Result<HTTPResponse> answer =
      HTTPRequest(context_, "POST", "https://u:secret@h/x", "tok", std::string_view("{}"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(fake_.requests().size(), 3u);
  ASSERT_EQ(waits_.size(), 2u);
  // No Retry-After came with the failure, so this wait is drawn between zero and the first
  // ceiling.
  EXPECT_LE(waits_[0], seconds(1));
  EXPECT_EQ(waits_[1], seconds(3));
  EXPECT_EQ(CurrentRun().LastAttempts, 3);
}

TEST_F(RetryExchange, RetriesRunOutOnTheLastOutcome) {
  PipelineOptions options;
  options.Retries = 1;
  ScopedPipelineOptions set(options);
  // The 200 must stay unused: after the second 502 the next retry would be number 2, above the
  // limit of 1.
  fake_.Answer(502, "{}").Answer(502, "{}").Answer(200, "{}");
  base::Result<HTTPResponse> answer =
      HTTPRequest(context_, "GET", "https://h/x", "tok", std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 502);
  EXPECT_EQ(fake_.requests().size(), 2u);
}

TEST_F(RetryExchange, NoRetriesWithoutTheSetting) {
  fake_.Fail("refused", SendFailure::kNotSent).Answer(200, "{}");
  EXPECT_FALSE(HTTPRequest(context_, "GET", "https://h/x", "tok", std::nullopt));
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_TRUE(waits_.empty());
}

TEST(RetryURL, PasswordsAreMaskedAndCredentialsRemoved) {
  EXPECT_EQ(MaskURLPassword("https://u:p@h/x?a@b"), "https://u:***@h/x?a@b");
  EXPECT_EQ(MaskURLPassword("https://u@h/x"), "https://u@h/x");
  EXPECT_EQ(MaskURLPassword("https://h/x@y"), "https://h/x@y");
  EXPECT_EQ(WithoutCredentials("https://u:p@h/x"), "https://h/x");
  EXPECT_EQ(WithoutCredentials("git+ssh://git@h:22/r.git"), "git+ssh://h:22/r.git");
  // An "@" in the path is not userinfo; with nothing to remove the result is nullopt, as for text
  // that is no URL.
  EXPECT_EQ(WithoutCredentials("https://h/x@y"), std::nullopt);
  EXPECT_EQ(WithoutCredentials("not a url"), std::nullopt);
}

}  // namespace
}  // namespace tfd
