// SPDX-License-Identifier: Apache-2.0
// The repair pass before the library reads JSON text. Inside strings, bytes that are not UTF-8
// and unpaired surrogate escapes stand for U+FFFD; the library refuses both, so a copy with the
// replacements made is read instead (input that needs none, nearly all, is read in place). Long
// strings are decoded here and handed to the builder directly, the copy holding "" in their
// place: the library handles text one character at a time, far too slowly for strings of many
// megabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::json {

class Preparer {
 public:
  explicit Preparer(std::string_view text) : text_(text) {}

  /// The text to read: `text` itself, or the prepared copy (valid while this lives).
  std::string_view Run();

  /// Strings decoded here, by their position among all strings and keys of the text.
  std::vector<std::pair<size_t, std::string>>& lifted() { return lifted_; }

 private:
  struct Body {
    size_t end = 0;  // the closing quote, or the end of the text
    bool closed = false;
    bool plain = true;  // only plain bytes: nothing to repair or decode
    bool valid = true;  // no control character, no malformed escape
  };

  // Handles the string whose body starts at `start`; returns the position after it.
  size_t String(size_t start, size_t ordinal);
  Body Measure(size_t i) const;
  // Makes the in-place replacements in the body [i, end).
  void Repair(size_t i, size_t end);
  size_t RepairEscape(size_t i);
  // The text of the valid body [i, end).
  std::string Decode(size_t i, size_t end) const;
  void Replace(size_t at, size_t length, std::string_view with);

  std::string_view text_;
  std::string out_;
  size_t copied_ = 0;
  bool copied_any_ = false;
  size_t strings_ = 0;
  std::vector<std::pair<size_t, std::string>> lifted_;
};

}  // namespace base::json
