// SPDX-License-Identifier: Apache-2.0
// The byte-by-byte grammar behind the syntax-error texts.
#include "base/json_syntax.h"

#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"

namespace base::json {
namespace {

// Runs a state machine over the text one byte at a time and words the first refusal. Check feeds
// bytes to Step, which acts on state_; when a value ends, EndValue looks at the innermost open
// container on stack_ to decide what may follow. Handlers return false once Fail has set error_,
// and that stops the run. With first_only_, done_ ends it after the first value and the rest is
// not looked at. State is not reset between runs, so a checker serves one text.
class SyntaxChecker {
 public:
  SyntaxChecker(std::string_view text, bool first_only) : text_(text), first_only_(first_only) {}

  // The error text, or an empty text when the input is valid.
  std::string Check() {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t n = text_.size();
    for (pos_ = 0; pos_ < n; ++pos_) {
      if (state_ == State::kInString) {
        // Skip the bytes that cannot end or break a string.
        while (pos_ < n && p[pos_] >= 0x20 && p[pos_] != '"' && p[pos_] != '\\') ++pos_;
        // The text ended inside a string; the state stays kInString and the code after the loop
        // reports the early end.
        if (pos_ >= n) break;
      }
      const unsigned char c = p[pos_];
      if (!Step(c)) return error_;
      if (done_) return "";
    }
    // At the end a number may still be open: a blank completes it.
    if (!Step(' ')) return error_;
    // The blank turns "12" into a finished value, whereas "[1" still has an open container and is
    // reported as an unexpected end. A lone "-" has already failed on the blank itself.
    if (done_ || state_ == State::kEndTop) return "";
    return "unexpected end of JSON input";
  }

 private:
  // What the bytes so far allow next. k0 is apart from k1 because no digit may follow a leading
  // zero: in [01] the 1 is refused "after array element". The OrEmpty states allow an immediate
  // closing bracket.
  enum class State {
    kBeginValue,
    kBeginValueOrEmpty,
    kBeginString,
    kBeginStringOrEmpty,
    kEndValue,
    kEndTop,
    kInString,
    kInStringEsc,
    kInStringEscU,
    kNeg,
    k0,
    k1,
    kDot,
    kDot0,
    kE,
    kESign,
    kE0,
    kLiteral,
  };
  // What the innermost container is reading. An object's entry flips between key and value in
  // place, so the stack size is the nesting depth.
  enum class Container : char { kObjectKey, kObjectValue, kArray };

  static bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
  static bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // Returns false so that a handler can fail and return in one statement.
  bool Fail(unsigned char c, std::string_view context) {
    error_ = "invalid character ";
    error_ += QuoteByte(c);
    error_ += ' ';
    error_ += context;
    return false;
  }

  // A number's part that must start with a digit: one moves on to `next`, anything else fails
  // with `context`.
  bool ExpectDigit(unsigned char c, State next, std::string_view context) {
    if (!isDigit(c)) return Fail(c, context);
    state_ = next;
    return true;
  }

  // After a number's digits: an exponent may follow; anything else ends the number.
  bool ExponentOrEnd(unsigned char c) {
    // The byte that ends a number belongs to what follows, so it is passed on: in [1,2] the comma
    // both closes the 1 and asks for another element.
    if (c != 'e' && c != 'E') return EndValue(c);
    state_ = State::kE;
    return true;
  }

  bool Push(unsigned char c, Container container) {
    stack_.push_back(container);
    // Tested after the push, so exactly kMaxDepth levels are accepted, the same limit as in
    // Builder::Open.
    if (stack_.size() > static_cast<size_t>(kMaxDepth)) return Fail(c, "exceeded max depth");
    return true;
  }

  bool BeginValue(unsigned char c) {
    // The state is left alone, so any amount of white space may precede a value.
    if (isSpace(c)) return true;
    switch (c) {
      case '{':
        state_ = State::kBeginStringOrEmpty;
        return Push(c, Container::kObjectKey);
      case '[':
        state_ = State::kBeginValueOrEmpty;
        return Push(c, Container::kArray);
      case '"':
        state_ = State::kInString;
        return true;
      case '-':
        state_ = State::kNeg;
        return true;
      case '0':
        state_ = State::k0;
        return true;
      case 't':
        return BeginLiteral("true");
      case 'f':
        return BeginLiteral("false");
      case 'n':
        return BeginLiteral("null");
      default:
        if (c >= '1' && c <= '9') {
          state_ = State::k1;
          return true;
        }
        return Fail(c, "looking for beginning of value");
    }
  }

  bool BeginLiteral(std::string_view word) {
    literal_ = word;
    // The first letter was matched by the caller, so comparison starts at the second.
    literal_pos_ = 1;
    state_ = State::kLiteral;
    return true;
  }

  // Receives the byte after a value or key, except that strings and literals completed at top
  // level pass a blank instead.
  bool EndValue(unsigned char c) {
    if (stack_.empty()) {
      // The byte is not examined here, so whatever follows the first value is accepted.
      if (first_only_) {
        done_ = true;
        return true;
      }
      state_ = State::kEndTop;
      return EndTop(c);
    }
    if (isSpace(c)) {
      // Needed because number states come here directly: in [1 2] the blank leaves the number, and
      // the 2 is refused rather than read as another digit.
      state_ = State::kEndValue;
      return true;
    }
    switch (stack_.back()) {
      case Container::kObjectKey:
        if (c == ':') {
          stack_.back() = Container::kObjectValue;
          state_ = State::kBeginValue;
          return true;
        }
        return Fail(c, "after object key");
      case Container::kObjectValue:
        if (c == ',') {
          stack_.back() = Container::kObjectKey;
          // Not kBeginStringOrEmpty, so {"a":1,} is refused at the brace.
          state_ = State::kBeginString;
          return true;
        }
        if (c == '}') return Pop();
        return Fail(c, "after object key:value pair");
      case Container::kArray:
        if (c == ',') {
          // Likewise [1,] is refused at the bracket, since a value must follow the comma.
          state_ = State::kBeginValue;
          return true;
        }
        if (c == ']') return Pop();
        return Fail(c, "after array element");
    }
    return true;
  }

