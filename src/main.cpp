// The process entry: hands the arguments to the kit's start routine and returns its exit status.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "base/os.h"
#include "kit/net/http_transport.h"
#include "kit/plugin/start.h"
#include "plugin/tfd_plugin.h"

int main(int argc, char** argv) {
  try {
    base::PrepareStandardStreams();
    kit::net::ScopedNetworking networking;
    std::vector<std::string> process_args = base::ProcessArguments(argc, argv);
    kit::plugin::SetProcessArgs(process_args);
    std::vector<std::string> args;
    if (!process_args.empty()) args.assign(process_args.begin() + 1, process_args.end());
    tfd::TfdPlugin plugin;
    return static_cast<int>(kit::plugin::StartWithArgs(plugin, args));
  } catch (const std::exception& e) {
    // Reaching this is a bug: every failure is returned as an error value.
    std::fprintf(stderr, "internal error: %s\n", e.what());
    return 2;
  }
}
