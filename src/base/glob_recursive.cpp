// SPDX-License-Identifier: Apache-2.0
// Expansion of patterns with "**" elements, iterative and in depth-first order.
#include "base/glob_recursive.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "base/glob.h"
#include "base/os.h"

namespace base {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAnyDepth = "**";

bool splitsAt(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

std::vector<std::string_view> elements(std::string_view pattern, PathStyle style) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= pattern.size(); ++i) {
    if (i == pattern.size() || splitsAt(pattern[i], style)) {
      if (i > start) parts.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool hasMeta(std::string_view element, PathStyle style) {
  std::string_view meta = style == PathStyle::kWindows ? "*?[" : "*?[\\";
  return element.find_first_of(meta) != std::string_view::npos;
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The names in `dir`, in byte order; none when it cannot be read. A name that would not lead
// back to its entry is left out (joined, an empty one would list `dir` again, for ever).
std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(PathFromUTF8(dir), ec);
  while (!ec && it != fs::directory_iterator()) {
    if (std::optional<std::string> name = ListedNameToUTF8(it->path().filename())) {
      names.push_back(std::move(*name));
    }
    it.increment(ec);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool existsNoFollow(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(PathFromUTF8(path), ec)) && !ec;
}

// Depth-first order: element by element, each compared in byte order.
bool depthFirstBefore(const std::string& a, const std::string& b, PathStyle style) {
  std::vector<std::string_view> x = elements(a, style), y = elements(b, style);
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

bool HasRecursiveElement(std::string_view pattern) {
  for (std::string_view element : elements(pattern, NativePathStyle())) {
    if (element == kAnyDepth) return true;
  }
  return false;
}

Result<std::vector<std::string>> GlobRecursive(std::string_view pattern, size_t* visits) {
  const PathStyle style = NativePathStyle();
  // A Windows drive ("C:") is where the walk starts, not an element to look up: the system
  // does not list a bare drive as an entry of anything.
  std::string start = ".";
  if (style == PathStyle::kWindows && pattern.size() >= 2 && pattern[1] == ':' &&
      ((pattern[0] >= 'a' && pattern[0] <= 'z') || (pattern[0] >= 'A' && pattern[0] <= 'Z'))) {
    start = std::string(pattern.substr(0, 2)) + ".";
    pattern.remove_prefix(2);
  }
  // "**/**" matches what "**" does: a run of them is one element.
  std::vector<std::string_view> parts = elements(pattern, style);
  parts.erase(std::unique(parts.begin(), parts.end(),
                          [](std::string_view a, std::string_view b) {
                            return a == kAnyDepth && b == kAnyDepth;
                          }),
              parts.end());
  for (std::string_view part : parts) {
    Result<bool> checked = Match(part, "", style);
    if (!checked) return checked.error();
  }
  if (!pattern.empty() && splitsAt(pattern[0], style)) {
    start = start == "." ? "/" : start.substr(0, 2) + "\\";
  }

  // Each entry: a path reached so far and the index of the element it must match next. A pair
  // is taken up once: the same folder reached again for the same element (another split of its
  // depth among several "**") can add nothing, so the work is bounded by the tree's folders times
  // the pattern's elements instead of growing with the ways to split a depth.
  std::vector<std::pair<std::string, size_t>> work;
  std::set<std::pair<std::string, size_t>> seen;
  auto add = [&](std::string path, size_t index) {
    if (seen.emplace(path, index).second) work.emplace_back(std::move(path), index);
  };
  add(start, 0);
  std::set<std::string> found;
  while (!work.empty()) {
    auto [dir, index] = std::move(work.back());
    work.pop_back();
    if (visits != nullptr) ++*visits;
    if (index == parts.size()) {
      if (existsNoFollow(dir)) found.insert(CleanPath(dir, style));
      continue;
    }
    const std::string_view part = parts[index];
    if (part == kAnyDepth) {
      // Zero folders here, or one more real, visible folder and still any depth below it.
      add(dir, index + 1);
      for (const std::string& name : sortedNames(dir)) {
        std::string path = join(dir, name);
        if (name.front() != '.' && IsFolderNotLink(path)) add(std::move(path), index);
      }
    } else if (!hasMeta(part, style)) {
      std::string path = join(dir, part);
      if (existsNoFollow(path)) add(std::move(path), index + 1);
    } else {
      for (const std::string& name : sortedNames(dir)) {
        Result<bool> matched = Match(part, name, style);
        if (!matched) return matched.error();
        if (*matched) add(join(dir, name), index + 1);
      }
    }
  }
  std::vector<std::string> paths(found.begin(), found.end());
  std::sort(paths.begin(), paths.end(), [style](const std::string& a, const std::string& b) {
    return depthFirstBefore(a, b, style);
  });
  return paths;
}

}  // namespace base
