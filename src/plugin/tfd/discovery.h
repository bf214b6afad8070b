// SPDX-License-Identifier: Apache-2.0
// Endpoint discovery: the toolchain id and the service URLs the toolchain broker gives for it.
#pragma once

#include <string_view>

#include "base/cli/cli.h"
#include "base/error.h"
#include "plugin/tfd/context.h"

namespace tfd {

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

}  // namespace tfd
