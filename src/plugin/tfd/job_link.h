// SPDX-License-Identifier: Apache-2.0
// The link to the pipeline job that a record carries.
#pragma once

#include <string>

#include "base/cli/cli.h"
#include "plugin/tfd/context.h"

namespace tfd {

/// The link to the pipeline job: the flag "joburl" when given, else a console link built from
/// the pipeline variables, ControlCenterURL's scheme and host, and EnvID; "" when the pipeline
/// variables are missing or ControlCenterURL does not parse (traced).
std::string GetJobUrl(const FlagLookup& flags, const Context& context);
std::string GetJobUrl(const base::cli::Context& flags, const Context& context);

}  // namespace tfd
