// SPDX-License-Identifier: Apache-2.0
// Time texts: RFC 3339 (whole seconds or with a fraction), the dated log prefix, RFC 3339 reading.
#include "base/timefmt.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/os.h"

namespace base {
namespace {

using Clock = std::chrono::system_clock;

// Clock times and RFC 3339 texts are converted into each other by way of Moment, which holds UTC
// seconds, nanoseconds and a display offset. Writing splits a time point, shifts it by the offset,
// turns the day number into a Civil date and appends the fields. Reading goes the other way:
// TimeReader consumes the text from the left, parse checks the ranges, and the offset is
// subtracted to get back to UTC. Divisions that may meet times before 1970 round down, so that the
// remainders stay non-negative.
struct Civil {
  int64_t year;
  int month;  // 1...12
  int day;    // 1...31
};

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -1 / 86400 gives 0, floorDiv gives -1. b must not be 0.
int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. January 1 gives (153 * 10 + 2) / 5 + 0 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Taking out the leap days before dividing by 365 keeps the last day of a leap cycle in its own
  // year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. Day 306 gives 1532 / 153 = 10, which is January.
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year that daysFromCivil took them from.
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1 to 12, since it indexes the table; parse checks it before calling.
int daysIn(int month, int64_t year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// Whole seconds and nanoseconds of a time point, rounding toward the past.
std::pair<int64_t, int32_t> split(Clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  const int64_t count = ns.count();
  // Flooring keeps the nanoseconds in 0 to 999999999: half a second before 1970 is -1 s and
  // 500000000 ns.
  const int64_t secs = floorDiv(count, 1'000'000'000);
  return {secs, static_cast<int32_t>(count - secs * 1'000'000'000)};
}

struct Fields {
  Civil date;
  int hour, minute, second;
};

// Adding the offset first lets the date change with the zone. A local second of -1 gives day -1
// and second of day 86399, so 1969-12-31 23:59:59.
Fields fieldsOf(const Moment& m) {
  const int64_t local = m.Seconds + m.OffsetSeconds;
  const int64_t days = floorDiv(local, 86400);
  const int64_t sod = local - days * 86400;
  return {civilFromDays(days), static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
          static_cast<int>(sod % 60)};
}

void appendYear(std::string& out, int64_t year) {
  char buf[32];
  if (year < 0) {
    // The sign is written apart from the digits because %04lld would count it in the width: year
    // -5 is "-0005", not "-005".
    std::snprintf(buf, sizeof buf, "-%04lld", static_cast<long long>(-year));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
  }
  out += buf;
}

// value must be 0 to 99. A `before` of 0 writes no separator, as for the hours of an offset that
// follow their sign.
void appendTwo(std::string& out, int value, char before) {
  if (before != 0) out += before;
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DDThh:mm:ss", the optional fraction, then the zone.
std::string format(const Moment& m, bool with_fraction) {
  const Fields f = fieldsOf(m);
  std::string out;
  out.reserve(36);
  appendYear(out, f.date.year);
  appendTwo(out, f.date.month, '-');
  appendTwo(out, f.date.day, '-');
  appendTwo(out, f.hour, 'T');
  appendTwo(out, f.minute, ':');
  appendTwo(out, f.second, ':');
  // The test for zero also ends the trimming below: some digit is not '0', so the view cannot run
  // empty.
  if (with_fraction && m.Nanos != 0) {
    char digits[16];
    // Leading zeros carry the place value: 5 ns is "000000005", and 120000000 ns is trimmed to
    // "12".
    std::snprintf(digits, sizeof digits, "%09d", static_cast<int>(m.Nanos));
    std::string_view fraction(digits, 9);
    while (fraction.back() == '0') fraction.remove_suffix(1);
    out += '.';
    out += fraction;
  }
  if (m.OffsetSeconds == 0) {
    out += 'Z';
    return out;
  }
  // The offset in whole minutes, truncated toward zero: -00:17:30 is written "-00:17".
  const int minutes = m.OffsetSeconds / 60;
  // The sign is written once and the digits come from the magnitude: -19800 s is -330 minutes, so
  // "-05:30".
  const int magnitude = minutes < 0 ? -minutes : minutes;
  out += minutes < 0 ? '-' : '+';
  appendTwo(out, magnitude / 60, 0);
  appendTwo(out, magnitude % 60, ':');
  return out;
}

// Quoting of values in time parse errors: `"` and `\` escaped, controls and every byte of a
// non-ASCII character as \xhh.
std::string quoteTime(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative, and neither the comparison nor
    // the shift into kHex would work.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

// These layouts appear only in error texts; the grammar itself is the sequence of calls in parse,
// whose element names are pieces of the layout.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kQuotedLayout = "\"2006-01-02T15:04:05Z07:00\"";

// An index past the end counts as no digit, so callers can probe without checking the length
// first.
bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Walks the value element by element and names the first element that does not fit.
class TimeReader {
 public:
  // The reader keeps views only, so the text must outlive it. rest_ shrinks from the front as
  // elements fit, while value_ stays whole for the error texts.
  TimeReader(std::string_view value, std::string_view layout)
      : value_(value), layout_(layout), rest_(value) {}

  // On a mismatch rest_ is left alone, so the error shows the text from this element on. An empty
  // Error means success.
  Error Literal(std::string_view literal) {
    if (!rest_.starts_with(literal)) return cannotParse(literal);
    rest_.remove_prefix(literal.size());
    return {};
  }

  // Exactly `width` digits; `element` names the layout element in the error.
  Error Number(size_t width, std::string_view element, int64_t& out) {
    out = 0;
    for (size_t i = 0; i < width; ++i) {
      if (!isDigit(rest_, i)) return cannotParse(element);
      out = out * 10 + (rest_[i] - '0');
    }
    // Digits are dropped only once all of them fit, so an error quotes the element from its first
    // character. Surplus digits are left for the next element to refuse.
    rest_.remove_prefix(width);
    return {};
  }

  // An optional ".digits" or ",digits" after the seconds; digits past the ninth are ignored.
  void Fraction(int32_t& nanos) {
    nanos = 0;
    // A point without a digit after it is not consumed; Zone then reports it.
    if (rest_.size() < 2 || (rest_[0] != '.' && rest_[0] != ',') || !isDigit(rest_, 1)) return;
    size_t n = 1;
    int32_t scale = 100'000'000;
    // The first digit is worth 100000000 ns, so ".12" gives 120000000. Digits after the ninth are
    // still consumed, or Zone would stumble over them.
    while (isDigit(rest_, n)) {
      if (n <= 9) {
        nanos += (rest_[n] - '0') * scale;
        scale /= 10;
      }
      ++n;
    }
    rest_.remove_prefix(n);
  }

  Error Zone(int32_t& offset) {
    offset = 0;
    if (rest_.starts_with('Z')) {
      rest_.remove_prefix(1);
      return {};
    }
    constexpr std::string_view kElement = "Z07:00";
    // The length is tested first because the fixed positions are indexed directly.
    if (rest_.size() < 6 || rest_[3] != ':' || (rest_[0] != '+' && rest_[0] != '-') ||
        !isDigit(rest_, 1) || !isDigit(rest_, 2) || !isDigit(rest_, 4) || !isDigit(rest_, 5)) {
      return cannotParse(kElement);
    }
    const int hours = (rest_[1] - '0') * 10 + (rest_[2] - '0');
    const int minutes = (rest_[4] - '0') * 10 + (rest_[5] - '0');
    // An offset beyond 23:59 counts as a zone that does not parse, not as a field out of range.
    if (hours > 23 || minutes > 59) return cannotParse(kElement);
    // "+02:00" gives 7200 and "-05:30" gives -19800.
    offset = (hours * 60 + minutes) * 60 * (rest_[0] == '-' ? -1 : 1);
    rest_.remove_prefix(6);
    return {};
  }

  Error OutOfRange(std::string_view what) const {
    return Error::New("parsing time " + quoteTime(value_) + ": " + std::string(what) +
                      " out of range");
  }

  Error ExtraText() const {
    if (rest_.empty()) return {};
    return Error::New("parsing time " + quoteTime(value_) + ": extra text: " + quoteTime(rest_));
  }

 private:
  Error cannotParse(std::string_view element) const {
    return Error::New("parsing time " + quoteTime(value_) + " as " + quoteTime(layout_) +
                      ": cannot parse " + quoteTime(rest_) + " as " + quoteTime(element));
  }

  std::string_view value_;
  std::string_view layout_;
  std::string_view rest_;
};

// Elements are read in text order, and the first failure decides the error. Month, hour, minute
// and second are range-checked as soon as they are read; a second of 60 is refused.
Result<Moment> parse(std::string_view value, bool quoted) {
  TimeReader r(value, quoted ? kQuotedLayout : kLayout);
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Moment m;
  if (quoted) {
    if (Error err = r.Literal("\"")) return err;
  }
  if (Error err = r.Number(4, "2006", year)) return err;
  if (Error err = r.Literal("-")) return err;
  if (Error err = r.Number(2, "01", month)) return err;
  if (month < 1 || month > 12) return r.OutOfRange("month");
  if (Error err = r.Literal("-")) return err;
  if (Error err = r.Number(2, "02", day)) return err;
  if (Error err = r.Literal("T")) return err;
  if (Error err = r.Number(2, "15", hour)) return err;
  if (hour > 23) return r.OutOfRange("hour");
  if (Error err = r.Literal(":")) return err;
  if (Error err = r.Number(2, "04", minute)) return err;
  if (minute > 59) return r.OutOfRange("minute");
  if (Error err = r.Literal(":")) return err;
  if (Error err = r.Number(2, "05", second)) return err;
  if (second > 59) return r.OutOfRange("second");
  r.Fraction(m.Nanos);
  if (Error err = r.Zone(m.OffsetSeconds)) return err;
  if (quoted) {
    if (Error err = r.Literal("\"")) return err;
  }
  if (Error err = r.ExtraText()) return err;
  // The day is checked last, so a bad zone or extra text is reported before it. It needs the year
  // for February: 2024-02-29 passes and 2023-02-29 is out of range.
  if (day < 1 || day > daysIn(static_cast<int>(month), year)) return r.OutOfRange("day");
  // The fields are local time, so the offset is subtracted: 1970-01-01T02:00:00+02:00 gives 7200 -
  // 7200 = 0.
  m.Seconds = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 +
              hour * 3600 + minute * 60 + second - m.OffsetSeconds;
  return m;
}

}  // namespace

Clock::time_point Moment::ToTimePoint() const {
  using std::chrono::nanoseconds;
  // The spare second leaves room to add Nanos. Without these bounds the multiplication below would
  // overflow int64_t, as it would for the zero time at -62135596800 s.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (Seconds > kMaxSeconds) return Clock::time_point::max();
  if (Seconds < -kMaxSeconds) return Clock::time_point::min();
  const nanoseconds since_epoch(Seconds * 1'000'000'000 + Nanos);
  // The cast is needed because the clock's tick may be coarser than a nanosecond.
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

Moment LocalMoment(Clock::time_point when) {
  const auto [secs, nanos] = split(when);
  std::tm local{};
  int offset = 0;
  // When the local zone cannot be determined the moment is shown in UTC; the instant stays the
  // same.
  if (!LocalTime(secs, &local, &offset)) return Moment{secs, nanos, 0};
  return Moment{secs, nanos, static_cast<int32_t>(offset)};
}

Moment MomentAt(Clock::time_point when, int offset_seconds) {
  const auto [secs, nanos] = split(when);
  return Moment{secs, nanos, offset_seconds};
}

std::string RFC3339Seconds(const Moment& moment) { return format(moment, false); }
std::string RFC3339Seconds(Clock::time_point when) { return format(LocalMoment(when), false); }
std::string RFC3339Seconds(Clock::time_point when, int offset_seconds) {
  return format(MomentAt(when, offset_seconds), false);
}

std::string RFC3339Nano(const Moment& moment) { return format(moment, true); }
std::string RFC3339Nano(Clock::time_point when) { return format(LocalMoment(when), true); }
std::string RFC3339Nano(Clock::time_point when, int offset_seconds) {
  return format(MomentAt(when, offset_seconds), true);
}

Result<std::string> RFC3339NanoForJSON(const Moment& moment) {
  // The year is the one shown at the offset, not the UTC year: 9999-12-31T23:30:00Z at +01:00
  // falls in year 10000 and fails.
  const int64_t year = fieldsOf(moment).date.year;
  if (year < 0 || year > 9999) {
    return Error::New("Time.MarshalJSON: year outside of range [0,9999]");
  }
  return format(moment, true);
}

std::string LogPrefix(Clock::time_point when) {
  const Moment m = LocalMoment(when);
  // The offset is looked up for this very instant, then the fixed-offset overload writes the text.
  return LogPrefix(when, m.OffsetSeconds);
}

std::string LogPrefix(Clock::time_point when, int offset_seconds) {
  const Fields f = fieldsOf(MomentAt(when, offset_seconds));
  std::string out;
  appendYear(out, f.date.year);
  appendTwo(out, f.date.month, '/');
  appendTwo(out, f.date.day, '/');
  appendTwo(out, f.hour, ' ');
  appendTwo(out, f.minute, ':');
  appendTwo(out, f.second, ':');
  return out;
}

Result<Moment> ParseRFC3339Moment(std::string_view text) { return parse(text, false); }

Result<Moment> ParseRFC3339QuotedMoment(std::string_view quoted) { return parse(quoted, true); }

Result<Clock::time_point> ParseRFC3339(std::string_view text) {
  Result<Moment> m = parse(text, false);
  if (!m) return m.error();
  // The offset is dropped here, but the instant is kept, since Seconds is already UTC.
  return m->ToTimePoint();
}

}  // namespace base
