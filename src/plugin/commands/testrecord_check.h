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

  /// The checkers of the first part of a file read in parts.
  const base::json::TextChecker& JSON() const { return json_; }
  const LcovChecker& Lcov() const { return lcov_; }
  /// The check of the second part failed (at `place` in that part, for JSON): writes the reason
  /// and the place in the whole file into `checked`.
  void SecondPartFailed(const LcovChecker& second, CheckedFile& checked) const;
  void SecondPartFailed(const base::json::TextChecker& second, base::TextPosition::Place place,
                        CheckedFile& checked) const;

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
