// SPDX-License-Identifier: Apache-2.0
// The lcov check: 64 bytes at a time where every line in them is a plain KEY:value, a state per
// byte elsewhere.
#include "plugin/commands/lcovcheck.h"

#include <bit>

#include "base/byte_masks.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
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
// letters and its ":", or is "end_of_record" and its line break, and they do not end with a CR.
// Anything else (a line that fails, a key that ends the text) is left to the byte-wise steps,
// which then tell exactly where and why.
namespace {

struct Blocks {
  bool line_start;  // the last block ended a line
  bool in_key;      // the last block ended inside a line's key
  bool has_records;
  uint64_t lines;
  uint64_t key_chars;  // when in_key: the key's characters so far
};

// One block, from its masks; false to leave it to the byte-wise steps (nothing changed then).
__attribute__((always_inline)) inline bool block(const char* p, uint64_t lf, uint64_t cr,
                                                 uint64_t caps, uint64_t colons, Blocks& b) {
  const uint64_t breaks = lf | cr;
  if ((cr >> 63) != 0) return false;
  const uint64_t starts = ((breaks << 1) | (b.line_start ? 1U : 0U)) & ~breaks;
  // The lines that start with no capital must each be "end_of_record" and its line break.
  for (uint64_t others = starts & ~caps; others != 0; others &= others - 1) {
    const auto at = static_cast<size_t>(std::countr_zero(others));
    if (at + kEndOfRecord.size() >= 64 ||
        std::string_view(p + at, kEndOfRecord.size()) != kEndOfRecord ||
        ((breaks >> (at + kEndOfRecord.size())) & 1U) == 0) {
      return false;
    }
  }
  // Adding a key's first bit to its run of capitals carries to the byte after the run, which
  // must be the ":"; a run that reaches the block's end carries out of it. A key the last block
  // left open goes on from bit 0 (or ends there, at a ":"). Runs in values add nothing.
  const uint64_t going_on = b.in_key ? 1U : 0U;
  const uint64_t firsts = (starts | going_on) & caps;
  uint64_t sum = 0;
  const bool carried = __builtin_add_overflow(caps, firsts, &sum);
  const uint64_t ends = (sum & ~caps) | (going_on & ~caps);
  if ((ends & ~colons) != 0) return false;
  if (carried && !b.has_records) return false;  // an SF: key cut by the end: byte-wise
  if (!b.has_records) {
    for (uint64_t keys = starts & caps & (colons >> 2); keys != 0; keys &= keys - 1) {
      const auto at = static_cast<size_t>(std::countr_zero(keys));
      if (p[at] == 'S' && p[at + 1] == 'F') b.has_records = true;
    }
  }
  b.lines += static_cast<uint64_t>(std::popcount(lf) + std::popcount(cr & ~(lf >> 1)));
  if (carried) {
    const uint64_t key =
        firsts == going_on ? 0 : 63U - static_cast<unsigned>(std::countl_zero(firsts));
    b.key_chars = (key == 0 && b.in_key ? b.key_chars : 0) + (64 - key);
  }
  b.in_key = carried;
  b.line_start = (lf >> 63) != 0;
  return true;
}

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
// As many whole blocks from p on as pass; the bytes they took.
size_t blocksSSE2(const char* p, const char* end, Blocks& b) {
  using namespace base::masks;
  const char* const from = p;
  for (; end - p >= 64; p += 64) {
    if (!block(p, EqualSSE2(p, '\n'), EqualSSE2(p, '\r'), BetweenSSE2(p, 'A', 'Z'),
               EqualSSE2(p, ':'), b)) {
      break;
    }
  }
  return static_cast<size_t>(p - from);
}

__attribute__((target("avx2"))) size_t blocksAVX2(const char* p, const char* end, Blocks& b) {
  using namespace base::masks;
  const char* const from = p;
  for (; end - p >= 64; p += 64) {
    if (!block(p, EqualAVX2(p, '\n'), EqualAVX2(p, '\r'), BetweenAVX2(p, 'A', 'Z'),
               EqualAVX2(p, ':'), b)) {
      break;
    }
  }
  return static_cast<size_t>(p - from);
}

size_t wholeBlocks(const char* p, const char* end, Blocks& b) {
  return base::masks::HaveAVX2() ? blocksAVX2(p, end, b) : blocksSSE2(p, end, b);
}
#else
size_t wholeBlocks(const char*, const char*, Blocks&) { return 0; }
#endif

}  // namespace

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
      const bool in_key = state_ == State::kKey && has_records_;
      if ((state_ == State::kLineStart || state_ == State::kValue || in_key) && end - p >= 64) {
        Blocks b{state_ == State::kLineStart, in_key, has_records_, lines_, 0};
        const size_t taken = wholeBlocks(p, end, b);
        if (taken != 0) {
          if (b.in_key) {
            // The column of a fault later in this key: the characters of its line so far.
            line_chars_ =
                in_key && b.key_chars >= taken
                    ? line_chars_ +
                          characters(std::string_view(line, static_cast<size_t>(p - line))) + taken
                    : b.key_chars;
            key_length_ = 3;  // never SF: records are known already
            key_is_sf_ = false;
            state_ = State::kKey;
          } else {
            line_chars_ = 0;
            state_ = b.line_start ? State::kLineStart : State::kValue;
          }
          p += taken;
          line = p;
          stop = p;
          lines_ = b.lines;
          has_records_ = b.has_records;
          continue;
        }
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

void LcovChecker::Append(const LcovChecker& later) {
  const uint64_t lines = lines_;
  const bool has_records = has_records_;
  *this = later;
  lines_ += lines;
  has_records_ = has_records_ || has_records;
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
