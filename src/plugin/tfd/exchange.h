// SPDX-License-Identifier: Apache-2.0
// The one authenticated HTTP exchange with the services: the request, its trace dumps, the extra
// trusted certificates, and the answer decoded as JSON.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "kit/net/http_transport.h"
#include "plugin/tfd/context.h"

namespace tfd {

/// An answer to HTTPRequest. `Body` is the answer decoded as a JSON object, or nullopt when it
/// is not one (empty, not JSON, another kind of value, null): nullopt prints "map[]" and is
/// written back as null, while an empty object is written as {}.
/// For a GET of a URL that contains "gateservice" and ends in "/policies", `Body` is the object
/// {"policies": list}, the list being null when the answer was not a JSON array.
struct HTTPResponse {
  int Status = 0;
  std::optional<base::json::Object> Body;
};

/// One authenticated exchange: sends `method` to `url` with the header Authorization set to
/// `authorization` (as given, never traced) and Content-Type "application/json", with `body`
/// (nullopt: none), within 60 seconds. Replaces the trace printer from context.ContextTrace and
/// traces the request and the answer. Trusts the extra certificates of the PEM file named by
/// ADDITIONAL_CA_CERT besides the system's. Any status is an answer; the failure means that no
/// answer arrived or the request could not be formed, and carries the client's text.
base::Result<HTTPResponse> HTTPRequest(const Context& context, std::string_view method,
                                       std::string_view url, std::string_view authorization,
                                       std::optional<std::string_view> body);
/// The same with a body streamed from `body` (the trace shows it whole, written in pieces).
base::Result<HTTPResponse> HTTPRequest(const Context& context, std::string_view method,
                                       std::string_view url, std::string_view authorization,
                                       const kit::net::BodyProducer& body);

}  // namespace tfd
