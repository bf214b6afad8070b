// SPDX-License-Identifier: Apache-2.0
// File-name pattern matching and expansion.
#include "base/glob.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/os.h"

namespace base {
namespace {

constexpr std::string_view kSyntaxError = kPatternSyntaxError;

char separatorOf(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

// Splitting paths on Windows accepts both slashes; matching only treats "\" as the separator.
bool splitsAt(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

// Decodes one UTF-8 character; an invalid or truncated sequence reads as U+FFFD of one byte, so
// every byte of a name belongs to exactly one character.
char32_t decodeChar(std::string_view s, size_t* length) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  *length = 1;
  if (b0 < 0x80) return b0;
  size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (s.size() <= need) return 0xFFFD;
  for (size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  *length = need + 1;
  return cp;
}

struct Chunk {
  bool star = false;      // preceded by at least one "*"
  std::string_view text;  // up to the next "*" outside a bracket expression
  std::string_view rest;  // what follows, starting with that "*"
};

Chunk scanChunk(std::string_view pattern, PathStyle style) {
  Chunk chunk;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    chunk.star = true;
  }
  bool in_class = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && style == PathStyle::kPosix) {
      // A lone trailing backslash is reported when the chunk is matched.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '*' && !in_class) {
      break;
    }
  }
  chunk.text = pattern.substr(0, i);
  chunk.rest = pattern.substr(i);
  return chunk;
}

// Reads one possibly escaped character of a bracket expression.
Result<char32_t> classChar(std::string_view* chunk, PathStyle style) {
  std::string_view& c = *chunk;
  if (c.empty() || c[0] == '-' || c[0] == ']') return Error::New(std::string(kSyntaxError));
  if (c[0] == '\\' && style == PathStyle::kPosix) {
    c.remove_prefix(1);
    if (c.empty()) return Error::New(std::string(kSyntaxError));
  }
  size_t length = 0;
  const char32_t r = decodeChar(c, &length);
  c.remove_prefix(length);
  // The class must still be closed by a "]".
  if (c.empty()) return Error::New(std::string(kSyntaxError));
  return r;
}

struct ChunkMatch {
  bool ok = false;
  std::string_view rest;  // the part of the name after the chunk, when ok
};

// Matches `chunk` against the start of `name`. The chunk is read to its end even after a
// mismatch, so that a malformed chunk is reported whatever the name.
Result<ChunkMatch> matchChunk(std::string_view chunk, std::string_view name, PathStyle style) {
  const char separator = separatorOf(style);
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && name.empty()) failed = true;
    const char c = chunk[0];
    if (c == '[') {
      char32_t r = 0;
      if (!failed) {
        size_t length = 0;
        r = decodeChar(name, &length);
        name.remove_prefix(length);
        if (r == static_cast<unsigned char>(separator)) failed = true;
      }
      chunk.remove_prefix(1);
      bool negated = false;
      if (!chunk.empty() && chunk[0] == '^') {
        negated = true;
        chunk.remove_prefix(1);
      }
      bool matched = false;
      int ranges = 0;
      for (;;) {
        if (!chunk.empty() && chunk[0] == ']' && ranges > 0) {
          chunk.remove_prefix(1);
          break;
        }
        Result<char32_t> lo = classChar(&chunk, style);
        if (!lo) return lo.error();
        char32_t hi = *lo;
        if (chunk[0] == '-') {
          chunk.remove_prefix(1);
          Result<char32_t> high = classChar(&chunk, style);
          if (!high) return high.error();
          hi = *high;
        }
        if (*lo <= r && r <= hi) matched = true;
        ++ranges;
      }
      if (matched == negated) failed = true;
      continue;
    }
    if (c == '?') {
      if (!failed) {
        if (name[0] == separator) failed = true;
        size_t length = 0;
        decodeChar(name, &length);
        name.remove_prefix(length);
      }
      chunk.remove_prefix(1);
      continue;
    }
    if (c == '\\' && style == PathStyle::kPosix) {
      chunk.remove_prefix(1);
      if (chunk.empty()) return Error::New(std::string(kSyntaxError));
    }
    if (!failed) {
      if (chunk[0] != name[0]) failed = true;
      name.remove_prefix(1);
    }
    chunk.remove_prefix(1);
  }
  if (failed) return ChunkMatch{};
  return ChunkMatch{true, name};
}

std::string_view metaCharacters(PathStyle style) {
  return style == PathStyle::kPosix ? "*?[\\" : "*?[";
}

// The length of a Windows drive prefix such as "C:".
size_t volumeLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::kWindows || path.size() < 2 || path[1] != ':') return 0;
  const char letter = path[0];
  return ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) ? 2 : 0;
}

// The directory part of a split pattern without its trailing separator ("" names ".").
std::string cleanGlobDir(std::string_view dir, PathStyle style) {
  const size_t volume = volumeLength(dir, style);
  if (dir.size() == volume) return volume == 0 ? "." : std::string(dir) + ".";
  if (dir.size() == volume + 1) return std::string(dir);  // the root
  return std::string(dir.substr(0, dir.size() - 1));
}

bool existsNoFollow(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status =
      std::filesystem::symlink_status(PathFromUTF8(path), ec);
  return !ec && std::filesystem::exists(status);
}

