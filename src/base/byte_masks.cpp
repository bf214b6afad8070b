// The masks with SSE2 (every x86-64 has it), AVX2 when the processor has it, else byte by byte.
#include "base/byte_masks.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace base {
namespace {

// Classifies 64 bytes of text at once into 64-bit masks for line feeds, carriage returns, UTF-8
// continuation bytes, ASCII capitals and colons, with bit i standing for p[i]. MaskBytes picks one
// of three routines that must give identical masks, so a change to one class of byte has to be
// made in each. The vector routines build the masks from 16- or 32-byte blocks shifted into place.
// The plain one tests single bytes and serves other compilers and processors.
[[maybe_unused]] ByteMasks maskBytesPlain(const char* p) {
  ByteMasks m;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    // The one must be 64 bits wide, since shifting a plain int by 32 or more is undefined.
    const uint64_t bit = uint64_t{1} << i;
    if (c == '\n') m.LineFeeds |= bit;
    if (c == '\r') m.CarriageReturns |= bit;
    if ((c & 0xC0) == 0x80) m.Continuations |= bit;
    if (c >= 'A' && c <= 'Z') m.Capitals |= bit;
    if (c == ':') m.Colons |= bit;
  }
  return m;
}

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

// Going through uint32_t stops sign extension: a 32-byte block whose last byte matches gives a
// negative int, which widened directly would also set bits 32 to 63.
constexpr uint64_t bits(int movemask) {
  return static_cast<uint64_t>(static_cast<uint32_t>(movemask));
}

ByteMasks maskBytesSSE2(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i colon = _mm_set1_epi8(':');
  // The compares are strict, so the bounds sit just outside A to Z. Bytes from 0x80 up read as
  // negative and fail the lower one.
  const __m128i below_capitals = _mm_set1_epi8('A' - 1);
  const __m128i above_capitals = _mm_set1_epi8('Z' + 1);
  // Continuation bytes are, read as signed, those below -64.
  const __m128i continuation_limit = _mm_set1_epi8(static_cast<char>(0xC0));
  ByteMasks m;
  for (int i = 0; i < 4; ++i) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto mask = [](__m128i v) { return bits(_mm_movemask_epi8(v)); };
    const int shift = 16 * i;
    m.LineFeeds |= mask(_mm_cmpeq_epi8(b, lf)) << shift;
    m.CarriageReturns |= mask(_mm_cmpeq_epi8(b, cr)) << shift;
    m.Continuations |= mask(_mm_cmplt_epi8(b, continuation_limit)) << shift;
    m.Capitals |= mask(_mm_and_si128(_mm_cmpgt_epi8(b, below_capitals),
                                     _mm_cmplt_epi8(b, above_capitals)))
                  << shift;
    m.Colons |= mask(_mm_cmpeq_epi8(b, colon)) << shift;
  }
  return m;
}

__attribute__((target("avx2"))) ByteMasks maskBytesAVX2(const char* p) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i colon = _mm256_set1_epi8(':');
  const __m256i below_capitals = _mm256_set1_epi8('A' - 1);
  const __m256i above_capitals = _mm256_set1_epi8('Z' + 1);
  const __m256i continuation_limit = _mm256_set1_epi8(static_cast<char>(0xC0));
  ByteMasks m;
  for (int i = 0; i < 2; ++i) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const int shift = 32 * i;
    m.LineFeeds |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf))) << shift;
    m.CarriageReturns |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, cr))) << shift;
    // AVX2 has no less-than compare for bytes, so the operands are swapped.
    m.Continuations |= bits(_mm256_movemask_epi8(_mm256_cmpgt_epi8(continuation_limit, b)))
                       << shift;
    m.Capitals |= bits(_mm256_movemask_epi8(_mm256_and_si256(
                      _mm256_cmpgt_epi8(b, below_capitals), _mm256_cmpgt_epi8(above_capitals, b))))
                  << shift;
    m.Colons |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, colon))) << shift;
  }
  return m;
}

bool haveAVX2() {
  static const bool have = __builtin_cpu_supports("avx2") != 0;
  return have;
}

#endif

}  // namespace

// Reads exactly 64 bytes from p, which needs no alignment; shorter text must be padded by the
// caller.
ByteMasks MaskBytes(const char* p) {
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
  return haveAVX2() ? maskBytesAVX2(p) : maskBytesSSE2(p);
#else
  return maskBytesPlain(p);
#endif
}

}  // namespace base
