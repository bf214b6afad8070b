// SPDX-License-Identifier: Apache-2.0
// The check that a coverage file is lcov's tracefile text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tfd::commands {

/// Checks text fed in pieces, line by line: every line that is not empty is `KEY:value` with a
/// key of capital letters (TN, SF, DA, BRDA, LF, ...) or `end_of_record`. LF, CR and CRLF end a
/// line. A text of no lines passes. Memory stays fixed; the line and column of the first line
/// that fails come from the same pass.
///
///   LcovChecker checker;
///   checker.Feed(piece1);
///   bool ok = checker.Feed(piece2) && checker.Finish();
class LcovChecker {
 public:
  /// Reads the next bytes; false once a line failed (further input is then ignored).
  bool Feed(std::string_view bytes);
  /// Ends the text: true when every line passed.
  bool Finish();

  /// Whether a source file record (an `SF:` line) was read.
  bool HasRecords() const { return has_records_; }
  /// Line breaks read: a second part's lines are numbered after them.
  uint64_t Lines() const { return lines_; }
  /// Whether the text read ends a line (not with a CR, whose LF may follow), so that a later part
  /// read by a checker of its own starts a line.
  bool AtLineStart() const { return state_ == State::kLineStart && !after_cr_; }
  /// Moves past a later part, read by `later` from a line start where this checker's text ends
  /// (AtLineStart), without a fault: this checker is then as if it had read that part itself.
  void Append(const LcovChecker& later);
  /// Once Feed or Finish answered false: where the failing line stops being lcov (line and
  /// column from 1, the column in characters), and why.
  uint64_t FaultLine() const { return lines_ + 1; }
  uint64_t FaultColumn() const { return fault_column_; }
  static std::string FaultReason() { return "neither KEY:value nor end_of_record"; }

 private:
  enum class State : uint8_t {
    kLineStart,  // at the start of a line
    kKey,        // in the capital letters of a key
    kEnd,        // in "end_of_record", matched_ letters read
    kAfterEnd,   // after "end_of_record": only the line break may follow
    kValue,      // after "KEY:", up to the line break
    kFailed,
  };

  bool fail(std::string_view line_part, size_t at);
  // Characters of the line before the current piece, for a column.
  uint64_t line_chars_ = 0;
  State state_ = State::kLineStart;
  bool after_cr_ = false;
  bool key_is_sf_ = false;  // the key read so far is "S" or "SF"
  int key_length_ = 0;
  size_t matched_ = 0;
  bool has_records_ = false;
  uint64_t lines_ = 0;
  uint64_t fault_column_ = 0;
};

}  // namespace tfd::commands
