// SPDX-License-Identifier: Apache-2.0
// The process exit statuses, in one place.
#pragma once

namespace base {

enum class ExitStatus : int {
  kSuccess = 0,      // success, help, metadata, and failures a command only prints
  kFailure = 1,      // refused start-up checks, authorisation, missing flags, parser errors
  kConfigError = 2,  // the host configuration cannot be loaded or saved
  kNoCommand = 3,    // the first word names no command
};

}  // namespace base
