// Our own small JSON value type, the reader that fills it and the writers with the exact output
// rules.
#include "base/json.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/format.h"
#include "base/unicode.h"

namespace base::json {

// A double holds integers exactly up to 2^53, so 9007199254740993 would become 9007199254740992.
// `exact` keeps the last digit for the readers that need an int64; it has a meaning only while
// `has_exact` is set.
struct NumberData {
  double value = 0;
  int64_t exact = 0;
  bool has_exact = false;
};

// kind() adds one to the variant's index, and teardown and copying take index 3 for an array and 4
// for an object. A new alternative or another order must be carried into those places too.
struct Value::Impl {
  // The alternatives in the order of Kind, null excepted (null has no Impl).
  std::variant<bool, NumberData, std::string, Array, Object> data;
};

namespace {

// ---------------------------------------------------------------------------------------------
// Syntax check with the error texts users know from the host tool. It runs on its own only to
// answer IsSingleJSONText and to explain why the reader refused a text.

class SyntaxChecker {
 public:
  // With `first_only`, the check ends successfully where the first value ends.
  SyntaxChecker(std::string_view text, bool first_only) : text_(text), first_only_(first_only) {}

  // The error text, or an empty text when the input is valid.
  std::string Check() {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t n = text_.size();
    for (pos_ = 0; pos_ < n; ++pos_) {
      if (state_ == State::kInString) {
        // Skip the bytes that cannot end or break a string.
        while (pos_ < n && p[pos_] >= 0x20 && p[pos_] != '"' && p[pos_] != '\\') ++pos_;
        // The text ended inside a string. The blank fed below is then ordinary string content, the
        // state stays kInString, and the result is the "unexpected end" message.
        if (pos_ >= n) break;
      }
      const unsigned char c = p[pos_];
      if (!Step(c)) return error_;
      if (done_) return "";
    }
    // At the end a number may still be open: a blank completes it.
    if (!Step(' ')) return error_;
    // For "1" the blank has just moved the number from k1 to kEndTop. For "[1" it ends the number
    // but the array is still open, so the state is kEndValue and the text counts as cut short.
    // Empty input is still in kBeginValue here.
    if (done_ || state_ == State::kEndTop) return "";
    return "unexpected end of JSON input";
  }

 private:
  // The state says what the next byte may be. A number has no closing character, so its states k0,
  // k1, kDot0 and kE0 are those in which it may end, and the byte that ends it is handed on. k0 is
  // separate from k1 because no digit may follow a leading zero: "01" fails at the "1".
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
  // An object switches between two entries: kObjectKey until the colon, kObjectValue until the
  // comma or the closing brace. The top of the stack thus tells EndValue whether the string just
  // read was a key or a value.
  enum class Container : char { kObjectKey, kObjectValue, kArray };

  static bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
  static bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // Returns false so that a state can leave with "return Fail(...)", which stops Check at this
  // byte.
  bool Fail(unsigned char c, std::string_view context) {
    error_ = "invalid character ";
    error_ += QuoteChar(c);
    error_ += ' ';
    error_ += context;
    return false;
  }

  // The container is pushed before the test, so exactly kMaxDepth open containers are accepted and
  // one more is refused. Builder::Open tests before it pushes and draws the same limit; the two
  // must agree, or the reader would refuse a text that this check accepts.
  bool Push(unsigned char c, Container container) {
    stack_.push_back(container);
    if (stack_.size() > static_cast<size_t>(kMaxDepth)) return Fail(c, "exceeded max depth");
    return true;
  }

  bool BeginValue(unsigned char c) {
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

  // The position starts at 1 because the first letter has chosen the word. The view stays valid as
  // the words passed in are string literals.
  bool BeginLiteral(std::string_view word) {
    literal_ = word;
    literal_pos_ = 1;
    state_ = State::kLiteral;
    return true;
  }

  // Takes the byte after a value, not its last one. In "[1,2]" the comma reaches this method from
  // state k1, ends the number and leads to kBeginValue. With `first_only_` and nothing open the
  // byte is not even looked at, so "1x" is accepted as the value 1.
  bool EndValue(unsigned char c) {
    if (stack_.empty()) {
      if (first_only_) {
        done_ = true;
        return true;
      }
      state_ = State::kEndTop;
      return EndTop(c);
    }
    if (isSpace(c)) {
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
          state_ = State::kBeginString;
          return true;
        }
        if (c == '}') return Pop();
        return Fail(c, "after object key:value pair");
      case Container::kArray:
        // A comma leads to kBeginValue and not to kBeginValueOrEmpty, so "[1,]" fails at the
        // bracket while "[]" passes.
        if (c == ',') {
          state_ = State::kBeginValue;
          return true;
        }
        if (c == ']') return Pop();
        return Fail(c, "after array element");
    }
    return true;
  }

