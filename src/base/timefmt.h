// SPDX-License-Identifier: Apache-2.0
// Time texts: RFC 3339 (whole seconds or with a fraction), the dated log prefix, RFC 3339 reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

/// A moment together with the UTC offset it is shown in. Wide enough for year 1 (the zero
/// time), which std::chrono::system_clock cannot hold at nanosecond precision.
struct Moment {
  /// Seconds since 1970-01-01T00:00:00Z of the zero time 0001-01-01T00:00:00Z.
  static constexpr int64_t kZeroSeconds = -62135596800;

  int64_t Seconds = kZeroSeconds;  // since 1970-01-01T00:00:00Z
  int32_t Nanos = 0;               // 0 ... 999999999
  int32_t OffsetSeconds = 0;       // east of UTC

  bool IsZero() const { return Seconds == kZeroSeconds && Nanos == 0; }
  /// The instant as a time point; saturates at the time point's range (the zero time and
  /// years far from now come out as the earliest or latest representable instant).
  std::chrono::system_clock::time_point ToTimePoint() const;
};

/// The instant shown in the local time zone (offset from localtime_r).
Moment LocalMoment(std::chrono::system_clock::time_point when);
/// The instant shown at a fixed offset east of UTC.
Moment MomentAt(std::chrono::system_clock::time_point when, int offset_seconds);

/// "2024-05-01T14:34:56+02:00": whole seconds (the fraction cut off), "Z" when the offset is
/// zero, else the offset in hours and minutes (a seconds part of the offset is dropped).
std::string RFC3339Seconds(const Moment& moment);
/// The same in local time.
std::string RFC3339Seconds(std::chrono::system_clock::time_point when);
/// The same at a fixed offset east of UTC.
std::string RFC3339Seconds(std::chrono::system_clock::time_point when, int offset_seconds);

/// Like RFC3339Seconds, with "." and up to nine fraction digits, trailing zeros removed and no
/// point at all for a zero fraction: "2024-01-02T03:04:05.12Z". The zero time is
/// "0001-01-01T00:00:00Z".
std::string RFC3339Nano(const Moment& moment);
std::string RFC3339Nano(std::chrono::system_clock::time_point when);
std::string RFC3339Nano(std::chrono::system_clock::time_point when, int offset_seconds);

/// RFC3339Nano for a JSON document; a year outside 0...9999 fails with
/// "Time.MarshalJSON: year outside of range [0,9999]".
Result<std::string> RFC3339NanoForJSON(const Moment& moment);

/// "YYYY/MM/DD hh:mm:ss" in local time (no trailing blank).
std::string LogPrefix(std::chrono::system_clock::time_point when);
/// The same at a fixed offset east of UTC.
std::string LogPrefix(std::chrono::system_clock::time_point when, int offset_seconds);

/// Reads "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)": upper-case "T" and "Z", a zone
/// required, digits beyond nine in the fraction ignored. Fails with texts such as
/// `parsing time "2024-05-01 12:34:56Z" as "2006-01-02T15:04:05Z07:00": cannot parse
/// " 12:34:56Z" as "T"` or `parsing time "2024-13-01T00:00:00Z": month out of range`.
Result<Moment> ParseRFC3339Moment(std::string_view text);
/// The same for a JSON string token with its quotes ("\"2024-05-01T12:34:56Z\""); the error
/// texts then show the quoted value and layout.
Result<Moment> ParseRFC3339QuotedMoment(std::string_view quoted);
/// ParseRFC3339Moment as a time point (saturated like Moment::ToTimePoint).
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

}  // namespace base
