// SPDX-License-Identifier: Apache-2.0
// The streaming JSON text check: a byte-driven state machine with a bit per open container.
#include "base/json_check.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/os.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::json {
namespace {

// Bytes that stand for themselves inside a string: everything from 0x20 up except the quote and
// the backslash. Bytes above 0x7F pass whatever their UTF-8 form, as the reader replaces bad ones.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> table{};
  for (int b = 0x20; b < 256; ++b) table[static_cast<size_t>(b)] = b != '"' && b != '\\';
  return table;
}();

constexpr bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Skips the bytes that stand for themselves in a string, many at a time: one step tells where the
// first quote, backslash or control character among 16 (or 8) bytes is, so a short string costs
// one step and a long one a step per 16 bytes.
const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Signed comparison after flipping the top bit is unsigned comparison: byte < 0x20.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i control_limit = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(_mm_xor_si128(bytes, flip), control_limit));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const uint64_t quote_bytes = word ^ (kOnes * '"');
      const uint64_t backslash_bytes = word ^ (kOnes * '\\');
      // A byte is zero in quote_bytes/backslash_bytes, or below 0x20 in word, exactly when its
      // high bit is set here. A borrow can also mark bytes after such a byte, never one before
      // it, so the lowest mark is exact.
      const uint64_t special =
          (((quote_bytes - kOnes) & ~quote_bytes) | ((backslash_bytes - kOnes) & ~backslash_bytes) |
           ((word - kOnes * 0x20) & ~word)) &
          kHighs;
      if (special != 0) return p + std::countr_zero(special) / 8;
      p += 8;
    }
  }
  while (p < end && kPlainStringByte[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The bytes of a run that skipRun passes over: white space, or decimal digits. Mark sets the bytes
// of the class among 16 to 0xFF.
struct Blank {
  static bool Is(char c) { return isSpace(c); }
#if defined(__SSE2__)
  static __m128i Mark(__m128i bytes) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
  }
#endif
};

struct Digit {
  static bool Is(char c) { return isDigit(c); }
#if defined(__SSE2__)
  static __m128i Mark(__m128i bytes) {
    // Bytes from 0x80 up compare as negative: never above '0' - 1.
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                         _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
  }
#endif
};

// Skips the bytes of one class, 16 at a time where the input allows.
template <class Class>
inline const char* skipRun(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(Class::Mark(bytes))) ^ 0xFFFFU;
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p < end && Class::Is(*p)) ++p;
  return p;
}

// Compact JSON has no white space between most tokens, so the first byte is looked at alone;
// indentation and padding are then skipped 16 bytes at a time.
inline const char* skipSpace(const char* p, const char* end) {
  if (p == end || static_cast<unsigned char>(*p) > ' ') return p;
  return skipRun<Blank>(p, end);
}

inline const char* skipDigits(const char* p, const char* end) { return skipRun<Digit>(p, end); }

// A whole number from its first digit on (the sign already read), when it ends before `end`: the
// byte after it, or null when the number runs on to `end` or breaks the grammar (the byte-wise
// reader then takes over and tells which). `integer_digits` and `has_exponent` say what the
// number range needs.
const char* scanNumber(const char* p, const char* end, size_t& integer_digits, bool& has_exponent) {
  const char* const start = p;
  if (p == end || !isDigit(*p)) return nullptr;
  p = *p == '0' ? p + 1 : skipDigits(p, end);
  integer_digits = static_cast<size_t>(p - start);
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    p = skipDigits(p, end);
    if (p == fraction) return nullptr;
  }
  has_exponent = p < end && (*p == 'e' || *p == 'E');
  if (has_exponent) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    p = skipDigits(p, end);
    if (p == digits) return nullptr;
  }
  return p < end ? p : nullptr;
}

// The largest decimal exponent a finite double can show: DBL_MAX is about 1.8e308.
constexpr int64_t kLargestExponent = 308;
constexpr int64_t kExponentCap = int64_t{1} << 40;
// A number without exponent and with at most this many integer digits is below 1e300: finite.
constexpr size_t kSafeDigits = 300;

}  // namespace

