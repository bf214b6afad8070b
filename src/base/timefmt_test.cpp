// SPDX-License-Identifier: Apache-2.0
// Tests of the time texts.
#include "base/timefmt.h"

#include <gtest/gtest.h>
#include <time.h>

#include "tests/support/test_support.h"

namespace base {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2024-05-01T12:34:56Z and 2024-01-02T03:04:05Z as seconds since the epoch.
constexpr int64_t kMay1 = 1714566896;
constexpr int64_t kJan2 = 1704164645;

// Builds a time point from whole seconds plus nanoseconds. The cast to the clock's own tick is
// needed because a nanosecond sum does not convert implicitly to a coarser tick; on such a clock
// the surplus digits are cut off, so the cases with 1 ns and 5 ns below need a clock that ticks in
// nanoseconds.
Clock::time_point at(int64_t secs, int64_t nanos = 0) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(TimeRFC3339Seconds, CutsFractionAndWritesOffset) {
  struct Case {
    Clock::time_point when;
    int offset;
    std::string want;
  };
  // The offset moves the clock reading and is then written behind it: -(3 h 30 min) turns 12:34:56
  // into 09:04:56-03:30. With -(17 min 30 s) the reading uses the full 1050 seconds (12:17:26),
  // while the zone text drops the 30 s. The last case lies just before the epoch and must round
  // down to second -1; cutting toward zero would give 1970-01-01T00:00:00Z.
  const Case kCases[] = {
      {at(kMay1, 123456789), 0, "2024-05-01T12:34:56Z"},
      {at(kMay1, 123456789), 2 * 3600, "2024-05-01T14:34:56+02:00"},
      {at(kMay1, 123456789), -(3 * 3600 + 30 * 60), "2024-05-01T09:04:56-03:30"},
      {at(1735689599, 999999999), 0, "2024-12-31T23:59:59Z"},
      {at(kMay1), -(17 * 60 + 30), "2024-05-01T12:17:26-00:17"},
      {at(-1, 500), 0, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(RFC3339Seconds(c.when, c.offset), c.want);
  }
}

TEST(TimeRFC3339Nano, WritesOnlyNeededFractionDigits) {
  struct Case {
    int64_t nanos;
    std::string want;
  };
  // Only zeros at the end of the nine digits go away, those in front carry the value: 120'000'000
  // becomes ".12", while 500 is 000000500 and becomes ".0000005".
  const Case kCases[] = {
      {0, "2024-01-02T03:04:05Z"},
      {100'000'000, "2024-01-02T03:04:05.1Z"},
      {120'000'000, "2024-01-02T03:04:05.12Z"},
      {123'000'000, "2024-01-02T03:04:05.123Z"},
      {1, "2024-01-02T03:04:05.000000001Z"},
      {500, "2024-01-02T03:04:05.0000005Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(RFC3339Nano(at(kJan2, c.nanos), 0), c.want);
  }
  EXPECT_EQ(RFC3339Nano(at(kJan2, 5), 3600), "2024-01-02T04:04:05.000000005+01:00");
}

TEST(TimeRFC3339Nano, WritesZeroTimeAndRefusesFarYearsInJSON) {
  EXPECT_TRUE(Moment{}.IsZero());
  EXPECT_EQ(RFC3339Nano(Moment{}), "0001-01-01T00:00:00Z");
  Result<std::string> zero = RFC3339NanoForJSON(Moment{});
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, "0001-01-01T00:00:00Z");
  // 10000-01-01T00:00:00Z
  Result<std::string> far = RFC3339NanoForJSON(Moment{253402300800, 0, 0});
  // 253402300800 is the first second of year 10000, so this is the smallest value past the upper
  // end that JSON refuses.
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().text(), "Time.MarshalJSON: year outside of range [0,9999]");
}

TEST(TimeLocal, FollowsTheLocalZone) {
  {
    testing_support::ScopedEnv tz("TZ", "UTC-2");  // POSIX sign: two hours east
    // localtime_r need not look at TZ again by itself, so tzset() has to follow each change of the
    // variable before a local time is written.
    tzset();
    EXPECT_EQ(RFC3339Seconds(at(kMay1)), "2024-05-01T14:34:56+02:00");
    EXPECT_EQ(RFC3339Nano(at(kMay1, 5'000'000)), "2024-05-01T14:34:56.005+02:00");
    EXPECT_EQ(LogPrefix(at(kMay1)), "2024/05/01 14:34:56");
  }
  {
    testing_support::ScopedEnv utc("TZ", "UTC");
    tzset();
    EXPECT_EQ(RFC3339Seconds(at(kMay1)), "2024-05-01T12:34:56Z");
  }
  // Has to come after both blocks are closed, when neither override object is alive any more.
  tzset();  // back to the zone the process started with
}

TEST(TimeLogPrefix, WritesDateAndTimeWithSlashes) {
  // 2021-03-04T05:06:07Z
  EXPECT_EQ(LogPrefix(at(1614834367), 0), "2021/03/04 05:06:07");
  // 05:06:07 minus six hours falls on the day before, so the offset has to be applied before the
  // date is split into year, month and day.
  EXPECT_EQ(LogPrefix(at(1614834367), -6 * 3600), "2021/03/03 23:06:07");
}

TEST(TimeParseRFC3339, ReadsFractionAndOffset) {
  struct Case {
    std::string text;
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
  };
  // Seconds holds the UTC instant, not the clock reading. 12:34:56 at +02:00 happens two hours
  // before 12:34:56Z, hence kMay1 - 7200; at -03:30 it happens 12600 s later. The tenth fraction
  // digit is dropped, and February 29 is accepted because 2024 is a leap year.
  const Case kCases[] = {
      {"2024-05-01T12:34:56.5+02:00", kMay1 - 7200, 500'000'000, 7200},
      {"2024-05-01T12:34:56Z", kMay1, 0, 0},
      {"2024-05-01T12:34:56-03:30", kMay1 + 12600, 0, -12600},
      {"2024-01-02T03:04:05.1234567891Z", kJan2, 123456789, 0},
      {"0001-01-01T00:00:00Z", Moment::kZeroSeconds, 0, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<Moment> m = ParseRFC3339Moment(c.text);
    // Stops the test on a failed parse, since the lines below dereference the result.
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->Seconds, c.seconds);
    EXPECT_EQ(m->Nanos, c.nanos);
    EXPECT_EQ(m->OffsetSeconds, c.offset);
    // Round trip: writing the parsed moment in its own offset and reading it again must give the
    // same instant. Only the seconds are compared here.
    EXPECT_EQ(ParseRFC3339Moment(RFC3339Nano(*m))->Seconds, c.seconds);
  }
  Result<Clock::time_point> tp = ParseRFC3339("2024-05-01T12:34:56Z");
  ASSERT_TRUE(tp);
  EXPECT_EQ(*tp, at(kMay1));
}

TEST(TimeParseRFC3339, RefusesTextsWithoutZoneOrWithWrongLetters) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string kAs = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  // Two kinds of failure are told apart. A text that does not fit the layout names the unread
  // remainder and the layout element expected there, so an empty text fails at "2006". A field
  // that fits but has an impossible value gives only "... out of range", as with hour 24 or
  // February 29 of 2023.
  const Case kCases[] = {
      {"2024-05-01T12:34:56", R"(parsing time "2024-05-01T12:34:56")" + kAs + R"("" as "Z07:00")"},
      {"2024-05-01 12:34:56Z",
       R"(parsing time "2024-05-01 12:34:56Z")" + kAs + R"(" 12:34:56Z" as "T")"},
      {"2024-05-01t12:34:56Z",
       R"(parsing time "2024-05-01t12:34:56Z")" + kAs + R"("t12:34:56Z" as "T")"},
      {"2024-05-01T12:34:56z",
       R"(parsing time "2024-05-01T12:34:56z")" + kAs + R"("z" as "Z07:00")"},
      {"", R"(parsing time "")" + kAs + R"("" as "2006")"},
      {"2024-13-01T00:00:00Z", R"(parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {"2023-02-29T00:00:00Z", R"(parsing time "2023-02-29T00:00:00Z": day out of range)"},
      {"2024-05-01T24:00:00Z", R"(parsing time "2024-05-01T24:00:00Z": hour out of range)"},
      {"2024-05-01T12:34:56Zx", R"(parsing time "2024-05-01T12:34:56Zx": extra text: "x")"},
      {"2024-05-01T12:34:56+0200",
       R"(parsing time "2024-05-01T12:34:56+0200")" + kAs + R"("+0200" as "Z07:00")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<Moment> m = ParseRFC3339Moment(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), c.error);
  }
}

TEST(TimeParseRFC3339, ReadsQuotedJSONTokens) {
  Result<Moment> m = ParseRFC3339QuotedMoment("\"2024-05-01T12:34:56Z\"");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Seconds, kMay1);
  Result<Moment> bad = ParseRFC3339QuotedMoment("\"x\"");
  ASSERT_FALSE(bad);
  // The quotes belong to both value and layout, so the unread remainder is x followed by the
  // closing quote, and every inner quote appears escaped in the message.
  EXPECT_EQ(
      bad.error().text(),
      R"(parsing time "\"x\"" as "\"2006-01-02T15:04:05Z07:00\"": cannot parse "x\"" as "2006")");
}

}  // namespace
}  // namespace base
