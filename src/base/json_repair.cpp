// SPDX-License-Identifier: Apache-2.0
// The UTF-8 and surrogate repair pass, and the decoding of long strings.
#include "base/json_repair.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/unicode.h"

namespace base::json {
namespace {

// Bodies at least this long are decoded here.
constexpr size_t kLiftLength = 4096;

// Bytes inside a string that need no attention: printable ASCII except '"' and '\'.
constexpr auto kPlainInString = [] {
  // The table starts out false, so control characters and bytes from 0x80 up stay non-plain.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `i`, or -1.
int32_t escapeUnit(std::string_view text, size_t i) {
  // The length test comes first, so callers may pass an `i` near or past the end, as they do when
  // they look for a second escape at i + 6.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int h = hexValue(text[i + k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// The -1 of escapeUnit fails both range tests, so callers need no separate check for it.
bool isHighSurrogate(int32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string_view Preparer::Run() {
  const size_t n = text_.size();
  size_t i = 0;
  while (i < n) {
    // Outside strings nothing changes; find the next string.
    const void* quote = std::memchr(text_.data() + i, '"', n - i);
    if (quote == nullptr) break;
    const size_t body = static_cast<size_t>(static_cast<const char*>(quote) - text_.data()) + 1;
    // The ordinal advances for short strings and keys too, because Builder::TakeString counts them
    // all to find the lifted ones.
    i = String(body, strings_++);
  }
  if (!copied_any_) return text_;
  out_.append(text_.data() + copied_, n - copied_);
  return out_;
}

size_t Preparer::String(size_t start, size_t ordinal) {
  const Body body = Measure(start);
  // A malformed or unclosed body stays in the text, so that the library refuses it. The quotes
  // around a lifted body remain, and the library reports an empty string at that ordinal.
  if (body.closed && body.valid && body.end - start >= kLiftLength) {
    lifted_.emplace_back(ordinal, Decode(start, body.end));
    Replace(start, body.end - start, "");
  } else if (!body.plain) {
    Repair(start, body.end);
  }
  return body.closed ? body.end + 1 : body.end;
}

Preparer::Body Preparer::Measure(size_t i) const {
  Body body;
  const size_t n = text_.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const bool* plain = kPlainInString.data();
  while (true) {
    while (i < n && plain[p[i]]) ++i;
    if (i >= n) {
      body.end = n;
      return body;
    }
    const unsigned char c = p[i];
    if (c == '"') {
      body.end = i;
      body.closed = true;
      return body;
    }
    body.plain = false;
    if (c < 0x20) body.valid = false;
    if (c != '\\') {
      ++i;
      continue;
    }
    // A backslash as the last byte reads as NUL here and makes the body invalid.
    const char e = i + 1 < n ? text_[i + 1] : '\0';
    if (e == 'u') {
      if (escapeUnit(text_, i) < 0) body.valid = false;
    } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
      body.valid = false;
    }
    // Skipping both bytes keeps an escaped quote from ending the body. After a final backslash `i`
    // is n + 1, which is why the end is set to n above.
    i += 2;
  }
}

void Preparer::Repair(size_t i, size_t end) {
  while (i < end) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\\') {
      i = RepairEscape(i);
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    char32_t rune = 0;
    const size_t len = unicode::DecodeUTF8(text_, i, &rune);
    if (len == 0) {
      // One byte is replaced at a time, so two stray bytes in a row give two U+FFFD.
      Replace(i, 1, "\xEF\xBF\xBD");
      ++i;
      continue;
    }
    i += len;
  }
}

size_t Preparer::RepairEscape(size_t i) {
  const int32_t unit = escapeUnit(text_, i);
  if (unit < 0xD800 || unit > 0xDFFF) return i + 2;  // not a surrogate: the library checks it
  if (isHighSurrogate(unit) && isLowSurrogate(escapeUnit(text_, i + 6))) return i + 12;
  Replace(i, 6, "\\ufffd");
  return i + 6;
}

std::string Preparer::Decode(size_t i, size_t end) const {
  std::string s;
  // A starting size, not a bound: escapes shrink, but a bad byte grows to the three bytes of
  // U+FFFD.
  s.reserve(end - i);
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const bool* plain = kPlainInString.data();
  while (i < end) {
    const size_t run = i;
    while (i < end && plain[p[i]]) ++i;
    s.append(text_.data() + run, i - run);
    if (i >= end) break;
    if (p[i] != '\\') {
      char32_t rune = 0;
      const size_t len = unicode::DecodeUTF8(text_, i, &rune);
      if (len == 0) {
        unicode::AppendUTF8(s, unicode::kReplacement);
        ++i;
      } else {
        s.append(text_.data() + i, len);
        i += len;
      }
      continue;
    }
    // Relies on Measure having found the body valid: the next byte exists, and if it is not 'u' it
    // is in kFrom, whose positions match those of kTo.
    const char e = text_[i + 1];
    if (e != 'u') {
      static constexpr std::string_view kFrom = "\"\\/bfnrt";
      static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      s.push_back(kTo[kFrom.find(e)]);
      i += 2;
      continue;
    }
    const int32_t unit = escapeUnit(text_, i);
    if (isHighSurrogate(unit)) {
      const int32_t low = escapeUnit(text_, i + 6);
      if (isLowSurrogate(low)) {
        unicode::AppendUTF8(s, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                   (static_cast<char32_t>(low) - 0xDC00));
        i += 12;
        continue;
      }
    }
    unicode::AppendUTF8(s, static_cast<char32_t>(unit));  // a lone surrogate gives U+FFFD
    i += 6;
  }
  return s;
}

void Preparer::Replace(size_t at, size_t length, std::string_view with) {
  if (!copied_any_) {
    copied_any_ = true;
    out_.reserve(text_.size() + 16);
  }
  // Copies the untouched text since the last replacement. Calls must come in ascending order
  // without overlap, or `at - copied_` would wrap around.
  out_.append(text_.data() + copied_, at - copied_);
  out_.append(with);
  copied_ = at + length;
}

}  // namespace base::json