bool TextChecker::Check(std::string_view text, NumberRange range) {
  TextChecker checker(range);
  checker.Feed(text);
  return checker.Finish();
}

TextChecker TextChecker::Rest(NumberRange range) {
  TextChecker checker(range);
  checker.rest_ = true;
  checker.state_ = State::kNameOrValue;
  return checker;
}

bool TextChecker::CheckInParts(std::string_view text, const std::vector<size_t>& cuts,
                               NumberRange range) {
  TextChecker whole(range);
  size_t from = cuts.empty() ? text.size() : cuts.front();
  whole.Feed(text.substr(0, from));
  for (size_t i = 0; i < cuts.size(); ++i) {
    const size_t to = i + 1 < cuts.size() ? cuts[i + 1] : text.size();
    TextChecker rest = Rest(range);
    rest.Feed(text.substr(from, to - from));
    std::optional<TextChecker> joined = whole.Joined(rest);
    if (!joined) {
      whole.Feed(text.substr(from));
      break;
    }
    whole = *joined;
    from = to;
  }
  return whole.Finish();
}

bool TextChecker::afterSeparator() const {
  return !rest_ &&
         (state_ == State::kName || (state_ == State::kValue && depth_ > 0 && !topIsObject()));
}

// Why the join is exact: while the real reading of the whole input is still inside the
// containers open at the cut, the later part's checker is in the same state as it, except that
// after a "," in a container of unknown kind it takes a name or a value and learns the kind from
// which came, and a closer of such a container teaches its kind too. Each lesson is what the real
// reading needed, or the real reading failed right there; comparing them with this checker's
// stack settles which. Only a string read after such a "," is still open to both lessons (a name
// when a ":" follows it, else a value in an array): there the enclosing kind decides what it is.
// Once the real reading has closed its top-level value, only white space may follow: the later
// part's checker stays in kClosedBelow exactly while it sees nothing else. So when this checker is
// right after a "," between members or elements, the real reading is, after the later part, in
// the containers this one had open less those the later part closed, then in the later part's own
// open ones, in the later part's state.
std::optional<TextChecker> TextChecker::Joined(const TextChecker& rest) const {
  if (!afterSeparator() || !rest.rest_ || rest.state_ == State::kFailed) return std::nullopt;
  const int closed = rest.below_;
  if (closed > depth_) return std::nullopt;
  if (depth_ + std::max(rest.highest_, rest.deepest_ - rest.below_) > kMaxDepth) {
    return std::nullopt;
  }
  for (int level = 1; level <= closed; ++level) {
    if (bit(rest.below_kinds_, level) != bit(kinds_, depth_ - level + 1)) return std::nullopt;
  }
  TextChecker joined = rest;
  joined.rest_ = false;
  joined.below_ = 0;
  joined.level_known_ = false;
  joined.below_kinds_ = {};
  joined.highest_ = 0;
  joined.fed_ = fed_ + rest.fed_;
  joined.fault_ = Fault::kNone;
  joined.fault_offset_ = 0;
  joined.kinds_ = {};
  const int enclosing = depth_ - closed;
  if (enclosing == 0) {
    // The top-level value closed in the later part: only white space after it.
    if (rest.state_ != State::kClosedBelow) return std::nullopt;
    joined.state_ = State::kDone;
    joined.depth_ = 0;
    joined.deepest_ = 0;
    return joined;
  }
  const bool in_object = bit(kinds_, enclosing);
  const bool undecided_string = rest.depth_ == 0 && rest.string_role_ == StringRole::kNameOrValue &&
                                (rest.state_ == State::kString || rest.state_ == State::kEscape ||
                                 rest.state_ == State::kUnicode || rest.state_ == State::kColon);
  if (rest.level_known_ && !undecided_string && bit(rest.kinds_, 0) != in_object) {
    return std::nullopt;
  }
  if (rest.state_ == State::kClosedBelow) {
    joined.state_ = State::kAfterValue;
  } else if (rest.state_ == State::kNameOrValue) {
    joined.state_ = in_object ? State::kName : State::kValue;
  } else if (undecided_string) {
    if (in_object) {
      joined.string_role_ = StringRole::kName;
    } else if (rest.state_ == State::kColon) {
      joined.state_ = State::kAfterValue;  // a string value, complete
    } else {
      joined.string_role_ = StringRole::kValue;
    }
  }
  for (int level = 1; level <= enclosing; ++level) setBit(joined.kinds_, level, bit(kinds_, level));
  for (int level = 1; level <= rest.depth_; ++level) {
    setBit(joined.kinds_, enclosing + level, bit(rest.kinds_, level));
  }
  joined.depth_ = enclosing + rest.depth_;
  // Any deepest point from the depth up to the limit keeps the limit's check at opening exact.
  joined.deepest_ = joined.depth_;
  return joined;
}

