// SPDX-License-Identifier: Apache-2.0
// What differs between operating systems: environment, terminals, the home directory, separators.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

/// The value of an environment variable; nullopt when it is not set (set but empty is "").
std::optional<std::string> GetEnv(const char* name);

/// Whether the file descriptor is a terminal.
bool IsTerminal(int fd);

/// The current user's home directory from the system's user database, the password file
/// /etc/passwd; "" when there is none.
/// Windows has no such database for us to ask: there the profile variables are the source, and
/// this is always "".
std::string UserHomeFromPasswordDatabase();

/// The path separator: '/' on POSIX systems, '\\' on Windows.
char PathSeparator();

/// The process's arguments as UTF-8 text, the program path first. POSIX hands them over as they
/// are; Windows entry points pass their wide arguments through ArgumentsFromWide instead.
std::vector<std::string> ProcessArguments(int argc, char** argv);

#ifdef _WIN32
/// Windows text as UTF-8 and back; unpaired surrogates and invalid bytes become U+FFFD.
std::string UTF8FromWide(std::wstring_view text);
std::wstring WideFromUTF8(std::string_view text);
/// Sets (or with nullopt removes) an environment variable for this process and the children it
/// starts; the value may be empty.
void SetEnv(const char* name, const std::optional<std::string>& value);
#endif

/// Puts standard output and error into the state every run expects: on Windows bytes pass through
/// unchanged (no line-end translation) and a console interprets colour sequences. Nothing to do on
/// POSIX.
void PrepareStandardStreams();

/// Ends the process with `status` once a run has written everything it had to, unbuffered. POSIX
/// skips the exit handlers (static destructors, stdio's flushing), which such a run does not
/// need and which would only touch more pages; Windows runs them, as PrepareStandardStreams
/// restores the console's modes from one.
[[noreturn]] void ExitAfterUnbufferedOutput(int status);

/// Our strings hold paths as UTF-8; the filesystem library wants its native form (UTF-16 on
/// Windows, where a plain std::string would be read in the legacy code page).
std::filesystem::path PathFromUTF8(std::string_view text);
std::string PathToUTF8(const std::filesystem::path& path);

/// One name from a folder listing as UTF-8; nullopt for a name that cannot be joined to its
/// folder to reach what was listed: an empty name, "." or "..", and on Windows one without an
/// exact UTF-8 form or with a character no Windows name holds (a separator, ':', a control
/// character), as an emulation of Windows may hand over for a name it could not translate.
/// Joined to its folder such a name would name the folder itself, its parent or another file.
std::optional<std::string> ListedNameToUTF8(const std::filesystem::path& name);

/// Whether `path` is a folder itself, not a link to one. On Windows a reparse point (a symbolic
/// link, a junction, a mount point) does not count either: the filesystem library follows them.
bool IsFolderNotLink(const std::string& path);

/// Writes up to `size` bytes to a descriptor: the count written, or -1 with errno set. Text for a
/// Windows console goes out as UTF-16 so that it shows as written; files and pipes get the bytes.
int64_t WriteDescriptor(int fd, const char* data, size_t size);
/// Reads up to `size` bytes: the count read (0 at the end), or -1 with errno set.
int64_t ReadDescriptor(int fd, char* data, size_t size);
/// Closes a descriptor: 0, or the errno of the failure.
int CloseDescriptor(int fd);
/// Makes what was written to the descriptor durable: 0, or the errno of the failure.
int SyncDescriptor(int fd);

/// What tells two open files apart: the same file has the same identity through every descriptor.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t links = 0;  // 0 once the file was deleted
};
/// The identity of the open file; false when the system cannot tell it.
bool IdentifyFile(int fd, FileIdentity* identity);

