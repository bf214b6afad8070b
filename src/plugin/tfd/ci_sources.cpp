// SPDX-License-Identifier: Apache-2.0
// Readers of the build's identity from files a CI job leaves: git's own files, the event file and
// a properties file. Everything read here comes from outside: it is parsed, never obeyed.
#include "plugin/tfd/ci_sources.h"

#include <utility>

#include "base/json.h"
#include "base/os.h"

namespace tfd {
namespace {

namespace fs = std::filesystem;

// Text left by a CI job is turned into a commit, branch, repository URL or single named value,
// with nullopt standing for whatever is missing or malformed. ReadGitCheckout drives the git half:
// it climbs to the nearest .git, follows a file that points elsewhere, reads HEAD, resolves its
// ref through loose and then packed refs, and takes the origin URL from the configuration. The
// parsers work on text alone and touch no disk; files are opened through readBounded, which
// applies the size cap. Ref names must pass IsSafeRefName before they become part of a path.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::string_view trimRight(std::string_view text) {
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Unlike trimRight this leaves line breaks alone, so it cannot move on to a following line.
std::string_view trimLeft(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view firstLine(std::string_view text) {
  size_t end = text.find_first_of("\r\n");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character isHex has accepted; anything else gives a meaningless number.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return lower(c) - 'a' + 10;
}

// Picks the shortest UTF-8 form: U+00E9 takes the two-byte branch, 0xC0|3 and 0x80|0x29, giving C3
// A9. Surrogates are not checked for here; unescape pairs them or replaces them with U+FFFD first.
void appendUTF8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

// ---- properties

// The logical lines of a properties text: comments and blank lines left out, continued lines
// joined (the backslash and the next line's leading blanks dropped), escapes still in place.
std::vector<std::string> logicalLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool continuing = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimLeft(text.substr(pos, end - pos));
    pos = end + 1;
    // CR LF counts as one line end. Taken as two, the LF would yield an empty line, and that would
    // end a continuation begun before the CR.
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    // Comments and blank lines are recognised only at the start of a logical line; after a
    // continuation, a line beginning with '#' is part of the value.
    if (!continuing) {
      if (line.empty() || line.front() == '#' || line.front() == '!') {
        if (end >= text.size()) break;
        continue;
      }
      current.clear();
    }
    size_t backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') {
      ++backslashes;
    }
    // Backslashes pair up as escaped backslashes, so only an odd count leaves one to continue the
    // line: two at the end mean a literal backslash, three mean that plus a continuation.
    continuing = backslashes % 2 == 1;
    if (continuing) line.remove_suffix(1);
    current += line;
    if (!continuing) {
      lines.push_back(std::move(current));
      current.clear();
    }
    if (end >= text.size()) break;
  }
  // A continuation cut off by the end of the text still yields what was gathered.
  if (continuing) lines.push_back(std::move(current));
  return lines;
}

// Decodes the escapes of `raw`; stops at the first unescaped character for which `stop` holds,
// leaving `used` at it. A malformed \u escape stands for nothing; a lone surrogate for U+FFFD.
template <class Stop>
std::string unescape(std::string_view raw, size_t& used, Stop stop) {
  std::string out;
  char32_t high = 0;  // a high surrogate waiting for its low half
  auto flush = [&] {
    if (high != 0) appendUTF8(out, 0xFFFD);
    high = 0;
  };
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c != '\\') {
      // Escaped characters do not reach this test, so the key in "a\=b=c" is "a=b" and `used`
      // points at the second '='.
      if (stop(c)) break;
      flush();
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= raw.size()) {
      ++i;
      break;
    }
    char e = raw[i + 1];
    i += 2;
    if (e != 'u') {
      flush();
      switch (e) {
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 'f':
          out += '\f';
          break;
        default:
          out += e;
      }
      continue;
    }
    // Only the backslash and the 'u' are consumed here; the characters after them are then read as
    // ordinary text.
    if (i + 4 > raw.size() || !isHex(raw[i]) || !isHex(raw[i + 1]) || !isHex(raw[i + 2]) ||
        !isHex(raw[i + 3])) {
      continue;
    }
    char32_t unit = 0;
    for (size_t k = 0; k < 4; ++k) unit = unit * 16 + static_cast<char32_t>(hexValue(raw[i + k]));
    i += 4;
    if (unit >= 0xDC00 && unit < 0xE000 && high != 0) {
      appendUTF8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      high = 0;
      continue;
    }
    // A high half still waiting has lost its partner, so its U+FFFD has to go out before this unit
    // to keep the order of the text.
    flush();
    if (unit >= 0xD800 && unit < 0xDC00) {
      high = unit;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      appendUTF8(out, 0xFFFD);
    } else {
      appendUTF8(out, unit);
    }
  }
  flush();
  used = i;
  return out;
}

