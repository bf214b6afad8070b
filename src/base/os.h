// What differs between operating systems: environment, terminals, the home directory, separators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

/// The value of an environment variable; nullopt when it is not set (set but empty is "").
std::optional<std::string> GetEnv(const char* name);

/// Whether the file descriptor is a terminal.
bool IsTerminal(int fd);

/// The current user's home directory from the system's user database; "" when there is none.
std::string UserHomeFromPasswordDatabase();

/// The path separator: '/' on POSIX systems.
char PathSeparator();

/// A failed file operation as every message of the tool words it: the operation, the path and
/// the system's reason with its first letter in lower case ("open /x/a.json: no such file or
/// directory").
std::string PathErrorText(std::string_view operation, std::string_view path, int error_number);

/// One mebibyte, the unit of the caps on files read whole.
inline constexpr uint64_t kMiB = 1024 * 1024;

/// Opens `path` for reading, refusing anything but a regular file: the open never waits (a FIFO
/// without a writer, a device, a socket, or a link to one of them), and such an entry is refused
/// with "read <path>: not a regular file" ("read <path>: is a directory" for a folder). With
/// `max_bytes` above 0, a larger file is refused with "read <path>: larger than <cap>". A failed
/// open reads "open <path>: <reason>". Returns a blocking, close-on-exec descriptor; when
/// `error_number` is given it receives the failure's errno (EISDIR, EINVAL for another kind,
/// EFBIG for the size), or 0.
Result<int> OpenRegularFile(const std::string& path, uint64_t max_bytes,
                            int* error_number = nullptr);

/// The whole content of a regular file of at most `max_bytes` (0: no cap), opened as
/// OpenRegularFile does; a file that grows past the cap while being read is refused too. A failed
/// read reads "read <path>: <reason>".
Result<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes,
                                    int* error_number = nullptr);

}  // namespace base