  // A closed container is itself a finished value of its parent, hence kEndValue. If the parent is
  // an object, its entry already reads kObjectValue, since the colon changed it before this value
  // began.
  bool Pop() {
    stack_.pop_back();
    state_ = State::kEndValue;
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

  // Moves the machine on by one byte; false means that error_ is set. Blanks are accepted between
  // tokens without a change of state, except where one ends a number.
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
          state_ = State::kEndValue;
          // A completed top-level string ends the value at once.
          if (stack_.empty()) return EndValue(' ');
          return true;
        }
        if (c == '\\') {
          state_ = State::kInStringEsc;
          return true;
        }
        // Bytes from 0x80 on pass without a look at their UTF-8 form: broken UTF-8 is repaired
        // elsewhere and is no syntax error.
        if (c < 0x20) return Fail(c, "in string literal");
        return true;
      case State::kInStringEsc:
        // strchr also finds the terminating NUL of its list, so a NUL byte has to be excluded by
        // hand.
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
      // After a non-digit, k1 and k0 accept the same bytes (dot, exponent or the end), hence the
      // shared code below.
      case State::k1:
        if (isDigit(c)) return true;
        [[fallthrough]];
      case State::k0:
        if (c == '.') {
          state_ = State::kDot;
          return true;
        }
        if (c == 'e' || c == 'E') {
          state_ = State::kE;
          return true;
        }
        return EndValue(c);
      case State::kDot:
        if (isDigit(c)) {
          state_ = State::kDot0;
          return true;
        }
        return Fail(c, "after decimal point in numeric literal");
      case State::kDot0:
        if (isDigit(c)) return true;
        if (c == 'e' || c == 'E') {
          state_ = State::kE;
          return true;
        }
        return EndValue(c);
      // The sign is optional but a digit is not: "1e5" and "1e+5" pass, while "1e" and "1e+-5"
      // fail.
      case State::kE:
        if (c == '+' || c == '-') {
          state_ = State::kESign;
          return true;
        }
        [[fallthrough]];
      case State::kESign:
        if (isDigit(c)) {
          state_ = State::kE0;
          return true;
        }
        return Fail(c, "in exponent of numeric literal");
      case State::kE0:
        if (isDigit(c)) return true;
        return EndValue(c);
      // For "nulx" the text is: invalid character 'x' in literal null (expecting 'l').
      case State::kLiteral:
        if (static_cast<char>(c) != literal_[literal_pos_]) {
          std::string context = "in literal ";
          context += literal_;
          context += " (expecting ";
          context += QuoteChar(static_cast<unsigned char>(literal_[literal_pos_]));
          context += ')';
          return Fail(c, context);
        }
        if (++literal_pos_ == literal_.size()) {
          state_ = State::kEndValue;
          // A top-level word is complete at its last letter. In "truex" the "x" is therefore
          // reported as following the top-level value, not as part of the literal.
          if (stack_.empty()) return EndValue(' ');
        }
        return true;
    }
    return true;
  }

 public:
  // A byte as the error texts show it: the byte read as a character (0xEF shows as 'ï'), quoted
  // with single quotes.
  static std::string QuoteChar(unsigned char c) {
    // The two quote marks are handled here because their escaping depends on the quotes around
    // them: within single quotes the single one needs a backslash and the double one does not.
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string utf8;
    unicode::AppendUTF8(utf8, c);
    std::string quoted = fmt::Quote(utf8);
    quoted.front() = '\'';
    quoted.back() = '\'';
    return quoted;
  }

