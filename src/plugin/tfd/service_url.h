// SPDX-License-Identifier: Apache-2.0
// The URL helpers of service calls: the base a call's path is appended to, and a name as one
// segment of that path.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tfd {

/// The first path segment a service gains when TALLYFOLD_CLUSTER_URL stands in for its base.
inline constexpr std::string_view kKelmSegment = "/kelm";
inline constexpr std::string_view kGateserviceSegment = "/gateservice";

/// The base to which a service call's path is appended: TALLYFOLD_CLUSTER_URL (when set and not
/// empty) unchanged followed by `service_segment`, else `context_base` parsed and written back in
/// canonical form. `context_base` must parse in both cases; the failure is the parse error.
base::Result<std::string> ServiceBaseURL(std::string_view context_base,
                                         std::string_view service_segment);

/// `name` as one segment of a service path: escaped like any path segment, and a name of exactly
/// "." or ".." written "%2E" or "%2E%2E", so that it cannot stand for "this folder" or "the
/// folder above" and send the request to another resource.
std::string EscapeServicePathSegment(std::string_view name);

}  // namespace tfd
