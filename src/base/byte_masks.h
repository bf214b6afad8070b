// Bit masks over 64 bytes at a time, one bit per byte: the common ground of the line counting
// and the line-based checks, which then work on whole words instead of single bytes.
#pragma once

#include <cstdint>

namespace base {

/// What 64 bytes hold: bit i stands for byte i.
struct ByteMasks {
  uint64_t LineFeeds = 0;
  uint64_t CarriageReturns = 0;
  uint64_t Continuations = 0;  ///< UTF-8 continuation bytes, 0x80 to 0xBF
  uint64_t Capitals = 0;       ///< 'A' to 'Z'
  uint64_t Colons = 0;
};

/// The masks of the 64 bytes at `p`, with AVX2 where the processor has it.
ByteMasks MaskBytes(const char* p);

}  // namespace base
