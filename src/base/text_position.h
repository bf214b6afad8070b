// SPDX-License-Identifier: Apache-2.0
// Line and column of a place in a text read in pieces: what a reason line names.
#pragma once

#include <cstdint>
#include <string_view>

namespace base {

/// Counts the lines and characters of UTF-8 text fed in pieces, so that a place in the latest
/// piece can be named by line and column (both from 1). LF, CR and CRLF each end a line, also
/// when a piece ends between the CR and the LF; a column counts characters, every byte that is
/// not a UTF-8 continuation byte being the start of one. A piece is read 64 bytes at a time: the
/// cost is small next to reading it from a file.
///
///   TextPosition position;
///   position.Advance(piece1);
///   TextPosition::Place at = position.At(piece2, 17);  // byte 17 of piece2
class TextPosition {
 public:
  struct Place {
    uint64_t Line = 1;
    uint64_t Column = 1;
  };

  /// Moves past a whole piece.
  void Advance(std::string_view bytes);
  /// Where byte `offset` of `bytes`, the piece after those advanced over, is.
  Place At(std::string_view bytes, size_t offset) const;
  /// Where the text advanced over ends (the place of the next character).
  Place End() const { return {lines_ + 1, column_ + 1}; }

  /// The position of a text that `later` read from where this one ended: how the places in a
  /// later part of a text are named in the whole text. `later_starts_with_lf`: the later part's
  /// first byte is an LF, which ends no line of its own after a CR that ended this text.
  Place Join(Place later, bool later_starts_with_lf = false) const;
  /// Moves past a whole later part of the text that `later` counted from its start.
  void Append(const TextPosition& later, bool later_starts_with_lf);
  /// Line breaks so far.
  uint64_t Lines() const { return lines_; }

 private:
  uint64_t lines_ = 0;
  uint64_t column_ = 0;  // characters after the last line break
  bool after_cr_ = false;
};

}  // namespace base
