// SPDX-License-Identifier: Apache-2.0
// Writing a text inside quotes: the walk that copies the bytes that stand for themselves and hands
// every other character to the caller's escaping, and the one-letter backslash escapes. The JSON
// writer and the value notation share them; each keeps its own rules of what to escape and how.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace base::escape {

/// Which bytes a quoted text holds as they are: those from `first` to `last` but for `except`.
using PlainBytes = std::array<bool, 256>;

constexpr PlainBytes Plain(unsigned char first, unsigned char last, std::string_view except) {
  PlainBytes plain{};
  for (int c = first; c <= last; ++c) {
    plain[static_cast<size_t>(c)] = except.find(static_cast<char>(c)) == std::string_view::npos;
  }
  return plain;
}

/// Appends `text` to `out` without the quotes: the `plain` bytes as they are, every other
/// character through `escape(out, rune, bytes)` (`bytes`: its UTF-8 form), and each byte that
/// is not UTF-8 on its own through `invalid(out, byte)`.
template <typename Escape, typename Invalid>
void AppendEscaped(std::string& out, std::string_view text, const PlainBytes& plain, Escape escape,
                   Invalid invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const bool* keep = plain.data();  // a plain pointer keeps unoptimised builds fast
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t run = i;
    while (i < n && keep[p[i]]) ++i;
    out.append(text.data() + run, i - run);
    if (i >= n) break;
    char32_t rune = p[i];
    const size_t len = rune < 0x80 ? 1 : unicode::DecodeUTF8(text, i, &rune);
    if (len == 0) {
      invalid(out, p[i]);
      ++i;
    } else {
      escape(out, rune, text.substr(i, len));
      i += len;
    }
  }
}

/// The one-letter backslash escapes of a quoting, by character (0: none).
using Backslashes = std::array<char, 0x80>;

/// The escapes whose letters `letters` names, among those of the controls (a b f n r t v) and
/// the characters " ' and \ that stand for themselves.
constexpr Backslashes BackslashesFor(std::string_view letters) {
  constexpr std::string_view kRunes = "\a\b\f\n\r\t\v\"'\\";
  constexpr std::string_view kLetters = "abfnrtv\"'\\";
  Backslashes table{};
  for (size_t k = 0; k < kRunes.size(); ++k) {
    if (letters.find(kLetters[k]) != std::string_view::npos) {
      table[static_cast<unsigned char>(kRunes[k])] = kLetters[k];
    }
  }
  return table;
}

/// Appends the backslash escape of `rune` when `escapes` has one, and says whether it did.
inline bool AppendBackslash(std::string& out, char32_t rune, const Backslashes& escapes) {
  const char letter = rune < escapes.size() ? escapes[rune] : '\0';
  if (letter == '\0') return false;
  out.push_back('\\');
  out.push_back(letter);
  return true;
}

}  // namespace base::escape
