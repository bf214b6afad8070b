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

std::vector<std::string> ProcessArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

void ExitAfterUnbufferedOutput(int status) { std::_Exit(status); }

std::filesystem::path PathFromUTF8(std::string_view text) { return std::filesystem::path(text); }

std::string PathToUTF8(const std::filesystem::path& path) { return path.native(); }

int64_t WriteDescriptor(int fd, const char* data, size_t size) { return ::write(fd, data, size); }

int64_t ReadDescriptor(int fd, char* data, size_t size) { return ::read(fd, data, size); }

int CloseDescriptor(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int SyncDescriptor(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

bool IdentifyFile(int fd, FileIdentity* identity) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  identity->device = static_cast<uint64_t>(info.st_dev);
  identity->file = static_cast<uint64_t>(info.st_ino);
  identity->links = static_cast<uint64_t>(info.st_nlink);
  return true;
}

int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int CreateExclusive(const std::string& path, bool private_to_user) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                private_to_user ? 0600 : 0666);
}

std::FILE* CreateExclusiveStream(const std::string& path, bool private_to_user) {
  const int fd = CreateExclusive(path, private_to_user);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return stream;
}

int CreateTemporaryIn(const std::string& dir, const std::string& prefix, std::string* name) {
  *name = PathToUTF8(PathFromUTF8(dir) / (prefix + "XXXXXX"));
  // mkostemp creates the file with mode 0600 under a name no other process holds.
  return ::mkostemp(name->data(), O_CLOEXEC);
}

int ReplaceWith(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SyncDirectory(const std::string& dir) {
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int MakePrivateDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

PathKind KindOf(const std::string& path, int* error_number) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (error_number != nullptr) *error_number = errno;
    return PathKind::kMissing;
  }
  if (error_number != nullptr) *error_number = 0;
  if (S_ISREG(info.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(info.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

bool LocalTime(int64_t unix_seconds, std::tm* fields, int* offset_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  if (::localtime_r(&t, fields) == nullptr) return false;
  *offset_seconds = static_cast<int>(fields->tm_gmtoff);
  return true;
}

bool UTCTime(int64_t unix_seconds, std::tm* fields) {
  const auto t = static_cast<time_t>(unix_seconds);
  return ::gmtime_r(&t, fields) != nullptr;
}

namespace {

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
    return refusal(error_number, EFBIG, "read " + path + ": larger than " + CapText(max_bytes));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace base
