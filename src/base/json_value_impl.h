// SPDX-License-Identifier: Apache-2.0
// The representation of a JSON value, shared by the value's own code and the reader that builds
// values. Nothing outside base/json_*.cpp includes this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/json.h"

namespace base::json {

struct NumberData {
  double value = 0;
  int64_t exact = 0;
  bool has_exact = false;
};

struct Value::Impl {
  // The alternatives in the order of Kind, null excepted (null has no Impl).
  std::variant<bool, NumberData, std::string, Array, Object> data;
};

struct ValueAccess {
  using Impl = Value::Impl;

  static Value MakeNumber(double value, int64_t exact, bool has_exact) {
    Value v;
    v.impl_ = std::make_unique<Impl>(Impl{NumberData{value, exact, has_exact}});
    return v;
  }
  static const NumberData& Number(const Value& v) { return std::get<NumberData>(v.impl_->data); }
  /// The representation, which stays where it is when the Value moves; null for the JSON null.
  static Impl* Representation(Value& v) { return v.impl_.get(); }

  // Tears down nested containers from an explicit stack, so the nesting never reaches the
  // call stack.
  static void Destroy(std::unique_ptr<Impl> impl);
  // A copy built from an explicit stack.
  static std::unique_ptr<Impl> Clone(const Impl& source);
  // Compares from an explicit stack.
  static bool Equal(const Value& a, const Value& b);
};

}  // namespace base::json
