// Service access: endpoint discovery, the authenticated HTTP exchange, the job link and the
// rule that turns a service base URL into a request base.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/cli/cli.h"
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

/// Settles the toolchain id (the flag "toolchainid" wins over the environment's) and asks the
/// toolchain broker for the service URLs. Errors: "toolchain ID value not provided", or "Failed "
/// followed by GetTallyfoldServerDetails' error.
base::Error AuthorizeUser(const FlagLookup& flags, Context& context);
base::Error AuthorizeUser(const base::cli::Context& flags, Context& context);

/// GET <broker>/globalauth/toolchainids/<ToolchainID> and, on 200, stores the six service URLs.
/// The broker base is TFD_BROKER_URL when set and not empty, else the build's base for the
/// context's environment. Errors: the client's failure; "You do not have access to the
/// toolchain" (403); "Authentication failed, try nimbra login" (401); "response code: <n>body:
/// <body>" (other statuses); kIncompleteBrokerAnswer for a 200 without the six texts; and, when
/// the broker was asked over https, "refusing to send the access token over plain http to
/// \"<url>\", a service URL from the toolchain broker" for a kelm or gateservice URL over plain
/// http to a host other than loopback (nothing is sent to it).
base::Error GetTallyfoldServerDetails(Context& context);

/// The error text of a 200 broker answer that lacks any of the six service URLs.
inline constexpr std::string_view kIncompleteBrokerAnswer =
    "invalid response from toolchain broker: service_urls missing or incomplete";

/// The link to the pipeline job: the flag "joburl" when given, else a console link built from
/// the pipeline variables, ControlCenterURL's scheme and host, and EnvID; "" when the pipeline
/// variables are missing or ControlCenterURL does not parse (traced).
std::string GetJobUrl(const FlagLookup& flags, const Context& context);
std::string GetJobUrl(const base::cli::Context& flags, const Context& context);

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