 private:
  std::string_view text_;
  bool first_only_;
  size_t pos_ = 0;
  State state_ = State::kBeginValue;
  std::vector<Container> stack_;
  std::string_view literal_;
  size_t literal_pos_ = 0;
  int hex_left_ = 0;
  bool done_ = false;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Input preparation. Inside strings, bytes that are not UTF-8 and unpaired surrogate escapes
// stand for U+FFFD; the library refuses both, so a copy with the replacements made is read
// instead (input that needs none, nearly all, is read in place). Long strings are decoded here
// and handed to the builder directly, the copy holding "" in their place: the library handles
// text one character at a time, far too slowly for strings of many megabytes.

// Bodies at least this long are decoded here.
constexpr size_t kLiftLength = 4096;

// Bytes inside a string that need no attention: printable ASCII except '"' and '\'.
constexpr auto kPlainInString = [] {
  // The table is built at compile time. Bytes from 0x80 on stay false because they need a UTF-8
  // check; 0x7F counts as plain.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `i`, or -1.
int32_t escapeUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int h = hexValue(text[i + k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isHighSurrogate(int32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Makes one pass over the text. out_ holds the prepared form of the bytes before copied_, and the
// rest is still to be taken from text_. The result may point into out_ and the text is borrowed,
// so both the Preparer and the caller's text must live until reading is done.
class Preparer {
 public:
  explicit Preparer(std::string_view text) : text_(text) {}

  // The text to read: `text` itself, or the prepared copy.
  std::string_view Run() {
    const size_t n = text_.size();
    size_t i = 0;
    while (i < n) {
      // Outside strings nothing changes; find the next string.
      const void* quote = std::memchr(text_.data() + i, '"', n - i);
      // String returns the position after a closing quote, so a quote found here opens a string.
      // Each one, key or value, takes the next number; Builder counts the same way, and that is
      // how a decoded string finds its place.
      if (quote == nullptr) break;
      const size_t body = static_cast<size_t>(static_cast<const char*>(quote) - text_.data()) + 1;
      i = String(body, strings_++);
    }
    // Without a replacement the caller's own bytes are returned and nothing has been copied.
    if (!copied_any_) return text_;
    out_.append(text_.data() + copied_, n - copied_);
    return out_;
  }

  // Strings decoded here, by their position among all strings and keys of the text.
  std::vector<std::pair<size_t, std::string>>& lifted() { return lifted_; }

 private:
  struct Body {
    size_t end = 0;  // the closing quote, or the end of the text
    bool closed = false;
    bool plain = true;  // only plain bytes: nothing to repair or decode
    bool valid = true;  // no control character, no malformed escape
  };

  // Handles the string whose body starts at `start`; returns the position after it.
  size_t String(size_t start, size_t ordinal) {
    const Body body = Measure(start);
    // A long string that is open or malformed is not taken out: the library must still see the bad
    // text to refuse it. The length counts the bytes as written, escapes included. Replacing the
    // body by nothing leaves its two quotes, which keeps the syntax and the count of strings
    // intact.
    if (body.closed && body.valid && body.end - start >= kLiftLength) {
      lifted_.emplace_back(ordinal, Decode(start, body.end));
      Replace(start, body.end - start, "");
    } else if (!body.plain) {
      Repair(start, body.end);
    }
    return body.closed ? body.end + 1 : body.end;
  }

  Body Measure(size_t i) const {
    Body body;
    const size_t n = text_.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const bool* plain = kPlainInString.data();
    while (true) {
      while (i < n && plain[p[i]]) ++i;
      if (i >= n) {
        body.end = n;
        return body;
      }
      const unsigned char c = p[i];
      if (c == '"') {
        body.end = i;
        body.closed = true;
        return body;
      }
      body.plain = false;
      if (c < 0x20) body.valid = false;
      if (c != '\\') {
        ++i;
        continue;
      }
      const char e = i + 1 < n ? text_[i + 1] : '\0';
      if (e == 'u') {
        if (escapeUnit(text_, i) < 0) body.valid = false;
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
        body.valid = false;
      }
      // When the backslash is the last byte, i becomes n + 1. The >= test above catches that and
      // sets the end to n.
      i += 2;
    }
  }

  // Makes the in-place replacements in the body [i, end).
  void Repair(size_t i, size_t end) {
    // Positions refer to text_, not to the copy, so a replacement of another length does not
    // disturb them. The bytes 61 FF 62 become 61 EF BF BD 62: one U+FFFD for each byte that does
    // not decode, with reading resumed at the next one.
    while (i < end) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '\\') {
        i = RepairEscape(i);
        continue;
      }
      if (c < 0x80) {
        ++i;
        continue;
      }
      char32_t rune = 0;
      const size_t len = unicode::DecodeUTF8(text_, i, &rune);
      if (len == 0) {
        Replace(i, 1, "\xEF\xBF\xBD");
        ++i;
        continue;
      }
      i += len;
    }
  }

  size_t RepairEscape(size_t i) {
    const int32_t unit = escapeUnit(text_, i);
    if (unit < 0xD800 || unit > 0xDFFF) return i + 2;  // not a surrogate: the library checks it
    if (isHighSurrogate(unit) && isLowSurrogate(escapeUnit(text_, i + 6))) return i + 12;
    Replace(i, 6, "\\ufffd");
    return i + 6;
  }

  // The text of the valid body [i, end).
  std::string Decode(size_t i, size_t end) const {
    // Needs a body that Measure found closed and valid: it reads the byte after a backslash and
    // looks it up without further tests. The reserved size is an estimate, since escapes shrink
    // the text while a broken byte grows from one byte to three.
    std::string s;
    s.reserve(end - i);
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const bool* plain = kPlainInString.data();
    while (i < end) {
      const size_t run = i;
      while (i < end && plain[p[i]]) ++i;
      s.append(text_.data() + run, i - run);
      if (i >= end) break;
      if (p[i] != '\\') {
        char32_t rune = 0;
        const size_t len = unicode::DecodeUTF8(text_, i, &rune);
        if (len == 0) {
          unicode::AppendUTF8(s, unicode::kReplacement);
          ++i;
        } else {
          s.append(text_.data() + i, len);
          i += len;
        }
        continue;
      }
      const char e = text_[i + 1];
      if (e != 'u') {
        // The two lists belong together by position: "n" is at index 5 in the first, and index 5
        // of the second is the line feed.
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        s.push_back(kTo[kFrom.find(e)]);
        i += 2;
        continue;
      }
      const int32_t unit = escapeUnit(text_, i);
      if (isHighSurrogate(unit)) {
        const int32_t low = escapeUnit(text_, i + 6);
        // For 0xD83D and 0xDE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If no low
        // half follows, the high one is handled alone below, and the next escape is read afresh.
        if (isLowSurrogate(low)) {
          unicode::AppendUTF8(s, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                     (static_cast<char32_t>(low) - 0xDC00));
          i += 12;
          continue;
        }
      }
      unicode::AppendUTF8(s, static_cast<char32_t>(unit));  // a lone surrogate gives U+FFFD
      i += 6;
    }
    return s;
  }

  // Calls must come in rising order without overlap, since `at - copied_` is unsigned and would
  // wrap. Each call copies the untouched stretch up to `at`, adds the replacement and skips the
  // replaced bytes. The first call is also what decides that a copy is made.
  void Replace(size_t at, size_t length, std::string_view with) {
    if (!copied_any_) {
      copied_any_ = true;
      out_.reserve(text_.size() + 16);
    }
    out_.append(text_.data() + copied_, at - copied_);
    out_.append(with);
    copied_ = at + length;
  }

  std::string_view text_;
  std::string out_;
  size_t copied_ = 0;
  bool copied_any_ = false;
  size_t strings_ = 0;
  std::vector<std::pair<size_t, std::string>> lifted_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The builder: the library's event handler that fills a Value with an explicit stack, and the
// non-recursive helpers that need to see inside Value.

class Builder {
 public:
  // In members mode a top-level object goes into members_, which keeps the order of the text and
  // repeated keys. An Object holds one value per name, so both would be lost there; nested objects
  // are ordinary Values in either mode.
  explicit Builder(bool members_mode) : members_mode_(members_mode) {}

  // Strings decoded before reading, by their position among all strings and keys.
  void set_lifted(std::vector<std::pair<size_t, std::string>>* lifted) { lifted_ = lifted; }

  // Event handler interface of the library.
  bool null() { return Add(Value()); }
  // The handlers return true to go on; false makes the library stop.
  bool boolean(bool b) { return Add(Value(b)); }
  bool number_integer(int64_t n) {
    // Only negative literals arrive here, so zero was written "-0".
    if (n == 0) return Add(MakeNumber(-0.0, 0, true));
    return Add(MakeNumber(static_cast<double>(n), n, true));
  }
  bool number_unsigned(uint64_t n) {
    // 9223372036854775807 is the largest literal kept exactly. One more still fits uint64_t but
    // not int64_t, so just its double is stored.
    const bool exact = n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return Add(MakeNumber(static_cast<double>(n), exact ? static_cast<int64_t>(n) : 0, exact));
  }
  // A literal with a fraction or an exponent comes here and is not marked exact, so 1.0 equals 1
  // as a number but gives no exact integer.
  bool number_float(double n, const std::string& /*literal*/) {
    return Add(MakeNumber(n, 0, false));
  }
  bool string(std::string& s) { return Add(Value(TakeString(s))); }
  bool binary(nlohmann::json::binary_t& /*unused*/) { return false; }
  bool start_object(size_t /*unknown*/) { return Open(Value(Object())); }
  // The name waits in key_ for its value. If that is a container, Open adds it to the parent at
  // once and so uses the name up before the container's own keys overwrite it.
  bool key(std::string& k) {
    key_ = TakeString(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t /*unknown*/) { return Open(Value(Array())); }
  bool end_array() { return Close(); }
  bool parse_error(size_t /*position*/, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      // The only refusal that is not a syntax error: a number beyond the range of a double.
      error_ = ex.id == 406
                   ? "json: cannot unmarshal number " + token + " into Go value of type float64"
                   : ex.what();
    }
    return false;
  }

  Value& root() { return root_; }
  bool root_is_members() const { return root_is_members_; }
  Members& members() { return members_; }
  const std::string& error() const { return error_; }

  static Value MakeNumber(double value, int64_t exact, bool has_exact) {
    Value v;
    v.impl_ = std::make_unique<Value::Impl>(Value::Impl{NumberData{value, exact, has_exact}});
    return v;
  }
  static const NumberData& Number(const Value& v) { return std::get<NumberData>(v.impl_->data); }

  // Tears down nested containers from an explicit stack, so the nesting never reaches the
  // call stack.
  static void Destroy(std::unique_ptr<Value::Impl> impl) {
    // Child containers are moved out to `pending` before their parent dies, so the parent is left
    // with scalars and empty Values, whose destructors go no deeper. For "[[[1]]]" the list holds
    // one entry at a time, however deep the nesting.
    std::vector<std::unique_ptr<Value::Impl>> pending;
    pending.push_back(std::move(impl));
    while (!pending.empty()) {
      std::unique_ptr<Value::Impl> current = std::move(pending.back());
      pending.pop_back();
      auto detach = [&pending](Value& child) {
        if (child.impl_ && child.impl_->data.index() >= 3)
          pending.push_back(std::move(child.impl_));
      };
      if (auto* a = std::get_if<Array>(&current->data)) {
        for (Value& child : *a) detach(child);
      } else if (auto* o = std::get_if<Object>(&current->data)) {
        for (auto& member : *o) detach(member.second);
      }
    }
  }

  // A copy of `source` built from an explicit stack.
  static std::unique_ptr<Value::Impl> Clone(const Value::Impl& source) {
    struct Job {
      const Value::Impl* from;
      Value::Impl* to;
    };
    std::vector<Job> jobs;
    // Makes one node without its children. Containers start empty and leave a job to be filled
    // later; the job may keep a bare pointer because the Impl lives on the heap and stays put when
    // its owner moves.
    auto shallow = [&jobs](const Value::Impl& from) {
      std::unique_ptr<Value::Impl> to;
      switch (from.data.index()) {
        case 3:
          to = std::make_unique<Value::Impl>(Value::Impl{Array()});
          jobs.push_back({&from, to.get()});
          break;
        case 4:
          to = std::make_unique<Value::Impl>(Value::Impl{Object()});
          jobs.push_back({&from, to.get()});
          break;
        // Bool, number and string are copied whole. A container must not come this way: copying it
        // would copy its child Values, each through Clone again, and nesting would be back on the
        // call stack.
        default:
          to = std::make_unique<Value::Impl>(from);
      }
      return to;
    };
    std::unique_ptr<Value::Impl> root = shallow(source);
    while (!jobs.empty()) {
      const Job job = jobs.back();
      jobs.pop_back();
      if (const auto* a = std::get_if<Array>(&job.from->data)) {
        Array& to = std::get<Array>(job.to->data);
        // The elements exist before they are filled, so the result keeps the source's order
        // whatever the order of the jobs. A null child has no Impl, and its new Value is null
        // already.
        to.resize(a->size());
        for (size_t i = 0; i < a->size(); ++i) {
          if ((*a)[i].impl_) to[i].impl_ = shallow(*(*a)[i].impl_);
        }
      } else {
        const Object& from = std::get<Object>(job.from->data);
        Object& to = std::get<Object>(job.to->data);
        for (const auto& [name, child] : from) {
          auto it = to.emplace_hint(to.end(), name, Value());
          if (child.impl_) it->second.impl_ = shallow(*child.impl_);
        }
      }
    }
    return root;
  }

  // Compares pairs from an explicit list and stops at the first difference. Numbers compare as
  // doubles: 1 equals 1.0, -0 equals 0, and 9007199254740993 equals 9007199254740992 although
  // their exact integers differ.
  static bool Equal(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
      auto [x, y] = pending.back();
      pending.pop_back();
      if (x->kind() != y->kind()) return false;
      switch (x->kind()) {
        case Kind::kNull:
          break;
        case Kind::kBool:
          if (x->as_bool() != y->as_bool()) return false;
          break;
        case Kind::kNumber:
          if (x->as_number() != y->as_number()) return false;
          break;
        case Kind::kString:
          if (x->as_string() != y->as_string()) return false;
          break;
        case Kind::kArray: {
          const Array& xa = x->as_array();
          const Array& ya = y->as_array();
          if (xa.size() != ya.size()) return false;
          for (size_t i = 0; i < xa.size(); ++i) pending.emplace_back(&xa[i], &ya[i]);
          break;
        }
        case Kind::kObject: {
          const Object& xo = x->as_object();
          const Object& yo = y->as_object();
          // Equal sizes let one end test serve both iterators. Walking side by side relies on
          // equal objects listing their names in the same order.
          if (xo.size() != yo.size()) return false;
          for (auto xi = xo.begin(), yi = yo.begin(); xi != xo.end(); ++xi, ++yi) {
            if (xi->first != yi->first) return false;
            pending.emplace_back(&xi->second, &yi->second);
          }
          break;
        }
      }
    }
    return true;
  }

 private:
  struct Frame {
    Value::Impl* impl;  // nullptr for the top-level object read as members
  };

  // Must run once for each string and key, or the count drifts from the Preparer's and a decoded
  // text lands in the wrong place. The decoded strings come in rising position, so one index is
  // enough. The text is moved out, which uses up the list.
  std::string TakeString(std::string& s) {
    const size_t ordinal = strings_++;
    if (lifted_ != nullptr && next_lifted_ < lifted_->size() &&
        (*lifted_)[next_lifted_].first == ordinal) {
      return std::move((*lifted_)[next_lifted_++].second);
    }
    return std::move(s);
  }

  bool Add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    // A null pointer marks the top-level object read as members, so it must be tested before the
    // data is touched. There a repeated key is appended; in an Object the later value replaces the
    // earlier one.
    Value::Impl* top = stack_.back().impl;
    if (top == nullptr) {
      members_.emplace_back(std::move(key_), std::move(v));
    } else if (auto* a = std::get_if<Array>(&top->data)) {
      a->push_back(std::move(v));
    } else {
      std::get<Object>(top->data).insert_or_assign(std::move(key_), std::move(v));
    }
    return true;
  }

  bool Open(Value container) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      error_ = "exceeded max depth";
      return false;
    }
    if (members_mode_ && stack_.empty() && container.is_object()) {
      root_is_members_ = true;
      stack_.push_back({nullptr});
      return true;
    }
    // The Impl stays where it is when the Value moves into its parent.
    Value::Impl* impl = container.impl_.get();
    // The order matters: Add puts the container into whatever is on top of the stack, so the
    // container's own frame may be pushed only afterwards.
    Add(std::move(container));
    stack_.push_back({impl});
    return true;
  }

