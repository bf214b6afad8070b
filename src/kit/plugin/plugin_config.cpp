// SPDX-License-Identifier: Apache-2.0
// The plug-in store: conversions of the typed getters and the file-backed implementation.
#include "kit/plugin/plugin_config.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "base/exit_status.h"
#include "base/format.h"
#include "base/strconv.h"
#include "kit/configuration/config_values.h"
#include "kit/configuration/persistor.h"
#include "kit/i18n/i18n.h"
#include "kit/terminal/escape.h"

namespace kit::plugin {

namespace json = base::json;

// Implements typed reads over a store of JSON values, and a store kept in one file. The typed
// getters pass a converter to getTyped, which reads through the virtual Get, so the same
// conversion rules hold for whatever store lies beneath. The file store loads once, on the first
// Get, Set or Erase, and saves after each Set or Erase while still holding the exclusive lock. A
// failed conversion comes back as data beside the default, a failed load goes to the handler, and
// a failed save is returned to the caller.
std::string PluginConfigInvalidTypeError::Error() const {
  return base::fmt::Format(
      "plugin config: invalid type of value for key '%s', expected type %s, but got %T", Key,
      ExpectedType, Value);
}

// Numbers are written without an exponent, so 1e21 becomes "1000000000000000000000". Null, lists
// and objects have no text form and give nullopt.
std::optional<std::string> ToText(const json::Value& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_number()) return base::FormatFloatPlain(value.as_number());
  if (value.is_bool()) return std::string(value.as_bool() ? "true" : "false");
  return std::nullopt;
}

