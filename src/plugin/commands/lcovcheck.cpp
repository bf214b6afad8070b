// The lcov check: 64 bytes at a time where every line in them is a plain KEY:value, a state per
// byte elsewhere.
#include "plugin/commands/lcovcheck.h"

#include <bit>

#include "base/byte_masks.h"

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

// The common case 64 bytes at a time: every line that starts in them starts with a key of capital
// letters and a ":" that also lie in them, and they do not end with a CR. Anything else (a line
// of "end_of_record", a key cut by the block's end, a line that fails) is left to the byte-wise
// steps, which then tell exactly where and why.
size_t LcovChecker::wholeBlock(const char* p, const char* end) {
  const base::ByteMasks m = base::MaskBytes(p);
  const uint64_t lf = m.LineFeeds;
  const uint64_t cr = m.CarriageReturns;
  const uint64_t breaks = lf | cr;
  if ((cr >> 63) != 0) return 0;
  const uint64_t starts = ((breaks << 1) | (state_ == State::kLineStart ? 1U : 0U)) & ~breaks;
  const uint64_t caps = m.Capitals;
  // The lines that start with no capital must each be "end_of_record" and its line break.
  for (uint64_t others = starts & ~caps; others != 0; others &= others - 1) {
    const auto at = static_cast<size_t>(std::countr_zero(others));
    if (at + kEndOfRecord.size() >= 64 ||
        std::string_view(p + at, kEndOfRecord.size()) != kEndOfRecord ||
        ((breaks >> (at + kEndOfRecord.size())) & 1U) == 0) {
      return 0;
    }
  }
  // Adding a line's first bit to the run of capitals it starts carries to the byte after the
  // run, which must be the ":" (a run that reaches the block's end carries out of it). Runs in
  // values start at no such bit and add nothing.
  const uint64_t sum = caps + (starts & caps);
  const uint64_t colons = m.Colons;
  if ((sum & ~caps & ~colons) != 0) return 0;
  size_t taken = 64;
  if (sum < caps) {
    // The last line's key runs on past the block: it is read on here, to its ":".
    const char* key = p + (63 - std::countl_zero(starts & caps));
    const char* q = p + 64;
    while (q < end && isCapital(*q)) ++q;
    if (q == end || *q != ':') return 0;
    if (q - key == 2 && key[0] == 'S' && key[1] == 'F') has_records_ = true;
    taken = static_cast<size_t>(q + 1 - p);
  }
  if (!has_records_) {
    for (uint64_t keys = starts & caps & (colons >> 2); keys != 0; keys &= keys - 1) {
      const auto at = static_cast<size_t>(std::countr_zero(keys));
      if (p[at] == 'S' && p[at + 1] == 'F') has_records_ = true;
    }
  }
  lines_ += static_cast<uint64_t>(std::popcount(lf) + std::popcount(cr & ~(lf >> 1)));
  // After the last line start's key only value bytes or line breaks follow.
  state_ = (lf >> 63) != 0 && taken == 64 ? State::kLineStart : State::kValue;
  return taken;
}

bool LcovChecker::Feed(std::string_view bytes) {
  if (state_ == State::kFailed) return false;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  if (after_cr_ && p < end && *p == '\n') ++p;  // the LF of a CRLF cut by the piece's end
  after_cr_ = false;
  const char* line = p;  // where the current line starts in this piece
  const char* stop = p;  // the end of the bytes the byte-wise steps take
  while (p < end) {
    if (p >= stop) {
      size_t taken = 0;
      if ((state_ == State::kLineStart || state_ == State::kValue) && end - p >= 64) {
        taken = wholeBlock(p, end);
      }
      if (taken != 0) {
        p += taken;
        stop = p;
        if (state_ == State::kLineStart) {
          line = p;
          line_chars_ = 0;
        }
        continue;
      }
      stop = end - p > 64 ? p + 64 : end;
    }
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
        p = findBreak(p, stop);
        break;
      case State::kFailed:
        return false;
    }
  }
  // A column is only asked for in a key or "end_of_record": values never fail.
  if (state_ == State::kKey || state_ == State::kEnd || state_ == State::kAfterEnd) {
    line_chars_ += characters(std::string_view(line, static_cast<size_t>(end - line)));
  }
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
