// SPDX-License-Identifier: Apache-2.0
// Reading a password file by hand: a static program cannot ask the C library's user database
// without loading its name-service modules, and the file is all that an empty root or a container
// holds anyway.
#include "base/passwd.h"

#include <array>
#include <charconv>

namespace base {
namespace {

constexpr size_t kFields = 7;
constexpr size_t kUidField = 2;
constexpr size_t kHomeField = 5;

// Splits one line into its seven fields; false when it has another number of fields.
bool splitEntry(std::string_view line, std::array<std::string_view, kFields>* fields) {
  size_t count = 0;
  while (count < kFields) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      (*fields)[count++] = line;
      break;
    }
    if (count == kFields - 1) return false;  // an eighth field
    (*fields)[count++] = line.substr(0, colon);
    line.remove_prefix(colon + 1);
  }
  return count == kFields;
}

bool parseUid(std::string_view text, uint64_t* uid) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *uid);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string HomeFromPasswordEntries(std::string_view entries, uint64_t uid) {
  while (!entries.empty()) {
    const size_t newline = entries.find('\n');
    std::string_view line = entries.substr(0, newline);
    entries.remove_prefix(newline == std::string_view::npos ? entries.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || line.front() == '+' || line.front() == '-') continue;
    std::array<std::string_view, kFields> fields;
    uint64_t entry_uid = 0;
    if (!splitEntry(line, &fields) || !parseUid(fields[kUidField], &entry_uid)) continue;
    if (entry_uid == uid) return std::string(fields[kHomeField]);
  }
  return "";
}

}  // namespace base
