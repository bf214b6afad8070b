// SPDX-License-Identifier: Apache-2.0
// The interface every plug-in of the host tool implements.
#pragma once

#include <string>
#include <vector>

#include "base/exit_status.h"
#include "kit/plugin/metadata.h"

namespace kit::plugin {

class PluginContext;

class Plugin {
 public:
  virtual ~Plugin() = default;

  /// The plug-in's description for the host; built afresh on every call, reads nothing.
  virtual PluginMetadata GetMetadata() = 0;

  /// Runs one command request. `args` are the process's arguments after the program path.
  /// Returns the status the process ends with (nothing below the process entry exits).
  virtual base::ExitStatus Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

}  // namespace kit::plugin
