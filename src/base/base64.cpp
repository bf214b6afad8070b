// SPDX-License-Identifier: Apache-2.0
// Base64: standard padded encoding (whole or streamed); decoding of the standard padded form and
// of the URL-safe unpadded one.
#include "base/base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TFD_BASE64_X86 1
#endif

namespace base {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr unsigned char kInvalid = 0xff;

using DecodeMap = std::array<unsigned char, 256>;

constexpr DecodeMap decodeMap(const char (&alphabet)[65]) {
  DecodeMap map{};
  for (auto& v : map) v = kInvalid;
  for (unsigned char i = 0; i < 64; ++i) map[static_cast<unsigned char>(alphabet[i])] = i;
  return map;
}

constexpr DecodeMap kStandardDecode = decodeMap(kStandard);
constexpr DecodeMap kURLDecode =
    decodeMap("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

// The two characters of every 12-bit value: one lookup per half of a 3-byte group instead of one
// per character (8 KiB, which stays in the first-level cache).
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kStandard[v >> 6], kStandard[v & 63]};
  return pairs;
}();

// The first six bytes at `in` as a 48-bit big-endian number; reads eight bytes.
uint64_t loadSix(const unsigned char* in) {
#if defined(__GNUC__)
  uint64_t word = 0;
  std::memcpy(&word, in, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word >> 16;
#else
  uint64_t word = 0;
  for (int i = 0; i < 6; ++i) word = (word << 8) | in[i];
  return word;
#endif
}

#if defined(TFD_BASE64_X86)
// Four groups per step with byte shuffles, on processors that have them (every x86-64 of the last
// fifteen years, but not the baseline the release is built for); returns the groups encoded.
// Reads 16 bytes for every 12 it encodes, so it stops while 16 are left.
__attribute__((target("ssse3"))) size_t encodeGroupsSSSE3(const unsigned char* in, size_t groups,
                                                          char* out) {
  // Each group a b c into a 32-bit lane as b a c b: its two 16-bit halves then hold the four
  // 6-bit values at places that one multiplication each brings to the bottom of a byte.
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  // The value to add to a 6-bit value to get its character, by range: 0 for 26..51, 1..10 for
  // 52..61, 11 for 62, 12 for 63, 13 for 0..25.
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t done = 0;
  for (; groups - done >= 6; done += 4, in += 12, out += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    bytes = _mm_shuffle_epi8(bytes, spread);
    const __m128i first_third = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0fc0fc00)),
                                                _mm_set1_epi32(0x04000040));
    const __m128i second_fourth = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003f03f0)),
                                                  _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(first_third, second_fourth);
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i below_26 = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(below_26, _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
  }
  return done;
}

// Eight groups per step: the SSSE3 step on both 128-bit halves of a 256-bit register at once.
// Byte shuffles stay within a half, so each half must hold its own twelve bytes: the lower half
// takes them at its top (the register is loaded from four bytes before the groups), the upper
// half at its bottom. Only the first step may not read before `in`; it loads from `in` and moves
// the words up instead. Returns the groups encoded; reads 32 bytes for the first 24 and 28 past
// the start of every later step, so it needs 11 groups to start and goes on while 10 are left.
__attribute__((target("avx2"))) size_t encodeGroupsAVX2(const unsigned char* in, size_t groups,
                                                        char* out) {
  if (groups < 11) return 0;
  const __m256i spread =
      _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                       1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // The value to add to a 6-bit value to get its character, indexed by range: 0 for 0..25, 1 for
  // 26..51, 2..11 for 52..61, 12 for 62, 13 for 63; the same in both halves.
  const __m256i offsets =
      _mm256_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0,  //
                       'A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
  const unsigned char* const start = in;
  // The last place a later step may start: ten groups before the end.
  const unsigned char* const last = in + (groups - 10) * 3;
  __m256i bytes =
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                                  _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
  for (;;) {
    bytes = _mm256_shuffle_epi8(bytes, spread);
    const __m256i first_third = _mm256_mulhi_epu16(
        _mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
    const __m256i second_fourth = _mm256_mullo_epi16(
        _mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(first_third, second_fourth);
    // 52..63 to 1..12, the rest to 0; then one more for everything from 26 on.
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
    in += 24;
    out += 32;
    if (in > last) return static_cast<size_t>(in - start) / 3;
    bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - 4));
  }
}

