// SPDX-License-Identifier: Apache-2.0
// Helpers the end-to-end tests of the five commands share: the command line in the test
// toolchain, the check that tfd ran to its end, and the requests that reached the services.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "tests/support/e2e.h"

namespace testing_support {

/// `command` for the test toolchain: the command, "--toolchainid", kE2EToolchain, `flags`, then
/// `extra` (a later flag wins over an earlier one).
inline std::vector<std::string> CommandLine(const std::string& command,
                                            const std::vector<std::string>& flags,
                                            const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {command, "--toolchainid", kE2EToolchain};
  args.insert(args.end(), flags.begin(), flags.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

/// A complete build-record command line for the application "app", build "42".
inline std::vector<std::string> BuildRecordCommandLine(const std::vector<std::string>& extra = {}) {
  return CommandLine("buildrecord-publish",
                     {"-B", "main", "-R", "https://git.example.com/app.git", "-C", "c0ffee", "-S",
                      "pass", "-L", "app", "-N", "42"},
                     extra);
}

/// tfd started, ended by itself and in time; its exit status is the test's to check.
inline void ExpectRan(const ProcessResult& result) {
  ASSERT_EQ(result.Error, "");
  ASSERT_FALSE(result.TimedOut);
  ASSERT_EQ(result.Signal, 0);
}

/// The requests that reached the services, in order; the broker's are left out, since every
/// run asks it first.
inline std::vector<emulator::RecordedRequest> ServiceRequests(emulator::Emulator& server) {
  std::vector<emulator::RecordedRequest> requests;
  for (const emulator::RecordedRequest& r : server.Requests()) {
    if (r.Path.rfind("/globalauth/", 0) != 0) requests.push_back(r);
  }
  return requests;
}

}  // namespace testing_support
