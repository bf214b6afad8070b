// SPDX-License-Identifier: Apache-2.0
// The operating-system helpers that read the same on every platform, built on the platform ones.
#include "base/os.h"

#include <cerrno>
#include <cstring>

namespace base {

// Words file failures alike on every platform and reads whole files chunk by chunk.
// ReadRegularFile gets a descriptor from OpenRegularFile, collects chunks until ReadDescriptor
// returns 0, and closes the descriptor on every way out after that. Its read failures are worded
// by PathErrorText, which joins the operation, the path with its line breaks made visible, and the
// system's reason. The errno of a failed read is saved before the descriptor is closed, because
// closing may overwrite it.
std::string ShownPath(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  for (char c : path) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string PathErrorText(std::string_view operation, std::string_view path, int error_number) {
  std::string reason = SystemErrorText(error_number);
  // Tests A to Z by value, so the locale plays no part: "Permission denied" becomes "permission
  // denied". An empty reason is left alone.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return std::string(operation) + " " + ShownPath(path) + ": " + reason;
}

std::string SystemErrorText(int error_number) {
  // The C libraries agree on most of these but not all (Windows says "Filename too long"); the
  // common reasons are worded here once so messages read the same everywhere.
  switch (error_number) {
    case EPERM:
      return "Operation not permitted";
    case ENOENT:
      return "No such file or directory";
    case EINTR:
      return "Interrupted system call";
    case EIO:
      return "Input/output error";
    case ENXIO:
      return "No such device or address";
    case EBADF:
      return "Bad file descriptor";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case ENOMEM:
      return "Cannot allocate memory";
    case EACCES:
      return "Permission denied";
    case EBUSY:
      return "Device or resource busy";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Invalid cross-device link";
    case ENODEV:
      return "No such device";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case ENFILE:
      return "Too many open files in system";
    case EMFILE:
      return "Too many open files";
    case EFBIG:
      return "File too large";
    case ENOSPC:
      return "No space left on device";
    case ESPIPE:
      return "Illegal seek";
    case EROFS:
      return "Read-only file system";
    case EMLINK:
      return "Too many links";
    case EPIPE:
      return "Broken pipe";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOTEMPTY:
      return "Directory not empty";
    case ELOOP:
      return "Too many levels of symbolic links";
    default:
      return std::strerror(error_number);
  }
}

std::string CapText(uint64_t max_bytes) {
  // 16777216 reads "16 MiB", while 1000 is no whole multiple and reads "1000 bytes".
  if (max_bytes % kMiB == 0) return std::to_string(max_bytes / kMiB) + " MiB";
  return std::to_string(max_bytes) + " bytes";
}

Result<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes,
                                    int* error_number) {
  Result<int> opened = OpenRegularFile(path, max_bytes, error_number);
  // OpenRegularFile has already set error_number and worded the refusal, so the error passes on
  // unchanged.
  if (!opened) return opened.error();
  const int fd = *opened;
  std::string content;
  char buffer[16384];
  for (;;) {
    const int64_t n = ReadDescriptor(fd, buffer, sizeof buffer);
    // A signal arrived before any byte was read; asking again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      CloseDescriptor(fd);
      if (error_number != nullptr) *error_number = e;
      return Error::New(PathErrorText("read", path, e));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    // The size seen at opening may be outdated, so the cap is tested after each chunk. Content of
    // exactly max_bytes passes, and at most one chunk is held beyond the cap.
    if (max_bytes > 0 && content.size() > max_bytes) {
      CloseDescriptor(fd);
      if (error_number != nullptr) *error_number = EFBIG;
      return Error::New("read " + ShownPath(path) + ": larger than " + CapText(max_bytes));
    }
  }
  CloseDescriptor(fd);
  return content;
}

}  // namespace base