// ---- git configuration

struct ConfigParser {
  std::string_view text;
  size_t pos = 0;

  bool atEnd() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }

  void skipLine() {
    while (!atEnd() && peek() != '\n') ++pos;
  }

  // "[section]", "[section "sub"]" or the older "[section.sub]": the section lower-cased, then
  // NUL, then the subsection. Nullopt for a header git would refuse.
  std::optional<std::string> header() {
    ++pos;  // '['
    std::string name;
    while (!atEnd() && peek() != ']' && !isBlank(peek()) && peek() != '"' && peek() != '\n') {
      name += lower(peek());
      ++pos;
    }
    std::string sub;
    while (!atEnd() && isBlank(peek())) ++pos;
    if (!atEnd() && peek() == '"') {
      ++pos;
      while (!atEnd() && peek() != '"' && peek() != '\n') {
        // The backslash is skipped and the next character taken literally, which lets a subsection
        // contain a quote.
        if (peek() == '\\' && pos + 1 < text.size() && text[pos + 1] != '\n') ++pos;
        sub += peek();
        ++pos;
      }
      if (atEnd() || peek() != '"') return std::nullopt;
      ++pos;
    } else if (size_t dot = name.find('.'); dot != std::string::npos) {
      // This subsection comes from the lower-cased name, whereas a quoted one keeps its case:
      // [remote "Origin"] does not match "origin".
      sub = name.substr(dot + 1);
      name.resize(dot);
    }
    if (atEnd() || peek() != ']') return std::nullopt;
    ++pos;
    return name + '\0' + sub;
  }

  // A value after '=': quotes, escapes, comments and continued lines as git reads them.
  std::optional<std::string> value() {
    while (!atEnd() && isBlank(peek())) ++pos;
    std::string out;
    // For `a b  # note` the text collected is "a b" and two blanks, but `kept` stays at 3, so the
    // final resize drops the blanks and leaves the one inside.
    size_t kept = 0;  // the length without trailing blanks outside quotes
    bool quoted = false;
    while (!atEnd()) {
      char c = peek();
      // The line break is left unread for the caller, and an open quote at this point makes the
      // value malformed below.
      if (c == '\n') break;
      ++pos;
      if (c == '\r' && (atEnd() || peek() == '\n')) continue;
      if (c == '\\') {
        if (atEnd()) return std::nullopt;
        char e = peek();
        ++pos;
        if (e == '\r' && !atEnd() && peek() == '\n') {
          ++pos;
          continue;
        }
        if (e == '\n') continue;
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'b':
            out += '\b';
            break;
          case '"':
          case '\\':
            out += e;
            break;
          default:
            return std::nullopt;
        }
        // Escaped characters count as content, so a value ending in \t keeps its tab.
        kept = out.size();
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == '#' || c == ';')) {
        skipLine();
        break;
      }
      out += c;
      if (quoted || !isBlank(c)) kept = out.size();
    }
    if (quoted) return std::nullopt;
    out.resize(kept);
    return out;
  }
};

