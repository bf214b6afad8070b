// SPDX-License-Identifier: Apache-2.0
// Base64: standard padded encoding (whole or streamed); decoding of the standard padded form and
// of the URL-safe unpadded one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

/// Standard alphabet (A-Z a-z 0-9 + /), "=" padding to a multiple of four, no line breaks:
/// "foob" -> "Zm9vYg==".
std::string Base64Encode(std::string_view data);

/// The length of the standard padded encoding of n bytes: 4 * ceil(n / 3).
constexpr uint64_t Base64EncodedLength(uint64_t n) { return (n + 2) / 3 * 4; }

/// The ways the encoder can turn groups into characters, all with the same output. Which of the
/// vector ones a processor can run is known only at run time.
enum class Base64Kernel : uint8_t { kBest, kPlain, kSSSE3, kAVX2 };

/// Whether this build on this processor can run `kernel` (kBest and kPlain always).
bool Base64KernelAvailable(Base64Kernel kernel);

/// Encodes a byte stream piece by piece, so a large file never has to be held whole. Feeding
/// the pieces of a text and then calling Finish appends exactly Base64Encode of the whole text.
class Base64Encoder {
 public:
  /// With the fastest kernel the processor runs unless told otherwise (tests compare them all);
  /// one it cannot run falls back to kPlain.
  explicit Base64Encoder(Base64Kernel kernel = Base64Kernel::kBest);

  /// Appends the encoding of every complete 3-byte group seen so far to `out`; up to two bytes
  /// wait for the next call.
  void Update(std::string_view data, std::string& out);
  /// The same into `out`, which has room for Base64EncodedLength(data.size() + 2) characters;
  /// returns the end of what was written.
  char* Update(std::string_view data, char* out);
  /// Appends the last group with its padding; the encoder is then ready for a new stream.
  void Finish(std::string& out);

 private:
  Base64Kernel kernel_;
  unsigned char pending_[2] = {0, 0};
  size_t pending_size_ = 0;
};

/// Decodes URL-safe base64 without padding (alphabet A-Z a-z 0-9 - _). CR and LF are skipped;
/// non-zero leftover bits in the last character are accepted. Any other byte (also "=") fails
/// with "illegal base64 data at input byte N" (N counted from 0), as does a lone last character.
Result<std::string> Base64URLDecode(std::string_view text);

/// Decodes standard padded base64 (alphabet A-Z a-z 0-9 + /, "=" filling the last group of four).
/// Blanks, tabs, CR and LF are skipped anywhere; non-zero leftover bits are accepted. A group left
/// short, padding anywhere but at the end, or any other byte fails with "illegal base64 data at
/// input byte N".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace base
