// SPDX-License-Identifier: Apache-2.0
// The host tool's environment variables.
#include "kit/configuration/env.h"

#include "base/os.h"

namespace kit::configuration {

std::string Env::Get() const {
  for (std::string_view name : names()) {
    // A variable set to the empty text counts as unset.
    std::string value = base::GetEnv(std::string(name).c_str()).value_or("");
    if (!value.empty()) return value;
  }
  return "";
}

}  // namespace kit::configuration
