// SPDX-License-Identifier: Apache-2.0
// The plug-in's own configuration store: one JSON object of arbitrary keys in the plug-in's
// folder, loaded once on first use, with typed getters that convert what they find.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kit::plugin {

/// A stored value that the typed getter cannot convert.
struct PluginConfigInvalidTypeError {
  std::string Key;
  std::string ExpectedType;  // "bool", "float64", "int", "string", "[]int", "map[string]string"...
  base::json::Value Value;
  /// "plugin config: invalid type of value for key '<key>', expected type <expected>, but got
  /// <type of the value>" (string, float64, bool, []interface {}, map[string]interface {}).
  std::string Error() const;
};

/// What a typed getter answers: the converted value, or the default with the error.
template <class Wanted>
struct Typed {
  Wanted Value{};
  std::optional<PluginConfigInvalidTypeError> Err;
};

/// The plug-in store. Absent keys (and keys holding null) give the default and no error.
class PluginConfig {
 public:
  virtual ~PluginConfig() = default;

  /// The stored value; nullopt when the key is absent or holds null.
  virtual std::optional<base::json::Value> Get(std::string_view key) = 0;
  /// Stores the value and saves the whole store. The change stays in memory even when saving
  /// fails; the error then reads T("Unable to save plugin config: ") followed by the cause.
  virtual base::Error Set(std::string_view key, base::json::Value value) = 0;
  /// Removes the key and saves, like Set.
  virtual base::Error Erase(std::string_view key) = 0;

  bool Exists(std::string_view key) { return Get(key).has_value(); }
  base::json::Value GetWithDefault(std::string_view key, base::json::Value default_value);

  /// A boolean, or a text among 1 t T TRUE true True / 0 f F FALSE false False.
  Typed<bool> GetBool(std::string_view key) { return GetBoolWithDefault(key, false); }
  Typed<bool> GetBoolWithDefault(std::string_view key, bool default_value);
  /// A number, or a text read as a float.
  Typed<double> GetFloat(std::string_view key) { return GetFloatWithDefault(key, 0); }
  Typed<double> GetFloatWithDefault(std::string_view key, double default_value);
  Typed<std::vector<double>> GetFloatSlice(std::string_view key);
  /// A number truncated toward zero, or a text read as an integer with an optional base prefix.
  Typed<int64_t> GetInt(std::string_view key) { return GetIntWithDefault(key, 0); }
  Typed<int64_t> GetIntWithDefault(std::string_view key, int64_t default_value);
  Typed<std::vector<int64_t>> GetIntSlice(std::string_view key);
  /// A text as is, a number in shortest plain decimal form, a boolean as "true"/"false".
  Typed<std::string> GetString(std::string_view key) { return GetStringWithDefault(key, ""); }
  Typed<std::string> GetStringWithDefault(std::string_view key, std::string default_value);
  Typed<std::vector<std::string>> GetStringSlice(std::string_view key);
  /// An object, as stored.
  Typed<base::json::Object> GetStringMap(std::string_view key);
  /// An object whose every value converts to a text.
  Typed<std::map<std::string, std::string>> GetStringMapString(std::string_view key);
};

/// Conversions of the typed getters; nullopt when the value does not convert.
std::optional<std::string> ToText(const base::json::Value& value);
std::optional<bool> ToBool(const base::json::Value& value);
std::optional<int64_t> ToInt(const base::json::Value& value);
std::optional<double> ToFloat(const base::json::Value& value);

/// Called when the store's file cannot be loaded (refused access or a failed write-back).
using LoadFailureHandler = std::function<void(const base::Error&)>;

/// Writes the error's text alone to standard error and ends the process with status 2.
[[noreturn]] void ExitOnPluginConfigLoadFailure(const base::Error& err);

/// The store over the JSON file `path`; nothing is read until the first operation.
std::unique_ptr<PluginConfig> NewPluginConfig(
    std::string path, LoadFailureHandler on_load_failure = ExitOnPluginConfigLoadFailure);

}  // namespace kit::plugin
