// POSIX versions of the operating-system helpers.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/os.h"

namespace base {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::string UserHomeFromPasswordDatabase() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 1024;
  // The entry may not fit the suggested buffer; grow it a bounded number of times.
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::vector<char> buffer(size);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int err = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE) continue;
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return "";
    return found->pw_dir;
  }
  return "";
}

char PathSeparator() { return '/'; }

}  // namespace base

namespace base {

std::string PathErrorText(std::string_view operation, std::string_view path, int error_number) {
  std::string reason = std::strerror(error_number);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return std::string(operation) + " " + std::string(path) + ": " + reason;
}

}  // namespace base