// A file that is absent, too large or not regular gives the same nullopt, so callers cannot tell
// these apart.
std::optional<std::string> readBounded(const fs::path& path) {
  base::Result<std::string> text = base::ReadRegularFile(base::PathToUTF8(path), kCISourceCap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A path a git file names: relative ones count from `base`.
fs::path resolvedFrom(const fs::path& base, std::string_view written) {
  fs::path named = base::PathFromUTF8(written);
  return named.is_absolute() ? named : base / named;
}

std::optional<std::string> resolveRef(const fs::path& git_dir, const fs::path& common_dir,
                                      const std::string& ref, int depth) {
  // Refs may name other refs, so the depth limit ends a cycle such as two refs naming each other.
  // The name is checked before it is joined to a folder, and again for each ref reached through
  // another.
  if (depth > 5 || !IsSafeRefName(ref)) return std::nullopt;
  // Branches of a linked worktree live in the common folder, while some refs are kept per
  // worktree, so both are tried. The first file that can be read decides: if its content is
  // unusable, packed-refs is not consulted.
  for (const fs::path& base : {common_dir, git_dir}) {
    std::optional<std::string> loose = readBounded(base / base::PathFromUTF8(ref));
    if (!loose) continue;
    GitHead named = ParseGitHead(*loose);
    if (named.Commit) return named.Commit;
    if (named.SymbolicRef) return resolveRef(git_dir, common_dir, *named.SymbolicRef, depth + 1);
    return std::nullopt;
  }
  // Packed refs come last because a loose file is newer than the packed entry of the same name.
  std::optional<std::string> packed = readBounded(common_dir / "packed-refs");
  if (!packed) return std::nullopt;
  return PackedRef(*packed, ref);
}

}  // namespace

std::optional<std::string> JSONStringAt(std::string_view text,
                                        const std::vector<std::string>& path) {
  base::Result<base::json::Value> parsed = base::json::Parse(text);
  if (!parsed) return std::nullopt;
  // Points into `parsed`, which therefore has to outlive the walk; the string returned is the
  // caller's own.
  const base::json::Value* at = &*parsed;
  for (const std::string& key : path) {
    if (!at->is_object()) return std::nullopt;
    at = at->Find(key);
    if (at == nullptr) return std::nullopt;
  }
  if (!at->is_string()) return std::nullopt;
  return at->as_string();
}

std::optional<std::string> JavaPropertiesValue(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for (const std::string& line : logicalLines(text)) {
    size_t used = 0;
    std::string name =
        unescape(line, used, [](char c) { return c == '=' || c == ':' || isBlank(c); });
    // Names are compared after decoding, so a key written with escapes still matches. The loop
    // goes on after a match so that a later definition can replace this one.
    if (name != key) continue;
    std::string_view rest = trimLeft(std::string_view(line).substr(used));
    // At most one separator is dropped, with the blanks around it: "key = v" gives "v", and
    // "key==v" gives "=v".
    if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) {
      rest = trimLeft(rest.substr(1));
    }
    size_t value_used = 0;
    found = unescape(rest, value_used, [](char) { return false; });
  }
  return found;
}

std::optional<std::string> GitDirFileTarget(std::string_view text) {
  std::string_view line = trimRight(firstLine(text));
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line = trimLeft(line.substr(kPrefix.size()));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// Serves HEAD and loose ref files alike, as both hold either "ref: " and a name or a bare commit
// id. Both fields stay empty for an unsafe name or any other text.
GitHead ParseGitHead(std::string_view text) {
  GitHead head;
  std::string_view line = trimRight(firstLine(text));
  if (line.starts_with("ref:")) {
    std::string_view ref = trimLeft(line.substr(4));
    if (IsSafeRefName(ref)) head.SymbolicRef = std::string(ref);
  } else if (IsFullCommitID(line)) {
    head.Commit = std::string(line);
  }
  return head;
}

bool IsSafeRefName(std::string_view ref) {
  if (!ref.starts_with("refs/") || ref.size() > 1024) return false;
  size_t start = 0;
  // With `<=` a trailing slash produces one last empty part, so "refs/heads/" is refused.
  while (start <= ref.size()) {
    size_t end = ref.find('/', start);
    if (end == std::string_view::npos) end = ref.size();
    std::string_view part = ref.substr(start, end - start);
    if (part.empty() || part.front() == '.' || part.find("..") != std::string_view::npos) {
      return false;
    }
    for (char c : part) {
      // Compared as unsigned, so bytes of UTF-8 names, negative where char is signed, do not pass
      // for control characters.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F || c == '\\' || c == ':') return false;
    }
    start = end + 1;
  }
  return true;
}

bool IsFullCommitID(std::string_view text) {
  // Git writes SHA-1 ids with 40 digits and SHA-256 ids with 64; abbreviated ids are refused.
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!isHex(c)) return false;
  }
  return true;
}

std::optional<std::string> PackedRef(std::string_view text, std::string_view ref) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimRight(text.substr(pos, end - pos));
    pos = end + 1;
    size_t blank = line.find(' ');
    // '#' starts the header line and '^' gives the commit an annotated tag above it points to;
    // neither names a ref.
    if (line.empty() || line.front() == '#' || line.front() == '^' ||
        blank == std::string_view::npos) {
      continue;
    }
    if (line.substr(blank + 1) == ref && IsFullCommitID(line.substr(0, blank))) {
      return std::string(line.substr(0, blank));
    }
  }
  return std::nullopt;
}

