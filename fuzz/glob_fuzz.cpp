// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary patterns and names for file-name pattern matching, in both path styles.
// Matching must never crash; a pattern that fails the up-front check against the empty name must
// fail for every name; cleaning a path twice changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // "pattern\nname"; without a line break the input is its own name too.
  const size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? input : input.substr(split + 1);
  for (base::PathStyle style : {base::PathStyle::kPosix, base::PathStyle::kWindows}) {
    const base::Result<bool> empty = base::Match(pattern, "", style);
    const base::Result<bool> matched = base::Match(pattern, name, style);
    // Against the empty name only the first chunk is compared, and a chunk is read to its end
    // whenever it is compared: an error found there is found for any name.
    if (!empty && matched) std::abort();
    const std::string once = base::CleanPath(name, style);
    if (base::CleanPath(once, style) != once) std::abort();
  }
  return 0;
}
