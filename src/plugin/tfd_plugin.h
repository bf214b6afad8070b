// The tfd plug-in: its metadata for the host and its command requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/plugin/plugin.h"

namespace tfd {

/// The plug-in's name: its namespace, its commands' Namespace, the parser's application name and
/// its folder under the host configuration directory.
inline constexpr std::string_view PluginName = "tfd";

class TfdPlugin : public kit::plugin::Plugin {
 public:
  /// Name "tfd", Version and MinCliVersion 0.3.1, the "tfd" namespace and the five commands in
  /// the order build, test, deploy, gate, policies; Aliases absent; SDKVersion 0.0.0 (the start
  /// routine fills in the kit's version).
  kit::plugin::PluginMetadata GetMetadata() override;

  base::ExitStatus Run(kit::plugin::PluginContext& context,
                       const std::vector<std::string>& args) override;
};

}  // namespace tfd
