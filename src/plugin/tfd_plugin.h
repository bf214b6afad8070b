// SPDX-License-Identifier: Apache-2.0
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

  /// A command request. Refuses prohibited pipeline variables ("tfd: Environment variable
  /// "<name>" is prohibited. Remove this environment variable.") and a user who is not signed
  /// in ("tfd: You are not logged in. Log in by running "nimbra login".") with FAILED and 1,
  /// fills the service context, then runs the parser with the five commands on the process's
  /// own argument list (ProcessArgs; `args` only when that is empty). Returns the status an
  /// action chose, 3 for a first word that names no command, 1 after the line
  /// "YYYY/MM/DD hh:mm:ss <error>" on standard error for an error the parser returns, else 0.
  base::ExitStatus Run(kit::plugin::PluginContext& context,
                       const std::vector<std::string>& args) override;
};

/// The argument list the parser runs on: the process's own (program path first), or, when the
/// process entry recorded none, the plug-in's name followed by `args`.
std::vector<std::string> ParserArgs(const std::vector<std::string>& process_args,
                                    const std::vector<std::string>& args);

}  // namespace tfd