  // Nothing is left to store, since the container joined its parent when it was opened.
  bool Close() {
    stack_.pop_back();
    return true;
  }

  bool members_mode_;
  bool root_is_members_ = false;
  std::vector<std::pair<size_t, std::string>>* lifted_ = nullptr;
  size_t next_lifted_ = 0;
  size_t strings_ = 0;
  std::vector<Frame> stack_;
  std::string key_;
  Value root_;
  Members members_;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Value

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : impl_(std::make_unique<Impl>(Impl{b})) {}
// A double is not marked exact even when it is whole: Value(5.0) has no exact integer, while
// Value(5) has one.
Value::Value(double n) : impl_(std::make_unique<Impl>(Impl{NumberData{n, 0, false}})) {}
Value::Value(int n)
    : impl_(std::make_unique<Impl>(Impl{NumberData{static_cast<double>(n), n, true}})) {}
Value::Value(int64_t n)
    : impl_(std::make_unique<Impl>(Impl{NumberData{static_cast<double>(n), n, true}})) {}
Value::Value(std::string s) : impl_(std::make_unique<Impl>(Impl{std::move(s)})) {}
Value::Value(std::string_view s) : impl_(std::make_unique<Impl>(Impl{std::string(s)})) {}
Value::Value(const char* s) : impl_(std::make_unique<Impl>(Impl{std::string(s)})) {}
Value::Value(Array a) : impl_(std::make_unique<Impl>(Impl{std::move(a)})) {}
Value::Value(Object o) : impl_(std::make_unique<Impl>(Impl{std::move(o)})) {}
Value::Value(const Value& other) {
  if (other.impl_) impl_ = Builder::Clone(*other.impl_);
}
Value::Value(Value&& other) noexcept = default;

Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  // The copy is complete before the old content goes, so a value may be assigned from one of its
  // own children, as in v = v.as_array()[0].
  Value copy(other);
  return *this = std::move(copy);
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // `other` may sit inside this value, so the old content must stay alive until its Impl has been
  // taken. Containers then go through Destroy; a scalar is freed when `old` leaves scope.
  std::unique_ptr<Impl> old = std::move(impl_);
  impl_ = std::move(other.impl_);
  if (old && old->data.index() >= 3) Builder::Destroy(std::move(old));
  return *this;
}