// Appends the entries of `dir` that match `pattern`, in byte order of their names.
Error globDir(const std::string& dir, std::string_view pattern, PathStyle style,
              std::vector<std::string>* out) {
  std::error_code ec;
  const std::filesystem::path dir_path = PathFromUTF8(dir);
  if (!std::filesystem::is_directory(std::filesystem::status(dir_path, ec)) || ec) return {};
  std::filesystem::directory_iterator it(dir_path, ec);
  if (ec) return {};
  std::vector<std::string> names;
  // An entry that cannot be read ends the listing quietly; a name that would not lead back to
  // its entry is left out.
  while (!ec && it != std::filesystem::directory_iterator()) {
    if (std::optional<std::string> name = ListedNameToUTF8(it->path().filename())) {
      names.push_back(std::move(*name));
    }
    it.increment(ec);
  }
  std::sort(names.begin(), names.end());
  const std::string joint = dir + separatorOf(style);
  for (const std::string& name : names) {
    Result<bool> matched = Match(pattern, name, style);
    if (!matched) return matched.error();
    if (*matched) out->push_back(CleanPath(joint + name, style));
  }
  return {};
}

// Expands a pattern from its last element inwards: each step splits off the last element, and
// the directory part before it (cleaned as a directory) is expanded in turn, until a directory
// part holds no meta character and names its folder directly. The steps are found first, as
// views into the pattern, and then applied outwards from that folder, so a pattern of any depth
// needs neither recursion nor a copy of its prefix per level.
Result<std::vector<std::string>> expand(std::string_view pattern, PathStyle style) {
  std::vector<std::string> out;
  // Every directory part is a prefix of the pattern: it holds meta characters exactly when it
  // reaches past the first one.
  const size_t first_meta = pattern.find_first_of(metaCharacters(style));
  if (first_meta == std::string_view::npos) {
    std::string path(pattern);
    if (existsNoFollow(path)) out.push_back(std::move(path));
    return out;
  }
  const size_t volume = volumeLength(pattern, style);
  std::vector<std::string_view> elements;  // the last element of each step, outermost first
  std::string_view rest = pattern;
  std::string start;
  for (;;) {
    size_t split = rest.size();
    while (split > volume && !splitsAt(rest[split - 1], style)) --split;
    elements.push_back(rest.substr(split));
    const std::string_view dir_part = rest.substr(0, split);
    // cleanGlobDir drops the trailing separator, but keeps a root and turns "" into ".".
    // A root, a bare drive or nothing ("." then): no meta characters there.
    if (dir_part.size() <= volume + 1) {
      start = cleanGlobDir(dir_part, style);
      break;
    }
    const std::string_view dir = dir_part.substr(0, dir_part.size() - 1);
    if (first_meta >= dir.size()) {
      start = std::string(dir);
      break;
    }
    rest = dir;
  }
  std::vector<std::string> dirs{std::move(start)};
  for (size_t i = elements.size(); i-- > 0;) {
    out.clear();
    for (const std::string& d : dirs) {
      if (Error err = globDir(d, elements[i], style, &out)) return err;
    }
    if (i == 0 || out.empty()) break;
    dirs.swap(out);
  }
  return out;
}

}  // namespace

PathStyle NativePathStyle() {
  return std::filesystem::path::preferred_separator == '\\' ? PathStyle::kWindows
                                                            : PathStyle::kPosix;
}

Result<bool> Match(std::string_view pattern, std::string_view name) {
  return Match(pattern, name, NativePathStyle());
}

Result<bool> Match(std::string_view pattern, std::string_view name, PathStyle style) {
  const char separator = separatorOf(style);
  while (!pattern.empty()) {
    const Chunk chunk = scanChunk(pattern, style);
    pattern = chunk.rest;
    // A trailing "*" takes the rest of the name, as long as no separator is in it.
    if (chunk.star && chunk.text.empty()) return name.find(separator) == std::string_view::npos;
    Result<ChunkMatch> first = matchChunk(chunk.text, name, style);
    if (!first) return first.error();
    if (first->ok && (first->rest.empty() || !pattern.empty())) {
      name = first->rest;
      continue;
    }
    bool advanced = false;
    if (chunk.star) {
      // Let the "*" take one more character at a time, never a separator.
      size_t i = 0;
      while (i < name.size() && name[i] != separator) {
        size_t length = 0;
        decodeChar(name.substr(i), &length);
        i += length;
        Result<ChunkMatch> later = matchChunk(chunk.text, name.substr(i), style);
        if (!later) return later.error();
        if (!later->ok) continue;
        // The last chunk must reach the end of the name.
        if (pattern.empty() && !later->rest.empty()) continue;
        name = later->rest;
        advanced = true;
        break;
      }
    }
    if (!advanced) return false;
  }
  return name.empty();
}

Result<std::vector<std::string>> Glob(std::string_view pattern) {
  const PathStyle style = NativePathStyle();
  // Checking against the empty name reports a malformed pattern even where no directory exists.
  Result<bool> checked = Match(pattern, "", style);
  if (!checked) return checked.error();
  return expand(pattern, style);
}

std::string CleanPath(std::string_view path, PathStyle style) {
  const char separator = separatorOf(style);
  const size_t volume = volumeLength(path, style);
  const std::string prefix(path.substr(0, volume));
  path.remove_prefix(volume);
  const bool rooted = !path.empty() && splitsAt(path[0], style);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !splitsAt(path[end], style)) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = prefix;
  if (rooted) out += separator;
  // A relative result whose first element reads as a drive ("a/../c:" -> "c:") would name
  // another place when used or cleaned again; keep it relative to the current folder.
  if (!rooted && prefix.empty() && !parts.empty() && volumeLength(parts[0], style) != 0) {
    out += '.';
    out += separator;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  if (out.size() == prefix.size()) out += '.';
  return out;
}

}  // namespace base
