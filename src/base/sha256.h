// SPDX-License-Identifier: Apache-2.0
// SHA-256 (FIPS 180-4) of a text in memory, for short stable identities.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

/// The 32-byte SHA-256 digest of `data`.
std::array<uint8_t, 32> SHA256(std::string_view data);
/// The digest in lower-case hexadecimal (64 digits).
std::string SHA256Hex(std::string_view data);

}  // namespace base
