// What differs between operating systems: environment, terminals, the home directory, separators.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace base
