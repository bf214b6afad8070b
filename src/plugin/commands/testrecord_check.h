// SPDX-License-Identifier: Apache-2.0
// The check of a result file read piece by piece, with what inspection learns on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_check.h"
#include "base/text_position.h"
#include "plugin/commands/lcovcheck.h"
#include "plugin/commands/testrecord_body.h"
#include "plugin/commands/xmlcheck.h"

namespace tfd::commands {

/// The UTF-8 byte-order mark.
inline constexpr std::string_view kBOM = "\xEF\xBB\xBF";

/// The check of a file read from its start, piece by piece, and under inspection what it learns
/// on the way: where and why the file fails, what a report holds. The place is counted over the
/// pieces as they pass (only when inspecting), so nothing is read twice.
class FileCheck {
 public:
  FileCheck(Check check, bool inspect);

  /// Reads the next piece: false once the file can no longer pass.
  bool Feed(std::string_view piece);
  /// Ends the file: whether everything fed passes.
  bool Finish();
  /// Writes what inspection found into `checked`, once its answer (Valid) is settled.
  void Report(CheckedFile& checked) const;

  /// The checkers of the parts of a file read in parts that this check has read or joined.
  const base::json::TextChecker& JSON() const { return json_; }
  const LcovChecker& Lcov() const { return lcov_; }
  /// Moves past a later part of `size` bytes that a checker of its own read without a fault, as
  /// if this check had read it: for JSON, `joined` is this check's checker joined with the
  /// part's and `position` the part's own (`starts_with_lf`: its first byte is an LF); for lcov,
  /// `lcov` read it from a line start.
  void Append(const base::json::TextChecker& joined, const base::TextPosition& position,
              bool starts_with_lf, uint64_t size);
  void Append(const LcovChecker& lcov, uint64_t size);
  void Append(uint64_t size) { fed_ += size; }
  /// The check of the next part failed (at `place` in that part, for JSON): writes the reason
  /// and the place in the whole file into `checked`.
  void PartFailed(const LcovChecker& part, CheckedFile& checked) const;
  void PartFailed(const base::json::TextChecker& part, base::TextPosition::Place place,
                  bool starts_with_lf, CheckedFile& checked) const;

 private:
  static constexpr size_t kSmall = 4096;

  void jsonFault(base::TextPosition::Place place, bool bom);

  Check check_;
  bool inspect_;
  uint64_t fed_ = 0;
  std::optional<XMLValidator> xml_;
  base::json::TextChecker json_;
  LcovChecker lcov_;
  base::TextPosition position_;
  base::TextPosition::Place place_;
  std::string reason_;
  std::string head_;
  bool empty_ = false;
};

}  // namespace tfd::commands
