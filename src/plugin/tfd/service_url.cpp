// SPDX-License-Identifier: Apache-2.0
// The base of a service call and the escaping of a name as one segment of its path.
#include "plugin/tfd/service_url.h"

#include <string>

#include "base/os.h"
#include "base/url.h"

namespace tfd {

base::Result<std::string> ServiceBaseURL(std::string_view context_base,
                                         std::string_view service_segment) {
  base::Result<base::URL> parsed = base::ParseURL(context_base);
  if (!parsed) return parsed.error();
  std::string cluster = base::GetEnv("TALLYFOLD_CLUSTER_URL").value_or("");
  if (!cluster.empty()) return cluster + std::string(service_segment);
  return parsed->String();
}

std::string EscapeServicePathSegment(std::string_view name) {
  std::string segment = base::EscapePathSegment(name);
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return segment;
}

}  // namespace tfd