// While the second part's checker has closed nothing opened before the cut, it read every byte
// as the real reading did, given the enclosing container's kind it learned from the first token:
// a fault it found before that kind was settled (inside the first string) lies at the same byte
// either way. Nesting is within the limit up to the fault when the deepest point it reached,
// on top of the first part's depth, is.
std::optional<uint64_t> TextChecker::RestFault(const TextChecker& rest) const {
  if (!afterSeparator() || !rest.rest_ || rest.state_ != State::kFailed) return std::nullopt;
  if (rest.below_ != 0 || !rest.level_known_ || bit(rest.kinds_, 0) != topIsObject()) {
    return std::nullopt;
  }
  if (depth_ + rest.deepest_ > kMaxDepth) return std::nullopt;
  return rest.fault_offset_;
}

void TextChecker::setBit(Bits& bits, int at, bool value) {
  const auto index = static_cast<unsigned>(at);
  const uint64_t mask = uint64_t{1} << (index % 64);
  uint64_t& word = bits[index / 64];
  word = value ? (word | mask) : (word & ~mask);
}

bool TextChecker::topIsObject() const { return bit(kinds_, depth_); }

bool TextChecker::openContainer(bool is_object) {
  // Only a new deepest point can break the limit: one compare for both.
  if (depth_ >= deepest_) {
    if (depth_ >= kMaxDepth) return false;
    deepest_ = depth_ + 1;
  }
  ++depth_;
  setBit(kinds_, depth_, is_object);
  return true;
}

bool TextChecker::closeContainer(bool is_object) {
  if (depth_ == 0 || topIsObject() != is_object) return false;
  --depth_;
  return true;
}

// The second part closes the container opened before the cut that it is in.
bool TextChecker::closeBelow(bool is_object) {
  if (!rest_ || depth_ != 0) return false;
  if (level_known_ && topIsObject() != is_object) return false;
  // Closing more than the deepest nesting allowed cannot match the first part.
  if (below_ >= kMaxDepth) return false;
  highest_ = std::max(highest_, deepest_ - below_);
  deepest_ = 0;
  ++below_;
  setBit(below_kinds_, below_, is_object);
  level_known_ = false;
  return true;
}

void TextChecker::learnLevel(bool is_object) {
  setBit(kinds_, 0, is_object);
  setBit(below_kinds_, below_ + 1, is_object);
  level_known_ = true;
}

void TextChecker::startNumber() {
  integer_digits_ = 0;
  leading_zeros_ = 0;
  kept_ = 0;
  dropped_nonzero_ = false;
  exponent_negative_ = false;
  exponent_ = 0;
}

void TextChecker::addDigits(const char* from, const char* to, bool integer_part) {
  if (range_ == NumberRange::kAny) return;
  if (integer_part) integer_digits_ += static_cast<uint64_t>(to - from);
  if (kept_ == 0) {
    while (from < to && *from == '0') {
      ++from;
      ++leading_zeros_;
    }
  }
  const auto take =
      std::min(static_cast<size_t>(to - from), static_cast<size_t>(kKeptDigits - kept_));
  std::memcpy(digits_.data() + kept_, from, take);
  kept_ += static_cast<int>(take);
  from += take;
  // Beyond the digits kept only "is there more" matters.
  for (; !dropped_nonzero_ && from < to; ++from) dropped_nonzero_ = *from != '0';
}

