// The tfd plug-in: metadata from the command tables; command requests.
#include "plugin/tfd_plugin.h"

#include <cstdio>

#include "plugin/commands/tables.h"

namespace tfd {

kit::plugin::PluginMetadata TfdPlugin::GetMetadata() {
  kit::plugin::PluginMetadata metadata;
  metadata.Name = std::string(PluginName);
  metadata.Version = {0, 3, 1};
  metadata.MinCliVersion = {0, 3, 1};
  kit::plugin::Namespace space;
  space.Name = std::string(PluginName);
  space.Description = std::string(commands::kPluginDescription);
  metadata.Namespaces.emplace({space});
  metadata.Commands.emplace();
  for (const commands::CommandTable* table : commands::AllCommands()) {
    metadata.Commands->push_back(commands::MetadataCommand(*table));
  }
  return metadata;
}

// TODO(wiring): the start-up checks, the service context and the parser with the five commands.
base::ExitStatus TfdPlugin::Run(kit::plugin::PluginContext& context,
                                const std::vector<std::string>& args) {
  (void)context;
  (void)args;
  std::fputs("command requests are not available yet\n", stderr);
  return base::ExitStatus::kFailure;
}

}  // namespace tfd
