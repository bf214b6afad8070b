// SPDX-License-Identifier: Apache-2.0
// The host tool's environment variables, each entry a list of names read in order.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kit::configuration {

/// An ordered list of environment variable names standing for one setting. Constant-initialised,
/// so it can be read from any start-up code.
class Env {
 public:
  constexpr Env(std::string_view first) : names_{first, {}}, count_(1) {}
  constexpr Env(std::string_view first, std::string_view second)
      : names_{first, second}, count_(2) {}
  /// The value of the first listed variable set to a non-empty text, else "". Read anew each call.
  std::string Get() const;
  std::span<const std::string_view> names() const { return {names_.data(), count_}; }

 private:
  std::array<std::string_view, 2> names_;
  std::size_t count_;
};

inline constexpr Env EnvTrace{"NIMBRA_TRACE", "CIRRANE_TRACE"};
inline constexpr Env EnvColor{"NIMBRA_COLOR", "CIRRANE_COLOR"};
inline constexpr Env EnvConfigHome{"NIMBRA_HOME", "CIRRANE_HOME"};
inline constexpr Env EnvConfigDir{"NIMBRA_CONFIG_HOME"};
inline constexpr Env EnvCLIName{"NIMBRA_CLI", "CIRRANE_CLI"};
inline constexpr Env EnvPluginNamespace{"NIMBRA_PLUGIN_NAMESPACE", "CIRRANE_PLUGIN_NAMESPACE"};
inline constexpr Env EnvVersionCheck{"NIMBRA_VERSION_CHECK", "CIRRANE_VERSION_CHECK"};
inline constexpr Env EnvAnalytics{"NIMBRA_ANALYTICS", "CIRRANE_ANALYTICS"};
inline constexpr Env EnvHTTPTimeout{"NIMBRA_HTTP_TIMEOUT", "CIRRANE_HTTP_TIMEOUT"};
inline constexpr Env EnvAPIKey{"NIMBRA_API_KEY", "CIRRANE_API_KEY"};

}  // namespace kit::configuration