// Whether the number read is one the range admits.
bool TextChecker::numberFits() const {
  if (range_ == NumberRange::kAny || kept_ == 0) return true;
  // The decimal exponent of the first significant digit.
  const int64_t exponent = exponent_negative_ ? -exponent_ : exponent_;
  const int64_t order =
      static_cast<int64_t>(integer_digits_) - static_cast<int64_t>(leading_zeros_) - 1 + exponent;
  if (order < kLargestExponent) return true;
  if (order > kLargestExponent) return false;
  // Near the limit only the rounded value can tell; the kept digits decide it (a dropped
  // non-zero digit only matters as "a little more").
  std::string text;
  text.reserve(static_cast<size_t>(kept_) + 16);
  text.push_back(digits_[0]);
  text.push_back('.');
  text.append(digits_.data() + 1, static_cast<size_t>(kept_ - 1));
  if (dropped_nonzero_) text.push_back('1');
  text += "e308";
  errno = 0;
  const double value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value);
}

// Reads number bytes from p on; returns where it stopped. On a byte that ends the number it
// completes the value without consuming that byte.
const char* TextChecker::stepNumber(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case State::kMinus:
        if (!isDigit(c)) return failAt(p);
        state_ = c == '0' ? State::kZero : State::kInt;
        addDigits(p, p + 1, /*integer_part=*/true);
        ++p;
        break;
      case State::kInt:
      case State::kFraction: {
        const char* run = p;
        p = skipDigits(p, end);
        addDigits(run, p, /*integer_part=*/state_ == State::kInt);
        if (p == end) return p;
        if (*p == '.' && state_ == State::kInt) {
          state_ = State::kPoint;
          ++p;
          break;
        }
        if (*p == 'e' || *p == 'E') {
          state_ = State::kExponent;
          ++p;
          break;
        }
        return endNumber(p);
      }
      case State::kZero:
        if (c == '.') {
          state_ = State::kPoint;
        } else if (c == 'e' || c == 'E') {
          state_ = State::kExponent;
        } else {
          return endNumber(p);
        }
        ++p;
        break;
      case State::kPoint:
        if (!isDigit(c)) return failAt(p);
        state_ = State::kFraction;
        break;
      case State::kExponent:
        if (c == '+' || c == '-') {
          exponent_negative_ = c == '-';
          state_ = State::kExponentSign;
          ++p;
          break;
        }
        [[fallthrough]];
      case State::kExponentSign:
        if (!isDigit(c)) return failAt(p);
        state_ = State::kExponentDigits;
        break;
      case State::kExponentDigits:
        while (p < end && isDigit(*p)) {
          if (exponent_ < kExponentCap) exponent_ = exponent_ * 10 + (*p - '0');
          ++p;
        }
        if (p == end) return p;
        return endNumber(p);
      default:
        return p;
    }
  }
  return p;
}

const char* TextChecker::endNumber(const char* p) {
  if (!numberFits()) return failAt(p, Fault::kNumberRange);
  valueDone();
  return p;
}

bool TextChecker::Feed(std::string_view bytes) {
  if (state_ == State::kFailed) return false;
  const bool ok = feedPiece(bytes);
  if (!ok) {
    fault_offset_ = fed_ + static_cast<uint64_t>(fault_at_ - bytes.data());
    fault_byte_ = static_cast<unsigned char>(*fault_at_);
  }
  fed_ += bytes.size();
  return ok;
}