// Takes the Impl out before its members could be destroyed in the usual nested way. A moved-from
// value has no Impl and needs nothing.
Value::~Value() {
  if (impl_ && impl_->data.index() >= 3) Builder::Destroy(std::move(impl_));
}

Kind Value::kind() const {
  if (!impl_) return Kind::kNull;
  return static_cast<Kind>(impl_->data.index() + 1);
}

bool Value::as_bool() const {
  // The caller checks the kind first, for this and the other accessors. With NDEBUG the assertion
  // is gone; std::get then throws for a wrong alternative, and a null value has no Impl to look
  // into.
  assert(is_bool() && "as_bool on another kind");
  return std::get<bool>(impl_->data);
}
double Value::as_number() const {
  assert(is_number() && "as_number on another kind");
  return std::get<NumberData>(impl_->data).value;
}
const std::string& Value::as_string() const {
  assert(is_string() && "as_string on another kind");
  return std::get<std::string>(impl_->data);
}
const Array& Value::as_array() const {
  assert(is_array() && "as_array on another kind");
  return std::get<Array>(impl_->data);
}
Array& Value::as_array() {
  assert(is_array() && "as_array on another kind");
  return std::get<Array>(impl_->data);
}
const Object& Value::as_object() const {
  assert(is_object() && "as_object on another kind");
  return std::get<Object>(impl_->data);
}
Object& Value::as_object() {
  assert(is_object() && "as_object on another kind");
  return std::get<Object>(impl_->data);
}

// Gives nullptr for a missing name and for a value that is no object. A member that is present but
// null gives a pointer to a null Value, so the two cases can be told apart. The pointer leads into
// the object and does not outlive it.
const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

// 5 gives 5; 5.0 and 9223372036854775808 give nothing, because they were read as doubles or lie
// beyond int64_t.
std::optional<int64_t> Value::exact_integer() const {
  if (!is_number()) return std::nullopt;
  const NumberData& n = Builder::Number(*this);
  if (!n.has_exact) return std::nullopt;
  return n.exact;
}

bool operator==(const Value& a, const Value& b) { return Builder::Equal(a, b); }

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

struct ParsedTop {
  Value root;
  std::optional<Members> members;  // set when the top level was an object read as members
};

bool startsWithBOM(std::string_view text) {
  return text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
}

