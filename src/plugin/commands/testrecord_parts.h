// SPDX-License-Identifier: Apache-2.0
// A large result file read in two parts on two threads: the cut, the second part, the join of
// the two answers and the fallbacks where they cannot be joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/json_check.h"
#include "base/text_position.h"
#include "plugin/commands/lcovcheck.h"
#include "plugin/commands/testrecord_body.h"
#include "plugin/commands/testrecord_file.h"

namespace tfd::commands {

/// The cut in use (see ScopedCutChooser), for a file of `size` bytes read through `file`.
std::optional<uint64_t> ChooseCut(std::FILE* file, uint64_t size, Check check);

/// Reads and digests the second part of a large file on a thread of its own, and checks it when
/// the file is JSON or lcov.
class SecondPart {
 public:
  /// `file` is the part's own, at the part's start; `path` outlives the object. `inspect`: the
  /// places of the part are counted, so that a fault in it can be named.
  SecondPart(File file, const std::string& path, Check check, bool inspect)
      : file_(std::move(file)), path_(path), check_(check), inspect_(inspect) {}
  ~SecondPart();
  SecondPart(const SecondPart&) = delete;
  SecondPart& operator=(const SecondPart&) = delete;

  /// Starts reading the part: false when no thread could be started, and nothing was read.
  bool Start();
  /// Waits for the part's end: true when it was read and checked to the end of the file.
  bool Finished();
  /// Waits for the part's end: true when its check refused it (then Finished() is false).
  bool Refused();
  /// Once the part ended:
  const base::json::TextChecker& Checker() const { return checker_; }
  const LcovChecker& Lcov() const { return lcov_; }
  uint64_t Size() const { return size_; }
  uint64_t Digest() const { return digest_value_; }
  /// Once the JSON check refused the part, when inspecting: where in the part.
  base::TextPosition::Place FaultPlace() const { return fault_place_; }

 private:
  void run();

  File file_;
  const std::string& path_;
  Check check_;
  bool inspect_;
  base::json::TextChecker checker_ = base::json::TextChecker::Rest();
  LcovChecker lcov_;
  ContentDigest digest_;
  uint64_t size_ = 0;
  uint64_t digest_value_ = 0;
  bool finished_ = false;
  bool refused_ = false;
  base::TextPosition position_;
  base::TextPosition::Place fault_place_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

/// Reads a large file in two parts: the first, up to `cut`, here through `file`, while `second`
/// (started) reads the rest. The answer, the size and the place of a fault are those of one
/// thread reading the whole file; CheckedFile::Road tells how they were reached. Fails with a
/// read error of the first part.
base::Result<CheckedFile> ReadInTwoParts(std::FILE* file, SecondPart& second,
                                         const std::string& path, uint64_t cut, Check check,
                                         bool inspect);

}  // namespace tfd::commands