bool haveSSSE3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

bool haveAVX2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return haveSSSE3() && __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

// Encodes `groups` complete 3-byte groups of `in` into 4 * groups characters at `out`, with a
// kernel the processor runs.
void encodeGroups(Base64Kernel kernel, const unsigned char* in, size_t groups, char* out) {
#if defined(TFD_BASE64_X86)
  if (kernel == Base64Kernel::kAVX2) {
    const size_t done = encodeGroupsAVX2(in, groups, out);
    in += done * 3;
    out += done * 4;
    groups -= done;
  }
  // The wider kernel leaves up to ten groups, enough for one or more steps of this one.
  if (kernel != Base64Kernel::kPlain && groups >= 6) {
    const size_t done = encodeGroupsSSSE3(in, groups, out);
    in += done * 3;
    out += done * 4;
    groups -= done;
  }
#else
  (void)kernel;
#endif
  // Two groups per step while eight bytes can be read. The characters are put together in a
  // local buffer and written at once, so no write to `out` can be taken to change `in`.
  for (; groups >= 3; groups -= 2, in += 6, out += 8) {
    const uint64_t v = loadSix(in);
    char chars[8];
    std::memcpy(chars, kPairs[v >> 36].data(), 2);
    std::memcpy(chars + 2, kPairs[(v >> 24) & 0xfff].data(), 2);
    std::memcpy(chars + 4, kPairs[(v >> 12) & 0xfff].data(), 2);
    std::memcpy(chars + 6, kPairs[v & 0xfff].data(), 2);
    std::memcpy(out, chars, sizeof chars);
  }
  for (; groups > 0; --groups, in += 3, out += 4) {
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    char chars[4];
    std::memcpy(chars, kPairs[v >> 12].data(), 2);
    std::memcpy(chars + 2, kPairs[v & 0xfff].data(), 2);
    std::memcpy(out, chars, sizeof chars);
  }
}

// The last one or two bytes with their padding.
void encodeTail(const unsigned char* in, size_t size, std::string& out) {
  if (size == 0) return;
  const uint32_t v = uint32_t{in[0]} << 16 | (size > 1 ? uint32_t{in[1]} << 8 : 0);
  out += kStandard[v >> 18];
  out += kStandard[(v >> 12) & 63];
  out += size > 1 ? kStandard[(v >> 6) & 63] : '=';
  out += '=';
}

Error illegalAt(size_t offset) {
  return Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

// What sets the two decoded forms apart.
struct DecodeRules {
  const DecodeMap* digits;
  // "=" fills the last quantum up to four characters; an unfilled quantum is an error.
  bool padded;
  // Blanks and tabs are skipped like line breaks (the bodies of PEM blocks are indented at times).
  bool skip_blanks;
};

Result<std::string> decode(std::string_view text, const DecodeRules& rules) {
  auto skipped = [&rules](unsigned char c) {
    return c == '\n' || c == '\r' || (rules.skip_blanks && (c == ' ' || c == '\t'));
  };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  size_t si = 0;
  for (;;) {
    // One quantum of up to four characters; skipped characters do not count.
    unsigned char quantum[4] = {0, 0, 0, 0};
    int length = 4;
    for (int j = 0; j < 4; ++j) {
      if (si == text.size()) {
        if (j == 0) return out;
        // One character alone carries only six bits: not even one byte.
        if (j == 1 || rules.padded) return illegalAt(si - 1);
        length = j;
        break;
      }
      const auto c = static_cast<unsigned char>(text[si++]);
      const unsigned char v = (*rules.digits)[c];
      if (v != kInvalid) {
        quantum[j] = v;
        continue;
      }
      if (skipped(c)) {
        --j;
        continue;
      }
      if (c == '=' && rules.padded && j >= 2) {
        // The padding ends the text: the rest of the quantum is "=", then only skipped bytes.
        length = j;
        int missing = 3 - j;
        for (; si < text.size(); ++si) {
          const auto d = static_cast<unsigned char>(text[si]);
          if (d == '=' && missing > 0) {
            --missing;
          } else if (!skipped(d)) {
            return illegalAt(si);
          }
        }
        if (missing > 0) return illegalAt(si - 1);
        break;
      }
      return illegalAt(si - 1);
    }
    const uint32_t bits = uint32_t{quantum[0]} << 18 | uint32_t{quantum[1]} << 12 |
                          uint32_t{quantum[2]} << 6 | quantum[3];
    out += static_cast<char>(bits >> 16);
    if (length > 2) out += static_cast<char>((bits >> 8) & 0xff);
    if (length > 3) out += static_cast<char>(bits & 0xff);
    if (length < 4) return out;
  }
}

}  // namespace

