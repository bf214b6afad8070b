// SPDX-License-Identifier: Apache-2.0
// The syntax-error texts of the JSON reader, the ones users know from the host tool. The reader
// itself runs on the library; these texts explain why it refused a text.
#pragma once

#include <string>
#include <string_view>

namespace base::json {

/// Why `text` is not one JSON text (white space around it allowed), or an empty text when it is.
/// With `first_only`, the check ends successfully where the first value ends.
std::string SyntaxError(std::string_view text, bool first_only);

/// A byte as the error texts show it: the byte read as a character (0xEF shows as 'ï'), quoted
/// with single quotes.
std::string QuoteByte(unsigned char c);

}  // namespace base::json
