// SPDX-License-Identifier: Apache-2.0
// File-name patterns: matching one name against a pattern and expanding a pattern to the paths
// that exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

/// The error text of every malformed pattern.
inline constexpr std::string_view kPatternSyntaxError = "syntax error in pattern";

/// How a pattern treats the backslash.
enum class PathStyle {
  kPosix,    // "/" separates; "\" escapes the next character
  kWindows,  // "\" (and "/" when splitting paths) separates; nothing escapes
};

/// The style of the platform we run on.
PathStyle NativePathStyle();

/// Whether `name` matches `pattern` as a whole. `*` matches any run of characters other than the
/// separator, `?` one such character (a whole UTF-8 character), `[...]` one character of a set
/// with ranges lo-hi and negation by a leading `^`; matching is case-sensitive. The pattern is
/// cut into chunks at each run of `*`; a chunk being compared is checked to its end, but chunks
/// after a failing chunk are not looked at. Returns the error kPatternSyntaxError when a checked
/// part of the pattern is malformed.
Result<bool> Match(std::string_view pattern, std::string_view name);
Result<bool> Match(std::string_view pattern, std::string_view name, PathStyle style);

/// The paths that `pattern` names, in order. A pattern without meta characters names itself when
/// something (even a dangling symbolic link) exists there. Otherwise each element is matched
/// against the entries of the directories found so far, entries taken in ascending byte order;
/// results are joined and cleaned ("./x" -> "x", "a//b" -> "a/b", "a/../b" -> "b"). Directories
/// that cannot be read contribute nothing. The only error is a malformed pattern.
Result<std::vector<std::string>> Glob(std::string_view pattern);

/// The lexically shortest path equal to `path` ("" -> ".").
std::string CleanPath(std::string_view path, PathStyle style);

}  // namespace base