std::optional<std::string> GitOriginURL(std::string_view text) {
  ConfigParser parser{text};
  std::optional<std::string> section;
  // Built in pieces because a single literal with a NUL inside would be cut there on conversion to
  // std::string. It has the form header() returns.
  const std::string origin = std::string("remote") + '\0' + "origin";
  while (!parser.atEnd()) {
    char c = parser.peek();
    if (c == '\n' || c == '\r' || isBlank(c)) {
      ++parser.pos;
      continue;
    }
    if (c == '#' || c == ';') {
      parser.skipLine();
      continue;
    }
    if (c == '[') {
      section = parser.header();
      // A header git refuses makes the whole file unreadable.
      if (!section) return std::nullopt;
      continue;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Where a key is due, anything but a letter makes the text malformed, and the scan gives up.
    if (!letter) return std::nullopt;
    std::string name;
    while (!parser.atEnd()) {
      char n = parser.peek();
      if (!((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || (n >= '0' && n <= '9') ||
            n == '-')) {
        break;
      }
      name += lower(n);
      ++parser.pos;
    }
    while (!parser.atEnd() && isBlank(parser.peek())) ++parser.pos;
    std::optional<std::string> value;
    if (!parser.atEnd() && parser.peek() == '=') {
      ++parser.pos;
      value = parser.value();
      if (!value) return std::nullopt;
    } else {
      parser.skipLine();
    }
    // A key before the first header has no section and cannot match, nor can a bare `url` without
    // '='. The first match ends the scan, so the text after it is not parsed.
    if (section == origin && name == "url" && value) return value;
  }
  return std::nullopt;
}

GitCheckout ReadGitCheckout(const fs::path& folder) {
  GitCheckout checkout;
  std::error_code error;
  // The climb below needs an absolute path: the parent of a relative "a" is empty, which would end
  // the search at once.
  fs::path at = fs::absolute(folder, error);
  if (error) return checkout;
  fs::path git_dir;
  for (;;) {
    fs::path dot_git = at / ".git";
    const base::PathKind kind = base::KindOf(base::PathToUTF8(dot_git));
    if (kind == base::PathKind::kDirectory) {
      git_dir = dot_git;
      break;
    }
    if (kind != base::PathKind::kMissing) {
      // The nearest .git decides, readable or not.
      std::optional<std::string> text = readBounded(dot_git);
      std::optional<std::string> target = text ? GitDirFileTarget(*text) : std::nullopt;
      if (!target) return checkout;
      git_dir = resolvedFrom(at, *target);
      break;
    }
    fs::path up = at.parent_path();
    // The root is its own parent, so without this test the loop would not end when no .git exists.
    if (up == at || up.empty()) return checkout;
    at = up;
  }
  // An ordinary checkout keeps everything in one folder. A linked worktree has its own HEAD, but
  // its `commondir` file names the folder holding the shared refs and configuration.
  fs::path common_dir = git_dir;
  if (std::optional<std::string> common = readBounded(git_dir / "commondir")) {
    std::string_view written = trimRight(firstLine(*common));
    if (written.empty()) return checkout;
    common_dir = resolvedFrom(git_dir, written);
  }
  if (std::optional<std::string> head_text = readBounded(git_dir / "HEAD")) {
    GitHead head = ParseGitHead(*head_text);
    if (head.Commit) checkout.Commit = head.Commit;
    if (head.SymbolicRef) {
      // A branch without commits has no ref to resolve, so Commit stays empty while Branch is
      // still filled in below.
      checkout.Commit = resolveRef(git_dir, common_dir, *head.SymbolicRef, 0);
      constexpr std::string_view kHeads = "refs/heads/";
      // Only local branches give a Branch: "refs/heads/feature/x" yields "feature/x", and a HEAD
      // on another kind of ref leaves it empty.
      if (head.SymbolicRef->starts_with(kHeads)) {
        checkout.Branch = head.SymbolicRef->substr(kHeads.size());
      }
    }
  }
  if (std::optional<std::string> config = readBounded(common_dir / "config")) {
    checkout.RepositoryURL = GitOriginURL(*config);
  }
  return checkout;
}

}  // namespace tfd
