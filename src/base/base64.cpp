// Base64: standard padded encoding (whole or streamed); decoding of the standard padded form and
// of the URL-safe unpadded one.
#include "base/base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define TFD_BASE64_SSSE3 1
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

#if defined(TFD_BASE64_SSSE3)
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

bool haveSSSE3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Encodes `groups` complete 3-byte groups of `in` into 4 * groups characters at `out`.
void encodeGroups(const unsigned char* in, size_t groups, char* out) {
#if defined(TFD_BASE64_SSSE3)
  if (groups >= 6 && haveSSSE3()) {
    const size_t done = encodeGroupsSSSE3(in, groups, out);
    in += done * 3;
    out += done * 4;
    groups -= done;
  }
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
      encodeGroups(group, 1, out.data() + at);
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
  encodeGroups(in, groups, out.data() + at);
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
      encodeGroups(group, 1, out);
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
  encodeGroups(in, groups, out);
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