// The common path of the readers: Preparer repairs the text, the library parses it, and Builder
// collects the result. SyntaxChecker runs just when a text is refused, so valid input does not pay
// for a second scan. With `first_only`, text after the first value is ignored.
Result<ParsedTop> parseText(std::string_view text, bool first_only, bool members_mode) {
  // The library skips a byte-order mark; the host tool refuses it, and so do we.
  if (startsWithBOM(text)) {
    return Error::New("invalid character " + SyntaxChecker::QuoteChar(0xEF) +
                      " looking for beginning of value");
  }
  // The library takes a NUL byte for the end of the input; anywhere in a whole text it is an
  // error (raw in a string as well as outside).
  if (!first_only && std::memchr(text.data(), '\0', text.size()) != nullptr) {
    // The checker names the first offence, which may come before the NUL.
    std::string message = SyntaxChecker(text, first_only).Check();
    return Error::New(message.empty() ? "invalid character '\\x00'" : std::move(message));
  }
  // `input` may point into the preparer's copy, and the builder takes strings from its list, so
  // the preparer has to outlive the parsing.
  Preparer preparer(text);
  const std::string_view input = preparer.Run();
  Builder builder(members_mode);
  builder.set_lifted(&preparer.lifted());
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/!first_only);
  } catch (const std::exception& e) {
    return Error::New(std::string("json: ") + e.what());
  }
  if (!ok) {
    // The checker's wording goes first. It stays silent when the syntax is right, as for 1e999,
    // which no double can hold; then the message recorded by the builder is used.
    std::string message = SyntaxChecker(input, first_only).Check();
    if (message.empty()) message = builder.error();
    if (message.empty()) message = "invalid JSON input";
    return Error::New(std::move(message));
  }
  ParsedTop parsed;
  if (builder.root_is_members()) {
    parsed.members = std::move(builder.members());
  } else {
    parsed.root = std::move(builder.root());
  }
  return parsed;
}

const char* kindWord(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  Result<ParsedTop> parsed = parseText(text, /*first_only=*/false, /*members_mode=*/false);
  if (!parsed) return parsed.error();
  return std::move(parsed->root);
}

// Reads "{} tail" as an empty object. The Preparer still scans the tail, but strings there get
// higher numbers than those of the first value, so they cannot be mixed up with them.
Result<Value> ParseFirst(std::string_view text) {
  Result<ParsedTop> parsed = parseText(text, /*first_only=*/true, /*members_mode=*/false);
  if (!parsed) return parsed.error();
  return std::move(parsed->root);
}

// Answers for syntax alone and builds no Value. 1e999 passes here although Parse refuses it as out
// of range.
bool IsSingleJSONText(std::string_view text) {
  return !startsWithBOM(text) && SyntaxChecker(text, /*first_only=*/false).Check().empty();
}

Result<std::optional<Members>> ParseMembers(std::string_view text) {
  Result<ParsedTop> parsed = parseText(text, /*first_only=*/false, /*members_mode=*/true);
  if (!parsed) return parsed.error();
  // An object gives its members, empty or not, and null gives an empty optional, so callers can
  // tell "{}" from "null". Another kind is an error, for example "cannot unmarshal array" for
  // "[1]".
  if (parsed->members) return std::optional<Members>(std::move(*parsed->members));
  if (parsed->root.is_null()) return std::optional<Members>();
  return Error::New(std::string("json: cannot unmarshal ") + kindWord(parsed->root.kind()) +
                    " into Go value of type map[string]interface {}");
}

// ---------------------------------------------------------------------------------------------
// Walking

void Walk(const Value& root, Visitor& visitor) {
  // For arrays `index` is the next element. For objects `it` is the next member, and `index` just
  // tells whether a member came before.
  struct Frame {
    const Value* container;
    size_t index;
    Object::const_iterator it;
  };
  std::vector<Frame> stack;
  // Reports one value and leaves a container with content on the stack for the loop below. For
  // [1,[]] the visitor sees Open, Element(true), Scalar, Element(false), Open, Close, Close.
  auto visit = [&](const Value& v) {
    if (v.is_array()) {
      visitor.Open(v);
      if (v.as_array().empty()) {
        visitor.Close(v);
      } else {
        stack.push_back({&v, 0, {}});
      }
    } else if (v.is_object()) {
      visitor.Open(v);
      if (v.as_object().empty()) {
        visitor.Close(v);
      } else {
        stack.push_back({&v, 0, v.as_object().begin()});
      }
    } else {
      visitor.Scalar(v);
    }
  };
  visit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Value& container = *top.container;
    if (container.is_array()) {
      const Array& a = container.as_array();
      if (top.index == a.size()) {
        stack.pop_back();
        visitor.Close(container);
        continue;
      }
      const Value& child = a[top.index];
      visitor.Element(top.index++ == 0);
      visit(child);  // may grow the stack: `top` is not used after this
    } else {
      if (top.it == container.as_object().end()) {
        stack.pop_back();
        visitor.Close(container);
        continue;
      }
      // The iterator moves on before the visit, because a nested container may grow the stack and
      // move this frame. The reference stays good: it points into the object, not into the frame.
      const auto& member = *top.it++;
      visitor.Key(member.first, top.index++ == 0);
      visit(member.second);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// ASCII bytes that a written JSON string holds as they are.
constexpr auto kPlainInJSON = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) {
    // JSON allows < > & inside a string. Leaving them out of the table sends them to appendEscape,
    // as happens with quotes and controls.
    plain[static_cast<size_t>(c)] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return plain;
}();

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      // Other controls (backspace and form feed included) and < > & as \u00XX.
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
  }
}

// Writes the comma before an item unless it is the first, so no trailing comma can arise and the
// writer needs no state beyond the output.
class CompactWriter : public Visitor {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}
  void Scalar(const Value& v) override { AppendScalar(out_, v); }
  void Open(const Value& v) override { out_.push_back(v.is_array() ? '[' : '{'); }
  void Key(const std::string& key, bool first) override {
    if (!first) out_.push_back(',');
    AppendString(out_, key);
    out_.push_back(':');
  }
  void Element(bool first) override {
    if (!first) out_.push_back(',');
  }
  void Close(const Value& v) override { out_.push_back(v.is_array() ? ']' : '}'); }

  // Static, so that IndentedWriter writes scalars the same way. Walk reports containers through
  // Open and Close, so the default case has nothing to write.
  static void AppendScalar(std::string& out, const Value& v) {
    switch (v.kind()) {
      case Kind::kNull:
        out += "null";
        break;
      case Kind::kBool:
        out += v.as_bool() ? "true" : "false";
        break;
      case Kind::kNumber:
        AppendNumber(out, v.as_number());
        break;
      case Kind::kString:
        AppendString(out, v.as_string());
        break;
      default:
        break;
    }
  }

 private:
  std::string& out_;
};

