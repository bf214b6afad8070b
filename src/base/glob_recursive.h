// SPDX-License-Identifier: Apache-2.0
// Patterns in which a path element "**" stands for any depth of folders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

/// Whether some path element of `pattern` is exactly "**".
bool HasRecursiveElement(std::string_view pattern);

/// Like Glob, but a path element that is exactly "**" matches zero or more folders at any depth.
/// It descends into real folders only (never through a symbolic link, so no loops) and skips
/// hidden folders (names starting with "."), which other elements may still name. Every path is
/// listed once, in depth-first order with each folder's entries in byte order ("a/b/y.xml"
/// before "a/c.xml"). The work is an explicit list, so deep trees need no deep call stack, and
/// each (folder, element) pair is taken up once, so the time grows with the tree and the
/// pattern, not with the number of ways several "**" can share a depth. `visits`, when given,
/// counts the pairs taken up. The only error is a malformed pattern.
Result<std::vector<std::string>> GlobRecursive(std::string_view pattern, size_t* visits = nullptr);

}  // namespace base
