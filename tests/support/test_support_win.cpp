// SPDX-License-Identifier: Apache-2.0
// Test helpers on Windows: the environment, open handles; the POSIX special files do not exist
// here.
#include <windows.h>
// windows.h names the A or W form of its function of this name; ours is meant below.
#undef SetEnvironmentVariable

#include <stdexcept>

#include "base/os.h"
#include "tests/support/test_support.h"

namespace testing_support {

void SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  base::SetEnv(name.c_str(), value);
}

void MakeFifo(const std::filesystem::path& path) {
  throw std::runtime_error("no FIFOs on Windows: " + path.string());
}

void MakeSocketFile(const std::filesystem::path& path) {
  throw std::runtime_error("no socket files on Windows: " + path.string());
}

void MakeEndlessLink(const std::filesystem::path& path) {
  throw std::runtime_error("no endless device on Windows: " + path.string());
}

std::optional<int> TimesHeldOpen(const std::filesystem::path& path) {
  // Sharing nothing is refused while any handle to the file is open, whatever that handle
  // shares; folders open only with backup semantics.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return 0;
  }
  if (::GetLastError() == ERROR_SHARING_VIOLATION) return 1;
  return std::nullopt;
}

}  // namespace testing_support
