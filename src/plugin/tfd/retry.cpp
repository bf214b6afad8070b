// SPDX-License-Identifier: Apache-2.0
// The retry rule, Retry-After and the growing waits between attempts.
#include "plugin/tfd/retry.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <thread>
#include <utility>

namespace tfd {
namespace {

// Holds the one sleep function of the process, created on first use. It is returned by reference
// so that ScopedRetrySleep can swap it in place.
RetrySleep& sleepSlot() {
  static RetrySleep sleep = [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };
  return sleep;
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects only digits, and few enough for an int: callers check with allDigits first and pass at
// most six. "503" builds up as 5, 50, 503.
int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form servers must send. In seconds: the
// clock's own time points count nanoseconds and end in the year 2262, past which a date would
// wrap round into the past.
std::optional<std::chrono::sys_seconds> parseHTTPDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested first, so every fixed offset used below lies inside the text.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  std::string_view day = text.substr(5, 2), month = text.substr(8, 3), year = text.substr(12, 4);
  std::string_view hour = text.substr(17, 2), minute = text.substr(20, 2),
                   second = text.substr(23, 2);
  if (text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':') {
    return std::nullopt;
  }
  for (std::string_view part : {day, year, hour, minute, second}) {
    if (!allDigits(part)) return std::nullopt;
  }
  auto found = std::find(kMonths.begin(), kMonths.end(), month);
  if (found == kMonths.end()) return std::nullopt;
  std::chrono::year_month_day date{
      std::chrono::year(number(year)),
      std::chrono::month(static_cast<unsigned>(found - kMonths.begin() + 1)),
      std::chrono::day(static_cast<unsigned>(number(day)))};
  // ok() refuses days the month lacks, such as 31 Feb. Second 60 is let through for a leap second
  // and carries into the next minute. The weekday name is not compared with the date.
  if (!date.ok() || number(hour) > 23 || number(minute) > 59 || number(second) > 60) {
    return std::nullopt;
  }
  return std::chrono::sys_days(date) + std::chrono::hours(number(hour)) +
         std::chrono::minutes(number(minute)) + std::chrono::seconds(number(second));
}

}  // namespace

bool IsRetryable(std::string_view method, const AttemptOutcome& outcome) {
  const bool repeatable = method == "GET" || method == "PUT";
  // A status decides alone; Failure is consulted only when no answer came.
  if (outcome.Status) {
    int status = *outcome.Status;
    if (status == 429 || status == 503) return true;
    return repeatable && (status == 500 || status == 502 || status == 504);
  }
  if (outcome.Failure == SendFailure::kNotSent) return true;
  return repeatable && outcome.Failure == SendFailure::kBrokenOff;
}

std::optional<std::chrono::milliseconds> ParseRetryAfter(
    std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // An empty value is not all digits, so it goes on to the date parser, whose length check refuses
  // it.
  if (allDigits(value)) {
    // Anything longer than a day is past every budget anyway.
    if (value.size() > 6) return std::chrono::hours(24);
    return std::chrono::seconds(number(value));
  }
  std::optional<std::chrono::sys_seconds> at = parseHTTPDate(value);
  if (!at) return std::nullopt;
  // Milliseconds reach far past the year 9999; the wait is kept to a day, as above.
  const auto now_ms = std::chrono::floor<std::chrono::milliseconds>(now);
  if (*at <= now_ms) return std::chrono::milliseconds(0);
  // With now at 08:49:30.250, a date of 08:49:37 gives 6750 ms. Now was rounded down, so rounding
  // never makes the wait end before the date.
  return std::min<std::chrono::milliseconds>(*at - now_ms, std::chrono::hours(24));
}

// Retries 1 to 5 give 1, 2, 4, 8 and 16 s; the sixth reaches 32 and is cut to 30. The loop stops
// there, so a large retry number cannot overflow.
std::chrono::milliseconds BackoffCeiling(int retry) {
  constexpr int kMaxSeconds = 30;
  int seconds = 1;
  for (int i = 1; i < retry && seconds < kMaxSeconds; ++i) seconds *= 2;
  return std::chrono::seconds(std::min(seconds, kMaxSeconds));
}

// Both ends are included: retry 3 draws from 0 to 4000 ms. The randomness keeps clients that
// failed together from returning together.
std::chrono::milliseconds JitteredBackoff(int retry, std::mt19937_64& random) {
  std::uniform_int_distribution<int64_t> pick(0, BackoffCeiling(retry).count());
  return std::chrono::milliseconds(pick(random));
}

const RetrySleep& CurrentRetrySleep() { return sleepSlot(); }

// Installs the new function and keeps the old one in a single exchange. Nested scopes must end in
// reverse order, or an outer function is restored too early.
ScopedRetrySleep::ScopedRetrySleep(RetrySleep sleep)
    : previous_(std::exchange(sleepSlot(), std::move(sleep))) {}

ScopedRetrySleep::~ScopedRetrySleep() { sleepSlot() = std::move(previous_); }

}  // namespace tfd
