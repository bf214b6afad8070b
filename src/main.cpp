// SPDX-License-Identifier: Apache-2.0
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
    std::vector<std::string> process_args = base::ProcessArguments(argc, argv);
    std::vector<std::string> args;
    if (!process_args.empty()) args.assign(process_args.begin() + 1, process_args.end());
    tfd::TfdPlugin plugin;
    if (kit::plugin::IsMetadataRequest(args)) {
      // The host asks for the metadata often and waits for it: the answer, written in one
      // unbuffered write, needs neither the network libraries nor the exit handlers.
      base::ExitAfterUnbufferedOutput(static_cast<int>(kit::plugin::StartWithArgs(plugin, args)));
    }
    kit::net::ScopedNetworking networking;
    kit::plugin::SetProcessArgs(process_args);
    return static_cast<int>(kit::plugin::StartWithArgs(plugin, args));
  } catch (const std::exception& e) {
    // Reaching this is a bug: every failure is returned as an error value.
    std::fprintf(stderr, "internal error: %s\n", e.what());
    return 2;
  }
}
