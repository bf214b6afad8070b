// SPDX-License-Identifier: Apache-2.0
// What the JSON reader offers the other parts of the JSON code beyond json.h.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace base::json {

struct ParsedTop {
  Value root;
  std::optional<Members> members;  // set when the top level was an object read as members
};

/// Reads one JSON text (`first_only`: the first value of it). With `members_mode`, a top-level
/// object arrives as its members in input order, duplicates kept.
Result<ParsedTop> ReadText(std::string_view text, bool first_only, bool members_mode);

/// The kind as the error texts name it.
const char* KindWord(Kind kind);

}  // namespace base::json
