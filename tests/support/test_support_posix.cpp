// SPDX-License-Identifier: Apache-2.0
// Test helpers that only POSIX systems can serve: special files, the environment.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace testing_support {

// Changes the process-wide environment and creates special files through POSIX calls. The file
// makers throw when creation fails, so a test does not go on without its file.
void SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

void MakeFifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
}

void MakeSocketFile(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The >= keeps room for the terminating NUL: a 108-byte sun_path takes at most 107 characters.
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound =
      fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Closing comes before the throw so that a failed bind leaks no descriptor; the file bind made
  // stays on disk.
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("bind " + text);
}

void MakeEndlessLink(const std::filesystem::path& path) {
  std::filesystem::create_symlink("/dev/zero", path);
}

std::optional<int> TimesHeldOpen(const std::filesystem::path& path) {
  struct stat wanted {};
  if (::stat(path.c_str(), &wanted) != 0) return std::nullopt;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return std::nullopt;
  int times = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // stat follows the entry to what the descriptor is open on; the listing's own descriptor
    // and any closed since the listing began simply fail or differ.
    struct stat held {};
    if (::stat(it->path().c_str(), &held) != 0) continue;
    if (held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino) ++times;
  }
  return times;
}

}  // namespace testing_support
