// The lcov check: a state per line, the values skipped 16 bytes at a time.
#include "plugin/commands/lcovcheck.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tfd::commands {
namespace {

constexpr std::string_view kEndOfRecord = "end_of_record";

constexpr bool isBreak(char c) { return c == '\n' || c == '\r'; }
constexpr bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }

// The first line break from p on, or end.
const char* findBreak(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr))));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p < end && !isBreak(*p)) ++p;
  return p;
}

uint64_t characters(std::string_view bytes) {
  uint64_t n = 0;
  for (char c : bytes) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

bool LcovChecker::fail(std::string_view line_part, size_t at) {
  fault_column_ = line_chars_ + characters(line_part.substr(0, at)) + 1;
  state_ = State::kFailed;
  return false;
}

bool LcovChecker::Feed(std::string_view bytes) {
  if (state_ == State::kFailed) return false;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  if (after_cr_ && p < end && *p == '\n') ++p;  // the LF of a CRLF cut by the piece's end
  after_cr_ = false;
  const char* line = p;  // where the current line starts in this piece
  while (p < end) {
    const char c = *p;
    if (isBreak(c) && state_ != State::kKey && state_ != State::kEnd) {
      // The line ends: fine unless it stopped inside a key or "end_of_record".
      ++lines_;
      line_chars_ = 0;
      state_ = State::kLineStart;
      ++p;
      if (c == '\r') {
        if (p == end) {
          after_cr_ = true;
        } else if (*p == '\n') {
          ++p;
        }
      }
      line = p;
      continue;
    }
    switch (state_) {
      case State::kLineStart:
        if (isCapital(c)) {
          state_ = State::kKey;
          key_length_ = 1;
          key_is_sf_ = c == 'S';
        } else if (c == 'e') {
          state_ = State::kEnd;
          matched_ = 1;
        } else {
          return fail(std::string_view(line, static_cast<size_t>(end - line)),
                      static_cast<size_t>(p - line));
        }
        ++p;
        break;
      case State::kKey:
        if (isCapital(c)) {
          key_is_sf_ = key_length_ == 1 && key_is_sf_ && c == 'F';
          ++key_length_;
        } else if (c == ':') {
          if (key_is_sf_ && key_length_ == 2) has_records_ = true;
          state_ = State::kValue;
        } else {
          return fail(std::string_view(line, static_cast<size_t>(end - line)),
                      static_cast<size_t>(p - line));
        }
        ++p;
        break;
      case State::kEnd:
        if (c != kEndOfRecord[matched_]) {
          return fail(std::string_view(line, static_cast<size_t>(end - line)),
                      static_cast<size_t>(p - line));
        }
        if (++matched_ == kEndOfRecord.size()) state_ = State::kAfterEnd;
        ++p;
        break;
      case State::kAfterEnd:
        return fail(std::string_view(line, static_cast<size_t>(end - line)),
                    static_cast<size_t>(p - line));
      case State::kValue:
        p = findBreak(p, end);
        break;
      case State::kFailed:
        return false;
    }
  }
  if (state_ != State::kLineStart) line_chars_ += characters(std::string_view(line, static_cast<size_t>(end - line)));
  return true;
}

bool LcovChecker::Finish() {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kKey || state_ == State::kEnd) {
    fault_column_ = line_chars_ + 1;
    state_ = State::kFailed;
    return false;
  }
  return true;
}

}  // namespace tfd::commands
