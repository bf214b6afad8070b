// SPDX-License-Identifier: Apache-2.0
// Text conversions: integers with base prefixes, floats, booleans, plain decimal number texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

/// Reads a 64-bit integer: optional sign, then "0x"/"0X" hex, "0o"/"0O" octal, "0b"/"0B" binary,
/// "0" followed by digits octal, else decimal; "_" only between digits or right after a prefix;
/// no blanks. Fails with `strconv.ParseInt: parsing "<text>": invalid syntax` or
/// `... value out of range`.
Result<int64_t> ParseInt(std::string_view text);

/// Reads a double: decimal with optional fraction and exponent (".5", "5.", "1E-3"), optional
/// sign; "inf", "infinity" (signed or not) and "nan" (unsigned) in any letter case; hex only
/// with a "p" exponent ("0x1p-2"); "_" between digits. A leading "0" is decimal. Too large
/// fails with `strconv.ParseFloat: parsing "<text>": value out of range`; too small gives 0.
Result<double> ParseFloat(std::string_view text);

/// Exactly "1 t T TRUE true True" or "0 f F FALSE false False"; anything else fails with
/// `strconv.ParseBool: parsing "<text>": invalid syntax`.
Result<bool> ParseBool(std::string_view text);

/// The shortest digits that read back to the same double, always as a plain decimal, never
/// with an exponent: "1000000000000000000000", "0.0000001", "-0", "NaN", "+Inf", "-Inf".
std::string FormatFloatPlain(double number);

/// Truncates toward zero; NaN and values outside the 64-bit range give the minimum 64-bit
/// integer, as the usual hardware conversion does.
int64_t TruncateToInt(double number);

}  // namespace base