// Each state is a label and moves to the next one directly: a central dispatch per byte would be
// an unpredictable jump, which costs more than all the checks. state_ is only written when the
// input runs out in the middle of something, and read when the next piece comes.
bool TextChecker::feedPiece(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  switch (state_) {
    case State::kFailed:
      return false;
    case State::kValue:
      goto value;
    case State::kArrayFirst:
      goto array_first;
    case State::kObjectFirst:
      goto object_first;
    case State::kName:
      goto name;
    case State::kColon:
      goto colon;
    case State::kAfterValue:
      goto after_value;
    case State::kDone:
      goto done;
    case State::kString:
      goto string;
    case State::kEscape:
      goto escape;
    case State::kUnicode:
      goto unicode;
    case State::kLiteral:
      goto literal;
    case State::kNameOrValue:
      goto name_or_value;
    case State::kClosedBelow:
      goto closed_below;
    default:
      goto number;  // one of the number states
  }

value:
  p = skipSpace(p, end);
  if (p == end) return suspend(State::kValue);
  // Strings are the most common values: one compare instead of the jump through the switch.
  if (*p == '"') {
    ++p;
    string_role_ = StringRole::kValue;
    goto string;
  }
  switch (*p) {
    case '[':
      ++p;
      if (!openContainer(/*is_object=*/false)) return failedAt(p - 1, Fault::kTooDeep);
      goto array_first;
    case '{':
      ++p;
      if (!openContainer(/*is_object=*/true)) return failedAt(p - 1, Fault::kTooDeep);
      goto object_first;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      // Most numbers end within the piece they start in and are far from the limits of a
      // double: read them in one go.
      size_t integer_digits = 0;
      bool has_exponent = false;
      const char* after = scanNumber(*p == '-' ? p + 1 : p, end, integer_digits, has_exponent);
      if (after != nullptr &&
          (range_ == NumberRange::kAny || (!has_exponent && integer_digits <= kSafeDigits))) {
        p = after;
        goto value_done;
      }
    }
      startNumber();
      state_ = State::kMinus;
      if (*p == '-') ++p;
      goto number;
    case 't':
      literal_ = "true";
      goto literal;
    case 'f':
      literal_ = "false";
      goto literal;
    case 'n':
      literal_ = "null";
      goto literal;
    default:
      return failedAt(p);
  }

array_first:
  p = skipSpace(p, end);
  if (p == end) return suspend(State::kArrayFirst);
  if (*p != ']') goto value;
  ++p;
  if (!closeContainer(/*is_object=*/false)) return failedAt(p - 1);
  goto value_done;

object_first:
  p = skipSpace(p, end);
  if (p == end) return suspend(State::kObjectFirst);
  if (*p == '}') {
    ++p;
    if (!closeContainer(/*is_object=*/true)) return failedAt(p - 1);
    goto value_done;
  }
  // falls through
name:
  p = skipSpace(p, end);
  if (p == end) return suspend(State::kName);
  if (*p != '"') return failedAt(p);
  ++p;
  string_role_ = StringRole::kName;
  goto string;

colon:
  p = skipSpace(p, end);
  if (p == end) return suspend(State::kColon);
  if (*p != ':') goto not_colon;
  ++p;
  goto value;

value_done:
  if (depth_ == 0 && !rest_) goto done;
  // falls through
after_value:
  p = skipSpace(p, end);
  if (p == end) return suspend(State::kAfterValue);
  if (*p == ',') {
    ++p;
    if (topIsObject()) goto name;
    goto value;
  }
  if (*p != ']' && *p != '}') return failedAt(p);
  if (!closeContainer(/*is_object=*/*p == '}')) goto close_below;
  ++p;
  goto value_done;

done:
  p = skipSpace(p, end);
  if (p != end) return failedAt(p, Fault::kSecondText);
  return suspend(State::kDone);

string:
  p = skipPlain(p, end);
  if (p == end) return suspend(State::kString);
  if (*p == '"') {
    ++p;
    if (string_role_ != StringRole::kValue) goto colon;
    goto value_done;
  }
  if (*p != '\\') return failedAt(p, Fault::kControl);  // a raw control character
  ++p;
escape:
  if (p == end) return suspend(State::kEscape);
  switch (*p++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      goto string;
    case 'u':
      hex_left_ = 4;
      goto unicode;
    default:
      return failedAt(p - 1, Fault::kEscape);
  }

unicode:
  while (hex_left_ > 0) {
    if (p == end) return suspend(State::kUnicode);
    if (!isHex(*p++)) return failedAt(p - 1, Fault::kEscape);
    --hex_left_;
  }
  goto string;

