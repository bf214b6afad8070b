// SPDX-License-Identifier: Apache-2.0
// A fast streaming check that input is exactly one JSON text, with memory that does not grow with
// the input.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace base::json {

/// Which numbers count as JSON.
enum class NumberRange {
  kAny,           // any number the grammar allows (1e400 too), as IsSingleJSONText answers
  kFiniteDouble,  // only numbers that do not overflow a double (1e400 is refused, 1e-400 reads
                  // as 0), as Parse answers
};

/// Tells whether the bytes fed, taken together, are exactly one JSON text with only white space
/// (blank, tab, line feed, carriage return) around it, answering as the JSON reader does:
/// strings may hold any bytes from 0x20 up, invalid UTF-8 included, but no raw control
/// characters (a NUL byte is never the end of the input); \u escapes may be unpaired
/// surrogates; numbers follow the JSON grammar; nesting deeper than kMaxDepth is refused. An
/// empty input and a leading byte-order mark are not JSON. Memory stays fixed however long or
/// deep the input is; simple input is read at well over 500 MB/s.
///
///   TextChecker checker;
///   checker.Feed(part1);
///   checker.Feed(part2);
///   bool ok = checker.Finish();
class TextChecker {
 public:
  explicit TextChecker(NumberRange range = NumberRange::kAny) : range_(range) {}
  /// Reads the next bytes. Returns false as soon as the input can no longer be one JSON text
  /// (further input is then ignored and Finish answers false).
  bool Feed(std::string_view bytes);
  /// Ends the input: true when everything fed is exactly one JSON text.
  bool Finish();
  /// Once Feed or Finish answered false: the byte offset in everything fed where the input
  /// stopped being one JSON text (the size of the input when it ended too early), and in a few
  /// words why.
  uint64_t FaultOffset() const { return fault_offset_; }
  std::string FaultReason() const;
  /// The whole check over one buffer.
  static bool Check(std::string_view text, NumberRange range = NumberRange::kAny);

  /// A checker for the second part of an input cut right after a ",", which reads that part
  /// while another checker reads the first: it does not know yet whether the "," separates
  /// members or elements, nor what encloses them, and learns that from the bytes themselves.
  static TextChecker Rest(NumberRange range = NumberRange::kAny);
  /// The checker that read this checker's input and then `rest`'s (made by Rest, read to its end
  /// without a fault), in the state one checker reading both would be in; or nothing when this
  /// checker is not right after a "," between two members or elements (the cut fell inside a
  /// string, say), or the two alone cannot settle it (`rest` closes what this one opened
  /// otherwise, or nests too deep on top of it), so that this checker must read `rest`'s bytes
  /// itself. The one join of a cut input: joined part by part, from the first on, the last
  /// joined checker's Finish is the answer for the whole input.
  std::optional<TextChecker> Joined(const TextChecker& rest) const;
  /// When `rest` (made by Rest) refused the second part: the offset in that part where the whole
  /// input stops being one JSON text, which is where `rest` stopped when it had closed nothing
  /// opened before the cut and took the enclosing container for what it is (the common case: a
  /// fault inside the second part's own values); nothing when only this checker reading the part
  /// on can tell.
  std::optional<uint64_t> RestFault(const TextChecker& rest) const;
  /// The whole check over one buffer cut at `cuts` (ascending offsets), each part read by a
  /// checker of its own as threads make it, joined part by part or read on from where they do
  /// not join.
  static bool CheckInParts(std::string_view text, const std::vector<size_t>& cuts,
                           NumberRange range = NumberRange::kAny);

 private:
  enum class State : uint8_t {
    kValue,         // a value must follow
    kArrayFirst,    // after "[": a value or "]"
    kObjectFirst,   // after "{": a name or "}"
    kName,          // after "," inside an object: a name
    kColon,         // after a member name
    kAfterValue,    // inside a container after a value: "," or the closing bracket
    kDone,          // the top-level value is complete
    kString,        // inside a string
    kEscape,        // after a backslash inside a string
    kUnicode,       // inside the four hex digits of \u
    kMinus,         // after the sign of a number
    kZero,          // after a leading zero
    kInt,           // in the integer digits
    kPoint,         // after the decimal point
    kFraction,      // in the fraction digits
    kExponent,      // after "e" or "E"
    kExponentSign,  // after the sign of the exponent
    kExponentDigits,
    kLiteral,  // inside true, false or null
    kFailed,
    // Only in the second part of a cut input, in a container opened before the cut:
    kNameOrValue,  // after "," where the container's kind is still unknown
    kClosedBelow,  // after closing a container opened before the cut
  };

