// SPDX-License-Identifier: Apache-2.0
// The key map of a configuration file: every top-level key with its decoded value.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "kit/configuration/persistor.h"

namespace kit::configuration {

/// The key map `raw`: every top-level key of a configuration file with its decoded value,
/// including keys no record knows. Written in ascending key order.
class KeyMap final : public DataInterface {
 public:
  base::Result<std::string> Marshal() const override;
  /// A top-level null gives an empty map; anything but an object is an error.
  base::Error Unmarshal(std::string_view bytes) override;

  base::json::Object values;
};

}  // namespace kit::configuration