bool Base64KernelAvailable(Base64Kernel kernel) {
  switch (kernel) {
    case Base64Kernel::kBest:
    case Base64Kernel::kPlain:
      return true;
#if defined(TFD_BASE64_X86)
    case Base64Kernel::kSSSE3:
      return haveSSSE3();
    case Base64Kernel::kAVX2:
      return haveAVX2();
#else
    case Base64Kernel::kSSSE3:
    case Base64Kernel::kAVX2:
      return false;
#endif
  }
  return false;
}

Base64Encoder::Base64Encoder(Base64Kernel kernel) : kernel_(kernel) {
  if (kernel_ == Base64Kernel::kBest) {
    static const Base64Kernel best =
        Base64KernelAvailable(Base64Kernel::kAVX2)    ? Base64Kernel::kAVX2
        : Base64KernelAvailable(Base64Kernel::kSSSE3) ? Base64Kernel::kSSSE3
                                                      : Base64Kernel::kPlain;
    kernel_ = best;
  } else if (!Base64KernelAvailable(kernel_)) {
    kernel_ = Base64Kernel::kPlain;
  }
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve(Base64EncodedLength(data.size()));
  Base64Encoder encoder;
  encoder.Update(data, out);
  encoder.Finish(out);
  return out;
}

void Base64Encoder::Update(std::string_view data, std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t size = data.size();
  // Complete the group left over from the previous call.
  while (pending_size_ > 0 && pending_size_ < 3 && size > 0) {
    if (pending_size_ == 2) {
      const unsigned char group[3] = {pending_[0], pending_[1], *in};
      const size_t at = out.size();
      out.resize(at + 4);
      encodeGroups(kernel_, group, 1, out.data() + at);
      pending_size_ = 0;
    } else {
      pending_[pending_size_++] = *in;
    }
    ++in;
    --size;
  }
  if (pending_size_ > 0) return;
  const size_t groups = size / 3;
  const size_t at = out.size();
  out.resize(at + groups * 4);
  encodeGroups(kernel_, in, groups, out.data() + at);
  in += groups * 3;
  size -= groups * 3;
  for (size_t i = 0; i < size; ++i) pending_[pending_size_++] = in[i];
}

char* Base64Encoder::Update(std::string_view data, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t size = data.size();
  while (pending_size_ > 0 && pending_size_ < 3 && size > 0) {
    if (pending_size_ == 2) {
      const unsigned char group[3] = {pending_[0], pending_[1], *in};
      encodeGroups(kernel_, group, 1, out);
      out += 4;
      pending_size_ = 0;
    } else {
      pending_[pending_size_++] = *in;
    }
    ++in;
    --size;
  }
  if (pending_size_ > 0) return out;
  const size_t groups = size / 3;
  encodeGroups(kernel_, in, groups, out);
  out += groups * 4;
  in += groups * 3;
  size -= groups * 3;
  for (size_t i = 0; i < size; ++i) pending_[pending_size_++] = in[i];
  return out;
}

void Base64Encoder::Finish(std::string& out) {
  encodeTail(pending_, pending_size_, out);
  pending_size_ = 0;
}

Result<std::string> Base64URLDecode(std::string_view text) {
  return decode(text, DecodeRules{&kURLDecode, false, false});
}

Result<std::string> Base64Decode(std::string_view text) {
  return decode(text, DecodeRules{&kStandardDecode, true, true});
}

}  // namespace base
