// SPDX-License-Identifier: Apache-2.0
// The key map of a configuration file.
#include "kit/configuration/config_values.h"

namespace kit::configuration {

namespace json = base::json;

// Converts between JSON text and the key map, checking the parsed kind before touching values, so
// a parse error or a non-object leaves the old map in place.
base::Result<std::string> KeyMap::Marshal() const {
  return json::WriteIndented(json::Value(values));
}

base::Error KeyMap::Unmarshal(std::string_view bytes) {
  base::Result<json::Value> parsed = json::Parse(bytes);
  if (!parsed) return parsed.error();
  if (parsed->is_null()) {
    values.clear();
    return {};
  }
  if (!parsed->is_object())
    return base::Error::New("json: cannot unmarshal non-object into a key map");
  values = std::move(parsed->as_object());
  return {};
}

}  // namespace kit::configuration