class IndentedWriter : public Visitor {
 public:
  explicit IndentedWriter(std::string& out) : out_(out) {}
  void Scalar(const Value& v) override { CompactWriter::AppendScalar(out_, v); }
  void Open(const Value& v) override {
    out_.push_back(v.is_array() ? '[' : '{');
    ++depth_;
  }
  void Key(const std::string& key, bool first) override {
    // A member needs the same comma and fresh line as an array element, so Element does that part.
    Element(first);
    AppendString(out_, key);
    out_ += ": ";
  }
  void Element(bool first) override {
    if (!first) out_.push_back(',');
    NewLine();
  }
  void Close(const Value& v) override {
    // The depth drops before the line break, which puts the closing bracket under the line that
    // opened it. An empty container gets no break and stays "[]" or "{}".
    --depth_;
    const bool empty = v.is_array() ? v.as_array().empty() : v.as_object().empty();
    if (!empty) NewLine();
    out_.push_back(v.is_array() ? ']' : '}');
  }

 private:
  void NewLine() {
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
  }
  std::string& out_;
  size_t depth_ = 0;
};

// Shortest round-trip decimal digits of a finite non-zero double and the power of ten of the
// first digit.
struct Decimal {
  // The value is digit, point, remaining digits, times ten to `exponent`. 1234.5 is held as
  // "12345" with count 5 and exponent 3. `count` gives the length; the digits are not used as a C
  // string.
  bool negative = false;
  char digits[24] = {};
  int count = 0;
  int exponent = 0;
};

Decimal decompose(double number) {
  Decimal d;
  char buf[40];
  // Without a precision argument to_chars writes the fewest digits that read back as the same
  // double: 1234.5 becomes "1.2345e+03".
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), number, std::chars_format::scientific);
  assert(ec == std::errc() && "shortest form fits the buffer");
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is skipped first.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  d.exponent = exponent;
  return d;
}

void appendPlain(std::string& out, const Decimal& d) {
  if (d.negative) out.push_back('-');
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<size_t>(d.count));
    return;
  }
  const int whole = d.exponent + 1;
  if (whole >= d.count) {
    out.append(d.digits, static_cast<size_t>(d.count));
    out.append(static_cast<size_t>(whole - d.count), '0');
    return;
  }
  out.append(d.digits, static_cast<size_t>(whole));
  out.push_back('.');
  out.append(d.digits + whole, static_cast<size_t>(d.count - whole));
}

// The exponent carries a sign in both directions and is padded to the wanted width: 1.5e-7 with a
// minimum of 2 digits becomes "1.5e-07". A single digit gets no point, as in "1e+21".
void appendExponent(std::string& out, const Decimal& d, int min_exponent_digits) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  std::string exponent = std::to_string(std::abs(d.exponent));
  if (static_cast<int>(exponent.size()) < min_exponent_digits) {
    out.append(static_cast<size_t>(min_exponent_digits) - exponent.size(), '0');
  }
  out += exponent;
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const bool* plain = kPlainInJSON.data();  // a plain pointer keeps unoptimised builds fast
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Plain bytes are copied as one run; a byte that needs a decision ends the run.
    const size_t run = i;
    while (i < n && plain[p[i]]) ++i;
    out.append(text.data() + run, i - run);
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      appendEscape(out, c);
      ++i;
      continue;
    }
    char32_t rune = 0;
    // Valid characters beyond ASCII are written as they are. U+2028 and U+2029 are the exceptions:
    // JSON allows them raw, but older JavaScript takes them for line ends inside a string.
    const size_t len = unicode::DecodeUTF8(text, i, &rune);
    if (len == 0) {
      out += "\\ufffd";  // one per byte that is not UTF-8
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  out.push_back('"');
}

void AppendShortest(std::string& out, double number, int min_plain, int max_plain,
                    int exponent_digits) {
  assert(std::isfinite(number) && "NaN and infinities have no decimal digits");
  // Zero has no leading digit to place, so it is written apart; its sign is kept.
  if (number == 0) {
    out += std::signbit(number) ? "-0" : "0";
    return;
  }
  const Decimal d = decompose(number);
  // Plain form covers min_plain <= exponent < max_plain. With -6 and 21, 0.000001 has exponent -6
  // and stays plain, while 0.00000012 has -7 and becomes 1.2e-7.
  if (d.exponent < min_plain || d.exponent >= max_plain) {
    appendExponent(out, d, exponent_digits);
  } else {
    appendPlain(out, d);
  }
}

// Works from the double, so an integer beyond 2^53 is written rounded: a Value read from
// 9007199254740993 is written as 9007199254740992.
void AppendNumber(std::string& out, double number) {
  assert(std::isfinite(number) && "NaN and infinities are not JSON");
  if (!std::isfinite(number)) {
    out += "null";  // never broken JSON, even from a caller's mistake
    return;
  }
  // Exponent form below 1e-6 and from 1e21 on.
  AppendShortest(out, number, -6, 21, 1);
}

std::string Write(const Value& value) {
  std::string out;
  CompactWriter writer(out);
  Walk(value, writer);
  return out;
}

std::string Write(const std::optional<Object>& object) {
  // An absent object is "null"; a present but empty one passes the loop without a turn and becomes
  // "{}".
  if (!object) return "null";
  // Walk needs a Value; the members are borrowed for the writing only.
  std::string out = "{";
  bool first = true;
  for (const auto& [name, child] : *object) {
    if (!first) out.push_back(',');
    first = false;
    AppendString(out, name);
    out.push_back(':');
    // The writer holds nothing but the reference to `out`, so a new one per member loses no state;
    // the commas between members are written by this loop.
    CompactWriter writer(out);
    Walk(child, writer);
  }
  out.push_back('}');
  return out;
}

std::string WriteIndented(const Value& value) {
  std::string out;
  IndentedWriter writer(out);
  Walk(value, writer);
  return out;
}

// ---------------------------------------------------------------------------------------------
// ObjectWriter

ObjectWriter& ObjectWriter::RawField(std::string_view name, std::string_view json) {
  // Only the name is escaped. `json` goes in as it stands, so it must be one complete JSON value.
  if (!first_) out_.push_back(',');
  first_ = false;
  AppendString(out_, name);
  out_.push_back(':');
  out_.append(json);
  return *this;
}

ObjectWriter& ObjectWriter::Field(std::string_view name, const Value& value) {
  return RawField(name, Write(value));
}

