// SPDX-License-Identifier: Apache-2.0
// The value notation and the printf-style formatter of every message and trace entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/json.h"

namespace base::fmt {

/// Integer types other than int and int64_t (and bool and char, which are no numbers here).
template <class Int>
concept OtherInteger =
    std::is_integral_v<Int> && !std::is_same_v<Int, bool> && !std::is_same_v<Int, char> &&
    !std::is_same_v<Int, int> && !std::is_same_v<Int, int64_t>;

/// One argument of Sprintf, Sprint and Sprintln. Holds references: use it within one call.
class Arg {
 public:
  Arg(const char* text);
  Arg(std::string_view text);
  Arg(const std::string& text);
  Arg(int number);      // an integer ("int")
  Arg(int64_t number);  // an integer ("int")
  /// Any other integer type (sizes, counts); values beyond the signed 64-bit range wrap.
  template <OtherInteger Int>
  Arg(Int number) : kind_(Kind::kInt), integer_(static_cast<int64_t>(number)) {}
  Arg(bool flag);                 // "true" or "false" ("bool")
  Arg(double number);             // in the value notation ("float64")
  Arg(const json::Value& value);  // decoded JSON: string, float64, bool, <nil>, map, list
  Arg(const json::Object& object);
  Arg(const std::optional<json::Object>& object);  // absent prints map[]
  Arg(const json::Array& list);
  Arg(const std::optional<json::Array>& list);  // absent prints []
  Arg(const Error& error);                      // its text; none prints <nil>

  enum class Kind {
    kText,
    kInt,
    kJSON,
    kObject,
    kAbsentObject,
    kList,
    kAbsentList,
    kError,
    kBool,
    kFloat,
  };
  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t integer() const { return integer_; }
  bool flag() const { return integer_ != 0; }
  double number() const { return number_; }
  const json::Value* json() const { return json_; }
  const json::Object* object() const { return object_; }
  const json::Array* list() const { return list_; }
  const Error* error() const { return error_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t integer_ = 0;
  double number_ = 0;
  const json::Value* json_ = nullptr;
  const json::Object* object_ = nullptr;
  const json::Array* list_ = nullptr;
  const Error* error_ = nullptr;
};

/// The value notation (as %v): text unquoted, numbers in shortest form with exponent from 1e+06
/// and below 1e-04, null as <nil>, lists as [a b], objects as map[k:v ...] with sorted keys.
std::string Notation(const json::Value& value);
std::string Notation(const std::optional<json::Object>& object);
/// A double as the value notation writes it ("1e+06", "400", "1.5e-05", "-0").
std::string NotationNumber(double number);

/// printf-style formatting with %s %v %d %q %T %%, including the wrong-verb marker
/// ("%!s(float64=400)"), "%!d(MISSING)" and "%!(EXTRA ...)".
std::string Sprintf(std::string_view format, std::span<const Arg> args);
/// Operands in the value notation, a blank between two operands when neither is text.
std::string Sprint(std::span<const Arg> args);
/// Operands in the value notation joined by one blank, then a line break.
std::string Sprintln(std::span<const Arg> args);
/// %q: double quotes with backslash escapes for quotes, backslashes, controls, invalid UTF-8
/// and characters that are not printable.
std::string Quote(std::string_view text);

/// Convenience: Format("%s: %d", name, 3).
template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return Sprintf(format, std::span<const Arg>());
  } else {
    const Arg list[] = {Arg(args)...};
    return Sprintf(format, list);
  }
}

}  // namespace base::fmt