  enum class Fault : uint8_t {
    kNone,
    kUnexpected,   // a byte no JSON text has there
    kControl,      // a raw control character in a string
    kEndOfText,    // the input ended inside the text
    kSecondText,   // something after the complete text
    kTooDeep,      // nesting beyond kMaxDepth
    kEscape,       // a backslash not followed by an escape
    kNumberRange,  // a number the range refuses
  };

  bool feedPiece(std::string_view bytes);
  void fail() { state_ = State::kFailed; }
  const char* failAt(const char* p, Fault fault = Fault::kUnexpected) {
    fail();
    fault_ = fault;
    fault_at_ = p;
    return p;
  }
  bool failedAt(const char* p, Fault fault = Fault::kUnexpected) {
    failAt(p, fault);
    return false;
  }
  void valueDone() { state_ = depth_ == 0 && !rest_ ? State::kDone : State::kAfterValue; }
  bool openContainer(bool is_object);
  bool closeContainer(bool is_object);
  bool topIsObject() const;
  bool afterSeparator() const;
  bool closeBelow(bool is_object);
  void learnLevel(bool is_object);
  void startNumber();
  void addDigits(const char* from, const char* to, bool integer_part);
  bool numberFits() const;
  const char* stepNumber(const char* p, const char* end);
  const char* endNumber(const char* p);
  bool suspend(State state) {
    state_ = state;
    return true;
  }

  using Bits = std::array<uint64_t, (kMaxDepth + 2 + 63) / 64>;
  static bool bit(const Bits& bits, int at) {
    const auto index = static_cast<unsigned>(at);
    return ((bits[index / 64] >> (index % 64)) & 1U) != 0;
  }
  static void setBit(Bits& bits, int at, bool value);

  NumberRange range_;
  State state_ = State::kValue;
  Fault fault_ = Fault::kNone;
  const char* fault_at_ = nullptr;  // in the piece being read
  unsigned char fault_byte_ = 0;
  uint64_t fed_ = 0;  // bytes of the pieces before the current one
  uint64_t fault_offset_ = 0;
  // What the string being read is. A name or value came after a "," in a container of unknown
  // kind: it is read as a name, and if no ":" follows, it was a value in an array.
  enum class StringRole : uint8_t { kValue, kName, kNameOrValue };
  StringRole string_role_ = StringRole::kValue;
  int hex_left_ = 0;
  const char* literal_ = nullptr;  // the rest of the literal still expected
  int depth_ = 0;
  // One bit per open container, at its depth: 1 = object. Bit 0 is the kind of the container
  // opened before the cut that the second part of a cut input is in.
  Bits kinds_{};
  int deepest_ = 0;  // the deepest depth_ since the last container opened before the cut closed

  // The second part of a cut input: the containers opened before the cut that it closed.
  bool rest_ = false;
  int below_ = 0;             // how many it closed
  bool level_known_ = false;  // whether bit 0 of kinds_ is known yet
  Bits below_kinds_{};        // the kind of each, the innermost at 1
  int highest_ = 0;           // the highest depth_ - below_ before the last of them closed

  // Enough of the current number to tell whether it overflows a double.
  static constexpr int kKeptDigits = 400;
  uint64_t integer_digits_ = 0;   // digits before the point
  uint64_t leading_zeros_ = 0;    // digits before the first non-zero one
  int kept_ = 0;                  // significant digits kept in digits_
  bool dropped_nonzero_ = false;  // a non-zero significant digit beyond those kept
  bool exponent_negative_ = false;
  int64_t exponent_ = 0;  // saturates far beyond any double
  std::array<char, kKeptDigits> digits_{};
};

/// Checks a file in 64 KiB pieces. Returns the answer, or the error text of a read failure.
Result<bool> CheckFile(const std::filesystem::path& path, NumberRange range = NumberRange::kAny);

}  // namespace base::json
