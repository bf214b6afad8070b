// SPDX-License-Identifier: Apache-2.0
// Text conversions: integers with base prefixes, floats, booleans, plain decimal number texts.
#include "base/strconv.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace base {
namespace {

Error numError(std::string_view function, std::string_view text, std::string_view reason) {
  return Error::New("strconv." + std::string(function) + ": parsing " + fmt::Quote(text) + ": " +
                    std::string(reason));
}

char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits, or follow a base prefix.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class UintStatus { kOK, kSyntax, kRange };

// The magnitude after the sign, with the base taken from the prefix.
UintStatus parseMagnitude(std::string_view s, uint64_t& n) {
  n = 0;
  if (s.empty()) return UintStatus::kSyntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  for (char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return UintStatus::kSyntax;
    }
    if (d >= base) return UintStatus::kSyntax;
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) return UintStatus::kRange;
    n = n * base + d;
  }
  if (underscores && !underscoreOK(whole)) return UintStatus::kSyntax;
  return UintStatus::kOK;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether `s` is a whole float text (sign, digits, point, exponent, underscores); sets `hex`.
bool validFloatSyntax(std::string_view s, bool& hex) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  hex = i + 1 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x';
  if (hex) i += 2;
  bool underscores = false, saw_dot = false, saw_digits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return false;
  if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;  // a hex float needs its binary exponent
  }
  if (underscores && !underscoreOK(s.substr(0, i))) return false;
  return i == s.size();
}

// Rough power of the radix of a valid mantissa-and-exponent text, enough to tell an overflow
// from an underflow when the exact conversion is out of range.
int64_t roughExponent(std::string_view digits, bool hex) {
  int64_t position = 0;  // digits before the point, counted from the first non-zero one
  bool seen_nonzero = false, after_dot = false;
  size_t i = 0;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '.') {
      after_dot = true;
      continue;
    }
    if (lower(c) == (hex ? 'p' : 'e')) break;
    if (c != '0') seen_nonzero = true;
    if (!after_dot && seen_nonzero) ++position;
    if (after_dot && !seen_nonzero) --position;
  }
  int64_t exponent = 0;
  if (i < digits.size()) {
    const std::string_view e = digits.substr(i + 1);
    const size_t start = !e.empty() && (e[0] == '+' || e[0] == '-') ? 1 : 0;
    for (size_t k = start; k < e.size() && exponent < 1'000'000'000; ++k) {
      exponent = exponent * 10 + (e[k] - '0');
    }
    if (start == 1 && e[0] == '-') exponent = -exponent;
  }
  return (hex ? position * 4 : position) + exponent;
}

}  // namespace

Result<int64_t> ParseInt(std::string_view text) {
  constexpr std::string_view kFunction = "ParseInt";
  if (text.empty()) return numError(kFunction, text, "invalid syntax");
  std::string_view s = text;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  uint64_t magnitude = 0;
  const UintStatus status = parseMagnitude(s, magnitude);
  if (status == UintStatus::kSyntax) return numError(kFunction, text, "invalid syntax");
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (status == UintStatus::kRange || (!negative && magnitude >= kCutoff) ||
      (negative && magnitude > kCutoff)) {
    return numError(kFunction, text, "value out of range");
  }
  if (negative) return static_cast<int64_t>(~magnitude + 1);
  return static_cast<int64_t>(magnitude);
}

Result<double> ParseFloat(std::string_view text) {
  constexpr std::string_view kFunction = "ParseFloat";
  const Error syntax = numError(kFunction, text, "invalid syntax");
  if (text.empty()) return syntax;
  // Infinities and NaN.
  std::string_view body = text;
  const bool negative = body[0] == '-';
  const bool signed_text = body[0] == '+' || body[0] == '-';
  if (signed_text) body.remove_prefix(1);
  if (equalsIgnoringCase(body, "inf") || equalsIgnoringCase(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (!signed_text && equalsIgnoringCase(body, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }

  bool hex = false;
  if (!validFloatSyntax(text, hex)) return syntax;
  std::string digits;
  digits.reserve(body.size());
  for (char c : hex ? body.substr(2) : body) {
    if (c != '_') digits += c;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                         hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (roughExponent(digits, hex) > 0) return numError(kFunction, text, "value out of range");
    value = 0;  // underflow reads as zero without complaint
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    return syntax;
  }
  return negative ? -value : value;
}

Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return numError("ParseBool", text, "invalid syntax");
}

std::string FormatFloatPlain(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits in scientific form "d.ddde±x", laid out again in plain form.
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // cannot happen: the buffer holds any double
  const std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out;
  if (mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

int64_t TruncateToInt(double number) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(number) || number >= kLimit || number < -kLimit) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(number);
}

}  // namespace base
