// SPDX-License-Identifier: Apache-2.0
// POSIX versions of the operating-system helpers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/os.h"
#include "base/passwd.h"

namespace base {

// Maps the system helpers onto POSIX calls, many of them one call each, with errno either left set
// behind a -1 or handed back as the result. Descriptors are opened close-on-exec, so programs
// started later do not inherit them. LockFileExclusive and OpenRegularFile open without blocking
// and then check the kind on the descriptor, so that what was checked is what gets used. Where
// cleanup follows a failed call, its errno is saved first, because close may change it.
std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::string UserHomeFromPasswordDatabase() {
  // The file itself, not the C library's user database: the release is one static program, and
  // the database would load the C library's name-service modules, which an empty root lacks.
  const int fd = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  constexpr size_t kMostRead = size_t{64} << 20;  // far beyond any real file; bounds a device
  std::string entries;
  char chunk[16384];
  while (entries.size() < kMostRead) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // An error ends the loop just as the end of the file does; what was read so far is still
    // searched.
    if (got <= 0) break;
    entries.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return HomeFromPasswordEntries(entries, getuid());
}

char PathSeparator() { return '/'; }

std::vector<std::string> ProcessArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

void ExitAfterUnbufferedOutput(int status) { std::_Exit(status); }

std::filesystem::path PathFromUTF8(std::string_view text) { return std::filesystem::path(text); }

std::string PathToUTF8(const std::filesystem::path& path) { return path.native(); }

std::optional<std::string> ListedNameToUTF8(const std::filesystem::path& name) {
  const std::string& text = name.native();
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

bool IsFolderNotLink(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, so a link to a folder does not pass S_ISDIR.
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// May write fewer bytes than asked, as the returned count tells; the caller has to send the rest.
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
  // The mode counts only when the file is created; an existing one keeps its own. O_APPEND moves
  // each write to the current end.
  return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int CreateExclusive(const std::string& path, bool private_to_user) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                private_to_user ? 0600 : 0666);
}

std::FILE* CreateExclusiveStream(const std::string& path, bool private_to_user) {
  const int fd = CreateExclusive(path, private_to_user);
  if (fd < 0) return nullptr;
  // On success the stream owns fd, and fclose closes it; on failure fd is still ours to close.
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return stream;
}

// mkostemp replaces the six X in place, so after a successful call name holds the real path. The
// file stays until the caller removes or renames it.
int CreateTemporaryIn(const std::string& dir, const std::string& prefix, std::string* name) {
  *name = PathToUTF8(PathFromUTF8(dir) / (prefix + "XXXXXX"));
  // mkostemp creates the file with mode 0600 under a name no other process holds.
  return ::mkostemp(name->data(), O_CLOEXEC);
}

int ReplaceWith(const std::string& from, const std::string& to) {
  // Both paths must be on one file system; otherwise rename fails with EXDEV.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SyncDirectory(const std::string& dir) {
  // A rename is recorded in the folder, so the folder itself is what gets synced. The outcome is
  // not reported to the caller.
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

EntryKind KindOfEntry(const std::string& path, int* error_number) {
  struct stat info {};
  // Unlike in KindOf, a link whose target is gone counts as kLink, not kMissing.
  if (::lstat(path.c_str(), &info) != 0) {
    if (error_number != nullptr) *error_number = errno;
    return EntryKind::kMissing;
  }
  if (error_number != nullptr) *error_number = 0;
  if (S_ISREG(info.st_mode)) return EntryKind::kRegular;
  if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
  if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

int OpenExistingForAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was needed for the open alone; with it cleared, a write to a full FIFO waits
  // instead of failing with EAGAIN.
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int LockFileExclusive(const std::string& path, int timeout_ms) {
  // Never through a planted link, and never waiting on a FIFO put in its place.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // The steady clock does not jump when the system time is set, so the wait keeps its length.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // flock has no time limit of its own, so the lock is tried without waiting, at intervals.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int e = errno;
    if (e != EWOULDBLOCK && e != EINTR) {
      ::close(fd);
      errno = e;
      return -1;
    }
    // Tested after an attempt, so a timeout of 0 still tries once. With 50 and pauses of 20 ms,
    // tries fall at about 0, 20, 40 and 60 ms, and the last one gives up.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      errno = ETIMEDOUT;
      return -1;
    }
    const struct timespec pause { 0, 20 * 1000 * 1000 };
    ::nanosleep(&pause, nullptr);
  }
}

bool LocalTime(int64_t unix_seconds, std::tm* fields, int* offset_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  // Fails when the year does not fit tm_year.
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
  return refusal(error_number, EINVAL, "read " + ShownPath(path) + ": not a regular file");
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
    // There is no descriptor to ask, so the path is looked up again; if it is gone or names a
    // regular file by now, the plain open error is reported.
    if (e == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return kindRefusal(path, info.st_mode, error_number);
    }
    return refusal(error_number, e, PathErrorText("open", path, e));
  }
  struct stat info {};
  // Asks the descriptor, not the path, which could name another file by now.
  if (::fstat(fd, &info) != 0) {
    const int e = errno;
    ::close(fd);
    return refusal(error_number, e, PathErrorText("open", path, e));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return kindRefusal(path, info.st_mode, error_number);
  }
  // A max_bytes of 0 means no cap, and a file of exactly max_bytes passes. ReadRegularFile repeats
  // the test while reading, for files that grow later.
  if (max_bytes > 0 && static_cast<uint64_t>(info.st_size) > max_bytes) {
    ::close(fd);
    return refusal(error_number, EFBIG,
                   "read " + ShownPath(path) + ": larger than " + CapText(max_bytes));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace base
