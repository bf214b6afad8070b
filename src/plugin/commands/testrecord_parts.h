// SPDX-License-Identifier: Apache-2.0
// A large result file read in parts on threads of their own: the cuts, the later parts, the join
// of their answers and the fallbacks where they cannot be joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json_check.h"
#include "base/text_position.h"
#include "plugin/commands/lcovcheck.h"
#include "plugin/commands/testrecord_body.h"
#include "plugin/commands/testrecord_file.h"

namespace tfd::commands {

/// The cuts in use (see ScopedCutChooser), for a file of `size` bytes read through `file`.
std::vector<uint64_t> ChooseCuts(std::FILE* file, uint64_t size, Check check);

/// Reads and digests a later part of a large file on a thread of its own, and checks it when the
/// file is JSON or lcov.
class Part {
 public:
  /// `file` is the part's own, at the part's start; `length` is the part's (nothing for the last
  /// part, read to the end of the file); `path` outlives the object. `inspect`: the places of the
  /// part are counted, so that a fault in it can be named.
  Part(File file, const std::string& path, std::optional<uint64_t> length, Check check,
       bool inspect)
      : file_(std::move(file)), path_(path), length_(length), check_(check), inspect_(inspect) {}
  ~Part();
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  /// Starts reading the part: false when no thread could be started, and nothing was read.
  bool Start();
  /// Asks the thread to stop soon: the part is no longer needed.
  void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
  /// Waits for the part's end: true when it was read and checked to its end (a middle part
  /// whose file ended before it did was not).
  bool Finished();
  /// Waits for the part's end: true when its check refused it (then Finished() is false).
  bool Refused();
  /// Once the part ended:
  const base::json::TextChecker& Checker() const { return checker_; }
  const LcovChecker& Lcov() const { return lcov_; }
  uint64_t Size() const { return size_; }
  uint64_t Digest() const { return digest_value_; }
  /// When inspecting: the lines and columns of the part, and whether its first byte is an LF.
  const base::TextPosition& Position() const { return position_; }
  bool StartsWithLF() const { return starts_with_lf_; }
  /// Once the JSON check refused the part, when inspecting: where in the part.
  base::TextPosition::Place FaultPlace() const { return fault_place_; }

 private:
  void run();

  File file_;
  const std::string& path_;
  std::optional<uint64_t> length_;
  Check check_;
  bool inspect_;
  base::json::TextChecker checker_ = base::json::TextChecker::Rest();
  LcovChecker lcov_;
  ContentDigest digest_;
  uint64_t size_ = 0;
  uint64_t digest_value_ = 0;
  bool finished_ = false;
  bool refused_ = false;
  bool starts_with_lf_ = false;
  base::TextPosition position_;
  base::TextPosition::Place fault_place_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

/// Reads a large file in parts: the first, up to `cuts[0]`, here through `file`, while `parts`
/// (started; the one at i from cuts[i]) read the others. Joins them from the first on; from the
/// first one that does not join, this thread reads on past its cut itself. The answer, the size
/// and the place of a fault are those of one thread reading the whole file; CheckedFile::Road
/// tells how they were reached. Fails with a read error of what this thread read.
base::Result<CheckedFile> ReadInParts(std::FILE* file, std::vector<std::unique_ptr<Part>>& parts,
                                      const std::string& path, const std::vector<uint64_t>& cuts,
                                      Check check, bool inspect);

}  // namespace tfd::commands
