// SPDX-License-Identifier: Apache-2.0
// What a JUnit report holds, as its test cases tell it.
#pragma once

#include <cstdint>

namespace tfd {

/// The test cases of a JUnit report, each in the first category that applies: errors (an
/// `error` or `rerunError` child), failed (`failure` or `rerunFailure`), skipped (`skipped`),
/// flaky (`flakyFailure` or `flakyError` only), else passed. A case whose own `status` is
/// `notrun` (GoogleTest's disabled tests, which have no child to say so) is skipped.
struct TestCounts {
  uint64_t Total = 0;
  uint64_t Failed = 0;
  uint64_t Errors = 0;
  uint64_t Skipped = 0;
  uint64_t Flaky = 0;
};

}  // namespace tfd
