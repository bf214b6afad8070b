// SPDX-License-Identifier: Apache-2.0
// Built with the static release and run by scripts/build-release: the release links the C
// library's and the compiler's static unwinder, rounding-mode functions and number conversions
// instead of the shared ones every other build uses, and a fault in any of them shows only when
// something throws or converts numbers. Exits 0 when every case held.
#include <cfenv>
#include <charconv>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Four groups of cases run in turn from main, each passing its results to expect, which reports a
// broken case on standard error and counts it here. A failed case does not stop the ones after it,
// so one run lists every mismatch it reaches. The exit status comes from this count alone. The
// destructor count below is shared by the throwing cases and is reset before it is measured.
int failures = 0;
int destroyed = 0;

void expect(bool held, const char* what) {
  if (!held) {
    std::fprintf(stderr, "release runtime check failed: %s\n", what);
    ++failures;
  }
}

struct CountsDestruction {
  ~CountsDestruction() { ++destroyed; }
};

// Each call holds one guard, built before the throw, so depth 3 unwinds the frames for 3, 2, 1 and
// 0 and adds four to destroyed. Inlining is disabled to keep these frames real.
[[gnu::noinline]] void throwFromDepth(int depth) {
  CountsDestruction guard;
  if (depth == 0) throw std::runtime_error("deep");
  throwFromDepth(depth - 1);
}

void throwsAcrossFrames() {
  destroyed = 0;
  try {
    throwFromDepth(3);
    expect(false, "an exception through four frames was not thrown");
  } catch (const std::exception& e) {
    expect(std::string(e.what()) == "deep", "an exception through four frames lost its text");
  }
  expect(destroyed == 4, "unwinding skipped destructors");
}

void throwsFromTheRuntime() {
  bool caught = false;
  try {
    std::vector<int> empty;
    (void)empty.at(1);
  } catch (const std::out_of_range&) {
    caught = true;
  }
  expect(caught, "an exception of the C++ runtime was not caught");
  caught = false;
  try {
    (void)std::stoi("x");
  } catch (const std::invalid_argument&) {
    caught = true;
  }
  expect(caught, "a conversion error of the C++ runtime was not caught");
}

void rethrowsAndThrowsInThreads() {
  std::exception_ptr saved;
  try {
    throw std::system_error(std::make_error_code(std::errc::io_error));
  } catch (...) {
    // The exception_ptr keeps the exception alive after this handler ends, so it can be thrown
    // again below.
    saved = std::current_exception();
  }
  bool caught = false;
  try {
    std::rethrow_exception(saved);
  } catch (const std::system_error& e) {
    caught = e.code() == std::errc::io_error;
  }
  expect(caught, "a saved exception was not rethrown");
  bool caught_in_thread = false;
  std::thread worker([&caught_in_thread] {
    // The catch must be inside the thread's function: an exception leaving it would call
    // std::terminate.
    try {
      throwFromDepth(2);
    } catch (const std::runtime_error&) {
      caught_in_thread = true;
    }
  });
  // Joining first makes the worker's write to caught_in_thread visible to the read below.
  worker.join();
  expect(caught_in_thread, "an exception in a second thread was not caught");
}

void convertsNumbersAndKeepsTheRoundingMode() {
  double value = 0;
  const std::string text = "0.1";
  std::from_chars(text.data(), text.data() + text.size(), value);
  expect(value == 0.1, "from_chars of a double");
  char buffer[32];
  std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, 2.5e-7);
  // to_chars writes no terminating null, so the text ends at written.ptr.
  expect(std::string(buffer, written.ptr) == "2.5e-07", "to_chars of a double");
  expect(std::fegetround() == FE_TONEAREST, "the starting rounding mode");
  // Volatile forces the divisions to happen at run time, under the mode then set, instead of being
  // folded into one constant.
  volatile double third = 1.0;
  expect(std::fesetround(FE_DOWNWARD) == 0 && std::fegetround() == FE_DOWNWARD,
         "setting the rounding mode downward");
  const double down = third / 3.0;
  expect(std::fesetround(FE_UPWARD) == 0 && std::fegetround() == FE_UPWARD,
         "setting the rounding mode upward");
  const double up = third / 3.0;
  // One third has no exact double, so rounding down and rounding up must give different
  // neighbours.
  expect(down < up, "the rounding mode does not reach the arithmetic");
  expect(std::fesetround(-1) != 0, "a rounding mode that does not exist was accepted");
  expect(std::fesetround(FE_TONEAREST) == 0 && std::fegetround() == FE_TONEAREST,
         "restoring the rounding mode");
}

}  // namespace

int main() {
  throwsAcrossFrames();
  throwsFromTheRuntime();
  rethrowsAndThrowsInThreads();
  convertsNumbersAndKeepsTheRoundingMode();
  return failures == 0 ? 0 : 1;
}
