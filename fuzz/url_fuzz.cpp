// SPDX-License-Identifier: Apache-2.0
// Fuzz target: URL parsing, writing back and the escaping helpers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (base::Result<base::URL> url = base::ParseURL(text)) {
    const std::string written = url->String();
    (void)url->Hostname();
    (void)url->Port();
    // Written-back text must never carry a byte the parser refuses.
    for (char ch : written) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7f) std::abort();
    }
    (void)base::ParseURL(written);
  } else if (url.error().text().rfind("parse \"", 0) != 0) {
    std::abort();
  }

  // Escaped forms hold no blank and decode back to the input.
  const std::string query = base::QueryEscape(text);
  base::Result<std::string> back = base::QueryUnescape(query);
  if (!back || *back != text || query.find(' ') != std::string::npos) std::abort();
  const std::string segment = base::EscapePathSegment(text);
  if (segment.find('/') != std::string::npos || segment.find('?') != std::string::npos) {
    std::abort();
  }

  base::QueryValues values = base::ParseQuery(text);
  base::SetQueryValue(values, "lifecycle_stage_names", std::string(text));
  const base::QueryValues again = base::ParseQuery(base::EncodeQuery(values));
  if (again.size() != values.size()) std::abort();
  return 0;
}
