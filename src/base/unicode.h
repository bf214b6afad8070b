// SPDX-License-Identifier: Apache-2.0
// UTF-8 decoding and encoding, printability of characters and case-insensitive key matching.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::unicode {

/// The replacement character U+FFFD that stands in for bytes that are not UTF-8.
inline constexpr char32_t kReplacement = 0xFFFD;

/// Decodes the character starting at byte `i` of `text` (i < text.size()): returns its length in
/// bytes (1 to 4) and stores it in `*rune`; returns 0 when the bytes there are not valid UTF-8
/// (a stray or missing continuation byte, an overlong form, an encoded surrogate, beyond U+10FFFF).
size_t DecodeUTF8(std::string_view text, size_t i, char32_t* rune);

/// Appends the UTF-8 form of `rune`; surrogates and values beyond U+10FFFF become U+FFFD.
void AppendUTF8(std::string& out, char32_t rune);

/// True for letters, marks, numbers, punctuation, symbols and the ASCII blank: the characters
/// that quoting writes as they are. Other spaces, controls, format characters, private use,
/// surrogates and unassigned code points are not printable.
bool IsPrint(char32_t rune);

/// True when the JSON key `text` names the field `key` ignoring case: ASCII letters match either
/// case, the Kelvin sign U+212A matches k and K, the long s U+017F matches s and S (the only
/// characters outside ASCII whose simple case folding reaches an ASCII letter). Other characters
/// must be equal.
bool EqualFoldKey(std::string_view key, std::string_view text);

}  // namespace base::unicode
