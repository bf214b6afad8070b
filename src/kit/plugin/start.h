// SPDX-License-Identifier: Apache-2.0
// The start routine every plug-in shares: a metadata request or a command request.
#pragma once

#include <string>
#include <vector>

#include "base/exit_status.h"
#include "kit/plugin/plugin.h"

namespace kit::plugin {

/// Serves one request and returns the status the process ends with. With exactly the one
/// argument "SendMetadata" (case-sensitive) it writes the metadata JSON (MetadataAnswer) to
/// standard output in one write and returns 0, touching no configuration; a failed write is
/// ignored. Any other argument list is a command request (RunCommandRequest).
base::ExitStatus StartWithArgs(Plugin& plugin, const std::vector<std::string>& args);

/// Whether StartWithArgs takes `args` for a metadata request.
bool IsMetadataRequest(const std::vector<std::string>& args);

/// The bytes of a metadata answer: the plug-in's metadata with SDKVersion set to the kit's
/// Version, encoded by EncodeMetadata.
std::string MetadataAnswer(Plugin& plugin);

/// A command request: builds the plug-in context and the translation, then runs the plug-in.
base::ExitStatus RunCommandRequest(Plugin& plugin, const std::vector<std::string>& args);

/// The process's own argument list, program path first, as the process entry received it (the
/// command-line parser shows the program path's last element in usage lines).
void SetProcessArgs(std::vector<std::string> argv);
const std::vector<std::string>& ProcessArgs();

}  // namespace kit::plugin
