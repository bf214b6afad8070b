// SPDX-License-Identifier: Apache-2.0
// Bit masks over 64 bytes, one bit per byte (bit i for byte i), for the code that walks text a
// block at a time: with SSE2, which every x86-64 has, and with AVX2 for functions compiled for
// it (target("avx2")), which alone may call the AVX2 forms.
#pragma once

#include <cstdint>

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>

namespace base::masks {

inline constexpr bool kAvailable = true;

constexpr uint64_t bits(int movemask) {
  return static_cast<uint64_t>(static_cast<uint32_t>(movemask));
}

/// The bytes of p[0..64) for which `test` (of 16 bytes at a time) holds.
template <class Test>
inline uint64_t bytesSSE2(const char* p, Test test) {
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= bits(_mm_movemask_epi8(test(v))) << (16 * i);
  }
  return mask;
}

/// Those equal to `c`.
inline uint64_t EqualSSE2(const char* p, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  return bytesSSE2(p, [&](__m128i v) { return _mm_cmpeq_epi8(v, wanted); });
}
/// Those below `limit`, both read as signed (UTF-8 continuation bytes: below '\xC0').
inline uint64_t BelowSSE2(const char* p, char limit) {
  const __m128i l = _mm_set1_epi8(limit);
  return bytesSSE2(p, [&](__m128i v) { return _mm_cmplt_epi8(v, l); });
}
/// Those from `low` to `high` (ASCII).
inline uint64_t BetweenSSE2(const char* p, char low, char high) {
  const __m128i below = _mm_set1_epi8(static_cast<char>(low - 1));
  const __m128i above = _mm_set1_epi8(static_cast<char>(high + 1));
  return bytesSSE2(p, [&](__m128i v) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
  });
}

__attribute__((target("avx2"), always_inline)) inline uint64_t EqualAVX2(const char* p, char c) {
  const __m256i wanted = _mm256_set1_epi8(c);
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, wanted))) |
         bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, wanted))) << 32;
}
__attribute__((target("avx2"), always_inline)) inline uint64_t BelowAVX2(const char* p,
                                                                         char limit) {
  const __m256i l = _mm256_set1_epi8(limit);
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return bits(_mm256_movemask_epi8(_mm256_cmpgt_epi8(l, v0))) |
         bits(_mm256_movemask_epi8(_mm256_cmpgt_epi8(l, v1))) << 32;
}
__attribute__((target("avx2"), always_inline)) inline uint64_t BetweenAVX2(const char* p, char low,
                                                                           char high) {
  const __m256i below = _mm256_set1_epi8(static_cast<char>(low - 1));
  const __m256i above = _mm256_set1_epi8(static_cast<char>(high + 1));
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i in0 = _mm256_and_si256(_mm256_cmpgt_epi8(v0, below), _mm256_cmpgt_epi8(above, v0));
  const __m256i in1 = _mm256_and_si256(_mm256_cmpgt_epi8(v1, below), _mm256_cmpgt_epi8(above, v1));
  return bits(_mm256_movemask_epi8(in0)) | bits(_mm256_movemask_epi8(in1)) << 32;
}

/// Whether the processor runs AVX2.
inline bool HaveAVX2() {
  static const bool have = __builtin_cpu_supports("avx2") != 0;
  return have;
}

}  // namespace base::masks

#else

namespace base::masks {
inline constexpr bool kAvailable = false;
}  // namespace base::masks

#endif
