// SPDX-License-Identifier: Apache-2.0
// Error values and results: failures are returned, never thrown.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace base {

/// An error, or none. A default-constructed Error is "none"; `if (err)` tests for a failure.
class [[nodiscard]] Error {
 public:
  Error() = default;
  /// A failure carrying the text the user reads.
  static Error New(std::string text) {
    Error e;
    e.failed_ = true;
    e.text_ = std::move(text);
    return e;
  }
  explicit operator bool() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  bool failed_ = false;
  std::string text_;
};

/// A value, or the Error that prevented it (a subset of std::expected's API).
template <class Value>
class [[nodiscard]] Result {
 public:
  Result(Value value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {   // NOLINT
    assert(std::get<1>(data_) && "a Result needs a failed Error or a value");
  }
  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  Value& value() & { return std::get<0>(data_); }
  const Value& value() const& { return std::get<0>(data_); }
  Value&& value() && { return std::get<0>(std::move(data_)); }
  Value& operator*() & { return value(); }
  const Value& operator*() const& { return value(); }
  Value* operator->() { return &value(); }
  const Value* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(data_); }

 private:
  std::variant<Value, Error> data_;
};

}  // namespace base
