// The start routine: answers a metadata request or hands a command request to the plug-in.
#include "kit/plugin/start.h"

#include <cstdio>
#include <string_view>
#include <utility>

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
  if (args.size() == 1 && args[0] == "SendMetadata") {
    writeStdoutOnce(MetadataAnswer(plugin));
    return base::ExitStatus::kSuccess;
  }
  return RunCommandRequest(plugin, args);
}

// TODO(wiring): build the plug-in context with InitPluginContext(plugin.GetMetadata().Name),
// read its Locale(), install kit::i18n::Tfunc({locale}) as the process-wide translation, then
// return plugin.Run(context, args). Until the plug-in context exists this refuses the request.
base::ExitStatus RunCommandRequest(Plugin& plugin, const std::vector<std::string>& args) {
  (void)plugin;
  (void)args;
  std::fputs("command requests are not available yet\n", stderr);
  return base::ExitStatus::kFailure;
}

void SetProcessArgs(std::vector<std::string> argv) { processArgs() = std::move(argv); }

const std::vector<std::string>& ProcessArgs() { return processArgs(); }

}  // namespace kit::plugin