// A JSON number never converts, not even 0 or 1, although the text "1" does. A text outside
// ParseBool's set, such as "yes", gives nullopt.
std::optional<bool> ToBool(const json::Value& value) {
  if (value.is_bool()) return value.as_bool();
  if (!value.is_string()) return std::nullopt;
  base::Result<bool> parsed = base::ParseBool(value.as_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Numbers and texts follow different rules: the number 1e3 truncates to 1000, but the text "1e3"
// is refused because ParseInt takes integer notation only. The texts "0x1F" and "1_000" give 31
// and 1000.
std::optional<int64_t> ToInt(const json::Value& value) {
  if (value.is_number()) {
    return base::TruncateToInt(value.as_number());
  }
  if (!value.is_string()) return std::nullopt;
  base::Result<int64_t> parsed = base::ParseInt(value.as_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The text "1e3" converts here though ToInt refuses it, while "0x10" converts there and is refused
// here.
std::optional<double> ToFloat(const json::Value& value) {
  if (value.is_number()) return value.as_number();
  if (!value.is_string()) return std::nullopt;
  base::Result<double> parsed = base::ParseFloat(value.as_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

namespace {

template <class Wanted>
Typed<Wanted> invalid(std::string_view key, const char* expected, json::Value found,
                      Wanted default_value) {
  return {std::move(default_value),
          PluginConfigInvalidTypeError{std::string(key), expected, std::move(found)}};
}

// The typed getter for one kind: absent gives the default, a value that does not convert the
// default and the error.
template <class Wanted, class Convert>
Typed<Wanted> getTyped(PluginConfig& store, std::string_view key, const char* expected,
                       Wanted default_value, Convert convert) {
  std::optional<json::Value> found = store.Get(key);
  if (!found) return {std::move(default_value), std::nullopt};
  std::optional<Wanted> converted = convert(*found);
  // The converter only sees a const reference, so the found value is still whole and can be moved
  // into the error, which needs it to name the actual type.
  if (!converted) return invalid(key, expected, std::move(*found), std::move(default_value));
  return {std::move(*converted), std::nullopt};
}

// Converts every element of a list; one that does not convert fails the whole list.
template <class Element, class Convert>
auto listOf(Convert convert) {
  // The result is itself a converter for getTyped. It captures the element converter by value
  // because it outlives this call.
  return [convert](const json::Value& value) -> std::optional<std::vector<Element>> {
    // A single scalar is not wrapped into a list of one; it is a type error.
    if (!value.is_array()) return std::nullopt;
    std::vector<Element> out;
    for (const json::Value& element : value.as_array()) {
      std::optional<Element> converted = convert(element);
      // Elements already converted are dropped: for [1,"x"] read as integers, 1 succeeds, "x"
      // fails, and the caller gets the default with an error that carries the whole list.
      if (!converted) return std::nullopt;
      out.push_back(std::move(*converted));
    }
    return out;
  };
}

}  // namespace

// No type is checked here. A key holding null also gives the default, since Get reports it as
// absent.
json::Value PluginConfig::GetWithDefault(std::string_view key, json::Value default_value) {
  std::optional<json::Value> found = Get(key);
  return found ? std::move(*found) : std::move(default_value);
}

Typed<bool> PluginConfig::GetBoolWithDefault(std::string_view key, bool default_value) {
  return getTyped(*this, key, "bool", default_value, ToBool);
}

Typed<double> PluginConfig::GetFloatWithDefault(std::string_view key, double default_value) {
  return getTyped(*this, key, "float64", default_value, ToFloat);
}

Typed<std::vector<double>> PluginConfig::GetFloatSlice(std::string_view key) {
  return getTyped(*this, key, "[]float64", std::vector<double>{}, listOf<double>(ToFloat));
}

Typed<int64_t> PluginConfig::GetIntWithDefault(std::string_view key, int64_t default_value) {
  return getTyped(*this, key, "int", default_value, ToInt);
}

Typed<std::vector<int64_t>> PluginConfig::GetIntSlice(std::string_view key) {
  return getTyped(*this, key, "[]int", std::vector<int64_t>{}, listOf<int64_t>(ToInt));
}

Typed<std::string> PluginConfig::GetStringWithDefault(std::string_view key,
                                                      std::string default_value) {
  return getTyped(*this, key, "string", std::move(default_value), ToText);
}

Typed<std::vector<std::string>> PluginConfig::GetStringSlice(std::string_view key) {
  return getTyped(*this, key, "[]string", std::vector<std::string>{}, listOf<std::string>(ToText));
}

Typed<json::Object> PluginConfig::GetStringMap(std::string_view key) {
  return getTyped(*this, key, "map[string]interface {}", json::Object{},
                  [](const json::Value& value) -> std::optional<json::Object> {
                    // Members stay unconverted, so the map may mix types and hold nested lists or
                    // objects.
                    if (!value.is_object()) return std::nullopt;
                    return value.as_object();
                  });
}

Typed<std::map<std::string, std::string>> PluginConfig::GetStringMapString(std::string_view key) {
  using TextMap = std::map<std::string, std::string>;
  return getTyped(*this, key, "map[string]string", TextMap{},
                  [](const json::Value& value) -> std::optional<TextMap> {
                    if (!value.is_object()) return std::nullopt;
                    TextMap out;
                    for (const auto& [name, member] : value.as_object()) {
                      std::optional<std::string> text = ToText(member);
                      // A null member fails the whole map, because ToText has no text for null;
                      // only a null directly under the requested key counts as absent.
                      if (!text) return std::nullopt;
                      out.emplace(name, std::move(*text));
                    }
                    return out;
                  });
}

void ExitOnPluginConfigLoadFailure(const base::Error& err) {
  std::fprintf(stderr, "%s\n", terminal::EscapeControls(err.text()).c_str());
  std::fflush(stderr);
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  std::exit(static_cast<int>(base::ExitStatus::kConfigError));
}

namespace {

// The store over one file, guarded like the host configuration records.
class FilePluginConfig final : public PluginConfig {
 public:
  FilePluginConfig(std::string path, LoadFailureHandler on_load_failure)
      : persistor_(std::move(path)), on_load_failure_(std::move(on_load_failure)) {}

  std::optional<json::Value> Get(std::string_view key) override {
    // A shared lock is enough even though the first call fills data_: call_once makes other
    // readers wait until the load has finished, and writers are kept out by the lock.
    std::shared_lock guard(lock_);
    loadOnce();
    auto it = data_.values.find(std::string(key));
    if (it == data_.values.end() || it->second.is_null()) return std::nullopt;
    // Returns a copy, so the caller's value does not depend on the lock or on later changes.
    return it->second;
  }

  base::Error Set(std::string_view key, json::Value value) override {
    std::unique_lock guard(lock_);
    // Loading must come before the change; otherwise a first Set would hand the persistor a map
    // holding only its own key.
    loadOnce();
    data_.values[std::string(key)] = std::move(value);
    return save();
  }

  base::Error Erase(std::string_view key) override {
    std::unique_lock guard(lock_);
    loadOnce();
    // Erasing an absent key is no error, and the store is still saved.
    data_.values.erase(std::string(key));
    return save();
  }

 private:
  void loadOnce() {
    std::call_once(init_once_, [this] {
      base::Error err = persistor_.Load(data_);
      // The handler runs inside call_once with lock_ held, so it must not call back into this
      // store. If it returns, the load counts as done and is not tried again.
      if (err && on_load_failure_) on_load_failure_(err);
    });
  }

  // Callers must hold the exclusive lock, as Set and Erase do.
  base::Error save() {
    base::Error err = persistor_.Save(data_);
    if (!err) return {};
    return base::Error::New(kit::i18n::T("Unable to save plugin config: ") + err.text());
  }

  configuration::DiskPersistor persistor_;
  configuration::KeyMap data_;
  std::once_flag init_once_;
  std::shared_mutex lock_;
  LoadFailureHandler on_load_failure_;
};

}  // namespace

std::unique_ptr<PluginConfig> NewPluginConfig(std::string path,
                                              LoadFailureHandler on_load_failure) {
  return std::make_unique<FilePluginConfig>(std::move(path), std::move(on_load_failure));
}

}  // namespace kit::plugin