  bool Pop() {
    stack_.pop_back();
    state_ = State::kEndValue;
    // Closing the outermost container completes the value at once, without waiting for another
    // byte.
    if (stack_.empty()) {
      if (first_only_) {
        done_ = true;
      } else {
        state_ = State::kEndTop;
      }
    }
    return true;
  }

  bool EndTop(unsigned char c) {
    if (!isSpace(c)) return Fail(c, "after top-level value");
    return true;
  }

  bool Step(unsigned char c) {
    switch (state_) {
      case State::kBeginValue:
        return BeginValue(c);
      case State::kBeginValueOrEmpty:
        if (isSpace(c)) return true;
        if (c == ']') return Pop();
        return BeginValue(c);
      case State::kBeginStringOrEmpty:
        if (isSpace(c)) return true;
        if (c == '}') return Pop();
        [[fallthrough]];
      case State::kBeginString:
        if (isSpace(c)) return true;
        if (c == '"') {
          state_ = State::kInString;
          return true;
        }
        return Fail(c, "looking for beginning of object key string");
      case State::kEndValue:
        return EndValue(c);
      case State::kEndTop:
        return EndTop(c);
      case State::kInString:
        if (c == '"') {
          // Keys take this path too; the kObjectKey on the stack then makes EndValue demand a
          // colon.
          state_ = State::kEndValue;
          // A completed top-level string ends the value at once.
          if (stack_.empty()) return EndValue(' ');
          return true;
        }
        if (c == '\\') {
          state_ = State::kInStringEsc;
          return true;
        }
        if (c < 0x20) return Fail(c, "in string literal");
        return true;
      case State::kInStringEsc:
        // strchr also matches the terminating NUL of its list, hence the extra test for 0.
        if (std::strchr("bfnrt\\/\"", c) != nullptr && c != 0) {
          state_ = State::kInString;
          return true;
        }
        if (c == 'u') {
          hex_left_ = 4;
          state_ = State::kInStringEscU;
          return true;
        }
        return Fail(c, "in string escape code");
      case State::kInStringEscU:
        if (!isHex(c)) return Fail(c, "in \\u hexadecimal character escape");
        // Four hex digits are enough here; whether surrogates pair up is not checked.
        if (--hex_left_ == 0) state_ = State::kInString;
        return true;
      case State::kNeg:
        if (c == '0') {
          state_ = State::k0;
          return true;
        }
        if (c >= '1' && c <= '9') {
          state_ = State::k1;
          return true;
        }
        return Fail(c, "in numeric literal");
      case State::k1:
        if (isDigit(c)) return true;
        [[fallthrough]];
      case State::k0:
        if (c == '.') {
          state_ = State::kDot;
          return true;
        }
        return ExponentOrEnd(c);
      case State::kDot:
        return ExpectDigit(c, State::kDot0, "after decimal point in numeric literal");
      case State::kDot0:
        if (isDigit(c)) return true;
        return ExponentOrEnd(c);
      case State::kE:
        if (c == '+' || c == '-') {
          state_ = State::kESign;
          return true;
        }
        // The sign is optional, so a digit straight after the 'e' is handled as if a sign had come
        // before it.
        [[fallthrough]];
      case State::kESign:
        return ExpectDigit(c, State::kE0, "in exponent of numeric literal");
      case State::kE0:
        if (isDigit(c)) return true;
        return EndValue(c);
      case State::kLiteral:
        // For "nul1" the text reads: invalid character '1' in literal null (expecting 'l').
        if (static_cast<char>(c) != literal_[literal_pos_]) {
          std::string context = "in literal ";
          context += literal_;
          context += " (expecting ";
          context += QuoteByte(static_cast<unsigned char>(literal_[literal_pos_]));
          context += ')';
          return Fail(c, context);
        }
        if (++literal_pos_ == literal_.size()) {
          // A literal ends on its last letter, so in "truex" the x is refused as following the
          // top-level value.
          state_ = State::kEndValue;
          if (stack_.empty()) return EndValue(' ');
        }
        return true;
    }
    return true;
  }

  std::string_view text_;
  bool first_only_;
  size_t pos_ = 0;
  State state_ = State::kBeginValue;
  // Empty means the top level, where a finished value ends the text or, with first_only_, the run.
  std::vector<Container> stack_;
  // Views a string constant passed to BeginLiteral, so it cannot dangle.
  std::string_view literal_;
  size_t literal_pos_ = 0;
  int hex_left_ = 0;
  bool done_ = false;
  std::string error_;
};

}  // namespace

std::string SyntaxError(std::string_view text, bool first_only) {
  return SyntaxChecker(text, first_only).Check();
}

// The two quote characters are handled first because the result stands in single quotes: there '
// needs a backslash and " does not.
std::string QuoteByte(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  // The byte is taken as a code point, not as raw UTF-8, so 0xEF becomes U+00EF and Quote gets
  // well-formed text.
  unicode::AppendUTF8(utf8, c);
  std::string quoted = fmt::Quote(utf8);
  // Swaps the outer quotes that Quote put on for single ones.
  quoted.front() = '\'';
  quoted.back() = '\'';
  return quoted;
}

}  // namespace base::json
