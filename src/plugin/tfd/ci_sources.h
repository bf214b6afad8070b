// SPDX-License-Identifier: Apache-2.0
// Readers of what a CI job leaves on disk about the build: the git checkout's own files, a JSON
// event file and a Java properties file. Each takes text from outside and is bounded; none runs
// a program (a repository's configuration can name programs for git to run).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfd {

/// The cap on every file these readers open; anything but a regular file is refused.
inline constexpr uint64_t kCISourceCap = 16 * 1024 * 1024;

/// The string at `path` (a chain of object keys) in the JSON text; nullopt when the text does not
/// parse or holds no string there.
std::optional<std::string> JSONStringAt(std::string_view text,
                                        const std::vector<std::string>& path);

/// The value of `key` in a Java properties text: `key=value`, `key:value` or `key value`, with
/// the escapes (\uXXXX, \t, \n, \f, \r, a backslash before any other character) decoded and lines
/// ending in an odd number of backslashes continued. The last definition wins.
std::optional<std::string> JavaPropertiesValue(std::string_view text, std::string_view key);

// ---- git's files

/// The folder a `.git` file names ("gitdir: <path>"), as written; nullopt without that line.
std::optional<std::string> GitDirFileTarget(std::string_view text);

/// What HEAD holds: the ref it names ("refs/heads/main") or a commit id (detached).
struct GitHead {
  std::optional<std::string> SymbolicRef;
  std::optional<std::string> Commit;
};
GitHead ParseGitHead(std::string_view text);

/// Whether `ref` is a name safe to look up under the repository's folder: "refs/" and parts that
/// are never empty, ".", "..", nor begin with '.', without backslashes or control characters.
bool IsSafeRefName(std::string_view ref);

/// Whether `text` is a full commit id: 40 (or 64) lower- or upper-case hexadecimal digits.
bool IsFullCommitID(std::string_view text);

/// The commit `ref` has in a packed-refs text.
std::optional<std::string> PackedRef(std::string_view text, std::string_view ref);

/// remote.origin.url in a git configuration text (the first one given).
std::optional<std::string> GitOriginURL(std::string_view text);

/// What the checkout says about itself; every field empty when it cannot be read.
struct GitCheckout {
  std::optional<std::string> Commit;
  std::optional<std::string> Branch;  ///< without "refs/heads/"; none when detached
  std::optional<std::string> RepositoryURL;
};

/// The checkout holding `folder`: the nearest folder at or above it with a `.git` (a folder, or
/// a file naming one as worktrees and submodules have).
GitCheckout ReadGitCheckout(const std::filesystem::path& folder);

}  // namespace tfd