/// Opens (creating it private to the user when missing) a file to append to: a descriptor, or -1
/// with errno set.
int OpenForAppend(const std::string& path);
/// Creates a new file at `path`, failing with EEXIST when anything is there (links are not
/// followed): a descriptor, or -1 with errno set. The file is private to the user, or else open to
/// others as the system's defaults say (the umask on POSIX, the folder's rules on Windows).
int CreateExclusive(const std::string& path, bool private_to_user = true);
/// CreateExclusive as a stream for binary writing; nullptr with errno set on failure.
std::FILE* CreateExclusiveStream(const std::string& path, bool private_to_user);
/// Creates a new private file in `dir` named `prefix` and a random suffix; `name` receives its
/// path. A descriptor, or -1 with errno set.
int CreateTemporaryIn(const std::string& dir, const std::string& prefix, std::string* name);
/// Moves `from` over `to`, replacing it in one step that survives a crash once it returned: 0, or
/// the errno of the failure.
int ReplaceWith(const std::string& from, const std::string& to);
/// Makes a finished rename in `dir` durable where the system needs to be asked.
void SyncDirectory(const std::string& dir);
/// Removes a file: 0, or the errno of the failure.
int RemoveFile(const std::string& path);
/// Creates one folder private to the user: 0, or the errno of the failure (EEXIST included).
int MakePrivateDirectory(const std::string& path);

/// What is at a path, links followed.
enum class PathKind { kMissing, kRegular, kDirectory, kOther };
/// The kind of what is at `path`; on failure kMissing, with `error_number` (when given) set to
/// the errno (ENOENT for nothing there).
PathKind KindOf(const std::string& path, int* error_number = nullptr);

/// What is at a path itself: a link is not followed.
enum class EntryKind { kMissing, kRegular, kDirectory, kLink, kOther };
/// The kind of the entry at `path`; on failure kMissing, with `error_number` (when given) set to
/// the errno (ENOENT for nothing there).
EntryKind KindOfEntry(const std::string& path, int* error_number = nullptr);
/// Opens what is at `path` (links followed) for appending, never creating it nor waiting for it
/// (a FIFO without a reader fails with ENXIO); a folder fails with EISDIR. A blocking descriptor,
/// or -1 with errno set.
int OpenExistingForAppend(const std::string& path);
/// Takes the system's exclusive lock on the file at `path` (created private to the user when
/// missing; the lock goes with the process, so a killed run leaves none behind), waiting at most
/// `timeout_ms` for another holder: the descriptor holding it, or -1 with errno set (ETIMEDOUT
/// when the wait ran out). CloseDescriptor releases it.
int LockFileExclusive(const std::string& path, int timeout_ms);

/// The calendar fields of a moment in the local time zone and that zone's offset from UTC in
/// seconds; false when the moment is out of the system's range.
bool LocalTime(int64_t unix_seconds, std::tm* fields, int* offset_seconds);
/// The calendar fields of a moment in UTC; false when the moment is out of the system's range.
bool UTCTime(int64_t unix_seconds, std::tm* fields);

/// The system's text for an errno value ("No such file or directory"), worded alike on every
/// platform for the reasons files and streams fail with.
std::string SystemErrorText(int error_number);

/// `path` as every message and error text shows it: a line feed written as "\n" and a carriage
/// return as "\r", so that no file name can add a line of its own to the output (a CI system
/// reads commands from every line a job prints). Everything else stays as it is, backslashes
/// included (Windows paths); the terminal UI escapes the other control characters of what it
/// shows.
std::string ShownPath(std::string_view path);

/// A failed file operation as every message of the tool words it: the operation, the path (as
/// ShownPath shows it) and the system's reason with its first letter in lower case
/// ("open /x/a.json: no such file or directory").
std::string PathErrorText(std::string_view operation, std::string_view path, int error_number);

/// One mebibyte, the unit of the caps on files read whole.
inline constexpr uint64_t kMiB = 1024 * 1024;

/// A size cap as refusals word it ("16 MiB", "1000 bytes").
std::string CapText(uint64_t max_bytes);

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
