// What differs between operating systems: environment, terminals, the home directory, separators.
#pragma once

#include <optional>
#include <string>

namespace base {

/// The value of an environment variable; nullopt when it is not set (set but empty is "").
std::optional<std::string> GetEnv(const char* name);

/// Whether the file descriptor is a terminal.
bool IsTerminal(int fd);

/// The current user's home directory from the system's user database; "" when there is none.
std::string UserHomeFromPasswordDatabase();

/// The path separator: '/' on POSIX systems.
char PathSeparator();

}  // namespace base
