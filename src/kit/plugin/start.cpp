// SPDX-License-Identifier: Apache-2.0
// The start routine: answers a metadata request or hands a command request to the plug-in.
#include "kit/plugin/start.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "kit/i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"

namespace kit::plugin {

namespace {

std::vector<std::string>& processArgs() {
  static std::vector<std::string> argv;
  return argv;
}

/// Writes `bytes` to standard output in one write: unbuffered, so the C library hands the whole
/// text to the system at once instead of in buffer-sized pieces. Errors are ignored by design.
void writeStdoutOnce(std::string_view bytes) {
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  (void)std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

std::string MetadataAnswer(Plugin& plugin) {
  PluginMetadata metadata = plugin.GetMetadata();
  metadata.SDKVersion = Version;
  return EncodeMetadata(metadata);
}

base::ExitStatus StartWithArgs(Plugin& plugin, const std::vector<std::string>& args) {
  if (IsMetadataRequest(args)) {
    writeStdoutOnce(MetadataAnswer(plugin));
    return base::ExitStatus::kSuccess;
  }
  return RunCommandRequest(plugin, args);
}

bool IsMetadataRequest(const std::vector<std::string>& args) {
  return args.size() == 1 && args[0] == "SendMetadata";
}

base::ExitStatus RunCommandRequest(Plugin& plugin, const std::vector<std::string>& args) {
  // Colour is decided once, before the first message, from the environment and the terminal.
  terminal::InitColors();
  // The context reads nothing yet; a configuration that cannot be loaded ends the process in
  // its error handler with "configuration error: ..." and status 2.
  std::unique_ptr<PluginContext> context = InitPluginContext(plugin.GetMetadata().Name);
  // The first use of the host configuration: the fixed words from here on in its language.
  std::string locale = context->Locale();
  i18n::SetT(i18n::Tfunc({locale}));
  return plugin.Run(*context, args);
}

void SetProcessArgs(std::vector<std::string> argv) { processArgs() = std::move(argv); }

const std::vector<std::string>& ProcessArgs() { return processArgs(); }

}  // namespace kit::plugin
