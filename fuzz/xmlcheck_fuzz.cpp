// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes as an XML result file. The check must never crash, and the answer
// must not depend on how the bytes are cut into pieces.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/commands/xmlcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool whole = tfd::commands::IsValidXML(bytes);

  // Cut at a place the input itself chooses, and once more byte by byte for short inputs.
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  tfd::commands::XMLValidator halves;
  halves.Feed(bytes.substr(0, cut));
  halves.Feed(bytes.substr(cut));
  if (halves.Finish() != whole) std::abort();

  if (size <= 4096) {
    tfd::commands::XMLValidator bytewise;
    for (char c : bytes) bytewise.Feed(&c, 1);
    if (bytewise.Finish() != whole) std::abort();
  }
  return 0;
}