literal : {
  const size_t length = std::strlen(literal_);
  if (static_cast<size_t>(end - p) >= length && std::memcmp(p, literal_, length) == 0) {
    p += length;
    goto value_done;
  }
}
  while (*literal_ != '\0') {
    if (p == end) return suspend(State::kLiteral);
    if (*p++ != *literal_++) return failedAt(p - 1);
  }
  goto value_done;

number:
  p = stepNumber(p, end);
  if (state_ == State::kFailed) return false;
  if (state_ == State::kDone) goto done;
  if (state_ == State::kAfterValue) goto after_value;
  return true;  // the number goes on in the next piece

  // The second part of a cut input, where it is in containers opened before the cut.
close_below:
  if (!closeBelow(/*is_object=*/*p == '}')) return failedAt(p);
  ++p;
closed_below:
  p = skipSpace(p, end);
  if (p == end) return suspend(State::kClosedBelow);
  if (*p == ',') {
    ++p;
    goto name_or_value;
  }
  if (*p == ']' || *p == '}') goto close_below;
  return failedAt(p);

name_or_value:
  p = skipSpace(p, end);
  if (p == end) return suspend(State::kNameOrValue);
  if (*p == '"') {
    // Read as a name, which a ":" confirms; anything else makes it a value in an array.
    ++p;
    learnLevel(/*is_object=*/true);
    string_role_ = StringRole::kNameOrValue;
    goto string;
  }
  learnLevel(/*is_object=*/false);
  goto value;

not_colon:
  if (string_role_ != StringRole::kNameOrValue) return failedAt(p);
  learnLevel(/*is_object=*/false);
  goto after_value;
}

bool TextChecker::Finish() {
  switch (state_) {
    case State::kZero:
    case State::kInt:
    case State::kFraction:
    case State::kExponentDigits:
      if (depth_ == 0 && !rest_) {
        if (numberFits()) {
          state_ = State::kDone;
        } else {
          fault_ = Fault::kNumberRange;
        }
      }
      break;
    default:
      break;
  }
  if (state_ == State::kDone) return true;
  if (state_ != State::kFailed) {
    if (fault_ != Fault::kNumberRange) fault_ = Fault::kEndOfText;
    fault_offset_ = fed_;
    state_ = State::kFailed;
  }
  return false;
}

std::string TextChecker::FaultReason() const {
  char text[64];
  const unsigned b = fault_byte_;
  switch (fault_) {
    case Fault::kNone:
      return {};
    case Fault::kEndOfText:
      return "unexpected end of text";
    case Fault::kSecondText:
      if (b >= 0x20) return "more than one JSON text";
      break;
    case Fault::kTooDeep:
      return "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    case Fault::kNumberRange:
      return "a number too large for a double";
    case Fault::kEscape:
      if (b > 0x20 && b < 0x7F) {
        std::snprintf(text, sizeof text, "invalid escape \\%c", static_cast<char>(b));
        return text;
      }
      break;
    case Fault::kControl:
    case Fault::kUnexpected:
      break;
  }
  if (b < 0x20) {
    std::snprintf(text, sizeof text, "control character U+%04X in text", b);
  } else if (b >= 0x7F) {
    std::snprintf(text, sizeof text, "unexpected byte 0x%02X", b);
  } else {
    std::snprintf(text, sizeof text, "unexpected '%c'", static_cast<char>(b));
  }
  return text;
}

Result<bool> CheckFile(const std::filesystem::path& path, NumberRange range) {
  const std::string name = PathToUTF8(path);
  Result<int> opened = OpenRegularFile(name, /*max_bytes=*/0);
  if (!opened.has_value()) return opened.error();
  const int fd = *opened;
  TextChecker checker(range);
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const int64_t got = ReadDescriptor(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      // The reason is taken before the close, which may set errno again.
      Error failure = Error::New(PathErrorText("read", name, errno));
      (void)CloseDescriptor(fd);
      return failure;
    }
    if (got == 0) break;
    if (!checker.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)))) {
      (void)CloseDescriptor(fd);
      return false;
    }
  }
  (void)CloseDescriptor(fd);
  return checker.Finish();
}

}  // namespace base::json