ObjectWriter& ObjectWriter::Field(std::string_view name, std::string_view text) {
  std::string literal;
  AppendString(literal, text);
  return RawField(name, literal);
}

// Without this overload a string literal would choose the bool one, because pointer to bool is a
// built-in conversion and ranks before the one to string_view.
ObjectWriter& ObjectWriter::Field(std::string_view name, const char* text) {
  return Field(name, std::string_view(text));
}

ObjectWriter& ObjectWriter::Field(std::string_view name, bool flag) {
  return RawField(name, flag ? "true" : "false");
}

// Writes the integer's own digits and does not pass through a double, so 9007199254740993 keeps
// its last digit.
ObjectWriter& ObjectWriter::Field(std::string_view name, int64_t number) {
  return RawField(name, std::to_string(number));
}

// A plain int converts equally well to bool and to int64_t, so without this overload such a call
// would be ambiguous.
ObjectWriter& ObjectWriter::Field(std::string_view name, int number) {
  return RawField(name, std::to_string(number));
}

// Returns the text and makes the writer ready for a new object. The brace must be set again
// because a moved-from string has no defined content. Without fields the result is "{}".
std::string ObjectWriter::Finish() {
  out_.push_back('}');
  std::string result = std::move(out_);
  out_ = "{";
  first_ = true;
  return result;
}

// ---------------------------------------------------------------------------------------------
// RecordDecoder

RecordDecoder::RecordDecoder(std::string record_name) : record_name_(std::move(record_name)) {}

// Registers a setter that runs later, during decoding, so `out` must still be valid then. Null
// leaves the target as it was, which keeps a default set by the caller. A false return makes
// DecodeMember build the error with the type name given here.
RecordDecoder& RecordDecoder::Text(std::string key, std::string* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       if (v.is_null()) return true;
                       if (!v.is_string()) return false;
                       *out = v.as_string();
                       return true;
                     },
                     "string"});
  return *this;
}

RecordDecoder& RecordDecoder::Integer(std::string key, int64_t* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       if (v.is_null()) return true;
                       // Gives nothing for text or a bool as well as for 3.0 and 1e2, so one test
                       // covers a wrong kind and an inexact number.
                       std::optional<int64_t> n = v.exact_integer();
                       if (!n) return false;
                       *out = *n;
                       return true;
                     },
                     "int64"});
  return *this;
}

RecordDecoder& RecordDecoder::Number(std::string key, double* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       if (v.is_null()) return true;
                       if (!v.is_number()) return false;
                       *out = v.as_number();
                       return true;
                     },
                     "float64"});
  return *this;
}

RecordDecoder& RecordDecoder::Boolean(std::string key, bool* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       if (v.is_null()) return true;
                       if (!v.is_bool()) return false;
                       *out = v.as_bool();
                       return true;
                     },
                     "bool"});
  return *this;
}

// Accepts whatever comes. Null is stored as well, where the typed fields leave their target alone.
RecordDecoder& RecordDecoder::Any(std::string key, Value* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       *out = v;
                       return true;
                     },
                     "interface {}"});
  return *this;
}

RecordDecoder& RecordDecoder::Custom(std::string key, std::function<bool(const Value&)> take) {
  return Custom(std::move(key), std::move(take), "interface {}");
}

// `take` is handed null too and must decide about it itself. If it returns false, the member is
// reported as not fitting `type_name`.
RecordDecoder& RecordDecoder::Custom(std::string key, std::function<bool(const Value&)> take,
                                     std::string type_name) {
  fields_.push_back({std::move(key), std::move(take), std::move(type_name)});
  return *this;
}

Error RecordDecoder::Decode(std::string_view text) const {
  // Members mode keeps repeated keys, so a key that occurs twice is taken twice and the later
  // value stands. A top-level null is no error and leaves the targets untouched.
  Result<ParsedTop> parsed = parseText(text, /*first_only=*/false, /*members_mode=*/true);
  if (!parsed) return parsed.error();
  if (parsed->members) return DecodeMembers(*parsed->members);
  if (parsed->root.is_null()) return Error();
  return Error::New(std::string("json: cannot unmarshal ") + kindWord(parsed->root.kind()) +
                    " into Go value of type " + record_name_);
}

// A member that does not fit does not stop the loop: the remaining fields are still filled, and
// the first error is returned at the end. A caller that gets an error may therefore find its
// targets partly set.
Error RecordDecoder::DecodeMembers(const Members& members) const {
  Error first;
  for (const auto& [key, value] : members) {
    if (Error err = DecodeMember(key, value); err && !first) first = std::move(err);
  }
  return first;
}

// Works like DecodeMembers on an object already read. Which error counts as the first follows the
// object's own order, not that of the original text.
Error RecordDecoder::DecodeObject(const Object& object) const {
  Error first;
  for (const auto& [key, value] : object) {
    if (Error err = DecodeMember(key, value); err && !first) first = std::move(err);
  }
  return first;
}

Error RecordDecoder::DecodeMember(const std::string& key, const Value& value) const {
  const Field* field = nullptr;
  // Exact names are tried over the whole list before folded ones. With fields "ID" and "id", the
  // key "id" thus reaches the second field although the first would match once letter case is
  // ignored.
  for (const Field& f : fields_) {
    if (f.key == key) {
      field = &f;
      break;
    }
  }
  if (field == nullptr) {
    for (const Field& f : fields_) {
      if (unicode::EqualFoldKey(f.key, key)) {
        field = &f;
        break;
      }
    }
  }
  // A key without a field is ignored, so a text may carry more members than the record knows.
  if (field == nullptr || field->take(value)) return Error();
  std::string what = kindWord(value.kind());
  // For an integer field the number is named, since its kind alone would not explain the refusal:
  // 1.5 gives "cannot unmarshal number 1.5", while a string gives just "cannot unmarshal string".
  if (value.is_number() && field->type_name == "int64") {
    what += ' ';
    AppendNumber(what, value.as_number());
  }
  return Error::New("json: cannot unmarshal " + what + " into Go struct field " + record_name_ +
                    "." + field->key + " of type " + field->type_name);
}

}  // namespace base::json
