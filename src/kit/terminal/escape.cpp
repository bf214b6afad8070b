// SPDX-License-Identifier: Apache-2.0
// Visible escapes for control characters in text from outside.
#include "kit/terminal/escape.h"

namespace kit::terminal {

namespace {

bool line_feeds_escaped = false;  // set once, before any output

bool isC0OrDelete(unsigned char c) {
  return (c < 0x20 && c != '\t' && (c != '\n' || line_feeds_escaped)) || c == 0x7F;
}

// A C1 character is the two bytes C2 80 to C2 9F; a lone C2 or any other byte is left alone.
bool isC1At(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void SetLineFeedsEscaped(bool escaped) { line_feeds_escaped = escaped; }

bool HasControls(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (isC0OrDelete(static_cast<unsigned char>(text[i])) || isC1At(text, i)) return true;
  }
  return false;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && line_feeds_escaped) {
      out += "\\n";
    } else if (isC0OrDelete(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (isC1At(text, i)) {
      const auto code = static_cast<unsigned char>(text[i + 1]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kit::terminal
