// POSIX versions of the operating-system helpers.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

namespace {

std::string capText(uint64_t max_bytes) {
  if (max_bytes % kMiB == 0) return std::to_string(max_bytes / kMiB) + " MiB";
  return std::to_string(max_bytes) + " bytes";
}

Error refusal(int* error_number, int reason, const std::string& text) {
  if (error_number != nullptr) *error_number = reason;
  return Error::New(text);
}

Error kindRefusal(const std::string& path, mode_t mode, int* error_number) {
  if (S_ISDIR(mode)) return refusal(error_number, EISDIR, PathErrorText("read", path, EISDIR));
  return refusal(error_number, EINVAL, "read " + path + ": not a regular file");
}

}  // namespace

Result<int> OpenRegularFile(const std::string& path, uint64_t max_bytes, int* error_number) {
  if (error_number != nullptr) *error_number = 0;
  // Non-blocking so that a FIFO nobody writes to cannot hold the open; no controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    // A socket cannot be opened at all; say what it is rather than "no such device".
    struct stat info {};
    if (e == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return kindRefusal(path, info.st_mode, error_number);
    }
    return refusal(error_number, e, PathErrorText("open", path, e));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int e = errno;
    ::close(fd);
    return refusal(error_number, e, PathErrorText("open", path, e));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return kindRefusal(path, info.st_mode, error_number);
  }
  if (max_bytes > 0 && static_cast<uint64_t>(info.st_size) > max_bytes) {
    ::close(fd);
    return refusal(error_number, EFBIG, "read " + path + ": larger than " + capText(max_bytes));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes,
                                    int* error_number) {
  Result<int> opened = OpenRegularFile(path, max_bytes, error_number);
  if (!opened) return opened.error();
  const int fd = *opened;
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return refusal(error_number, e, PathErrorText("read", path, e));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (max_bytes > 0 && content.size() > max_bytes) {
      ::close(fd);
      return refusal(error_number, EFBIG, "read " + path + ": larger than " + capText(max_bytes));
    }
  }
  ::close(fd);
  return content;
}

}  // namespace base
