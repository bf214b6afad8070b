// SPDX-License-Identifier: Apache-2.0
// Fuzz target: Base64 encoding by every kernel the processor runs, whole and in pieces the input
// chooses, against the plain kernel and the decoder; and both decoders on the raw input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace {

std::string encode(base::Base64Kernel kernel, std::string_view bytes, bool in_pieces) {
  base::Base64Encoder encoder(kernel);
  std::string out;
  size_t at = 0;
  for (size_t k = 0; in_pieces && k < bytes.size() && at < bytes.size(); ++k) {
    // Piece lengths from the input's own bytes: short and empty ones, now and then a long one;
    // whatever is left goes last.
    const auto b = static_cast<unsigned char>(bytes[k]);
    const size_t piece = std::min<size_t>(b < 0xe0 ? b % 8 : (b - 0xe0u) * 4, bytes.size() - at);
    encoder.Update(bytes.substr(at, piece), out);
    at += piece;
  }
  encoder.Update(bytes.substr(at), out);
  encoder.Finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string want = encode(base::Base64Kernel::kPlain, bytes, false);
  if (want.size() != base::Base64EncodedLength(size)) std::abort();
  for (base::Base64Kernel kernel :
       {base::Base64Kernel::kBest, base::Base64Kernel::kSSSE3, base::Base64Kernel::kAVX2}) {
    if (!base::Base64KernelAvailable(kernel)) continue;
    if (encode(kernel, bytes, false) != want || encode(kernel, bytes, true) != want) std::abort();
  }
  base::Result<std::string> back = base::Base64Decode(want);
  if (!back || *back != bytes) std::abort();

  (void)base::Base64Decode(bytes);
  (void)base::Base64URLDecode(bytes);
  return 0;
}
