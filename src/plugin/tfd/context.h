// SPDX-License-Identifier: Apache-2.0
// The service context every command works from, and the checks made on the pipeline
// environment and on a command's required flags.
#pragma once

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "base/cli/cli.h"
#include "base/error.h"

namespace tfd {

/// Where the service calls go and on whose behalf: one record per process, created empty by the
/// plug-in's Run and filled step by step (environment checks, endpoint discovery, the command).
class Context {
 public:
  /// Which provider environment the plug-in talks to: "dev", "staging" or "prod" ("" until set).
  const std::string& GetEnv() const { return environment_; }
  /// Lower-cases `value`: "dev" and "staging" are taken as they are, anything else (the empty
  /// text included) selects "prod".
  void SetEnv(std::string_view value);
  /// Diagnostic aid: "ToolchainID: ", "LogicalAppName: ", "BuildNumber: " and "Environment: ",
  /// each followed by a blank and the value, one per line, on `out`.
  void Print(std::ostream& out) const;

  std::string ToolchainID;
  std::string VornbrokerURL;
  std::string KelmURL;
  std::string GateserviceURL;
  std::string SonarqubeServerURL;
  std::string IamToken;
  std::string CfAPIURL;
  std::string ControlCenterURL;
  std::string EnvID;
  std::string LogicalAppName;
  std::string BuildNumber;
  std::string ContextTrace;

 private:
  std::string environment_;
};

/// Refuses pipeline variables that would silently change what is reported, unless TFD_NO_AUTO is
/// present (any value). The error text is the variable's name: "LOGICAL_APP_NAME" first, then
/// "BUILD_PREFIX". Presence counts, even with an empty value.
base::Error ProhibitEnvironmentVariables(const Context& context);

/// Derives the environment from NIMBRA_DEVOPS_ENV or, when that is absent, from the pipeline
/// host named by QVS_URL, and the toolchain id from TOOLCHAIN_ID or (pipeline only)
/// PIPELINE_TOOLCHAIN_ID. Never fails.
base::Error ValidateEnvironmentVariables(Context& context);

/// The value of a command's text flag by its long name ("" when not given).
using FlagLookup = std::function<std::string(std::string_view name)>;

/// Checks required text flags in the given order: the first whose value is empty gives
/// "tfd: <name> flag not specified".
base::Error ValidateArgs(std::span<const std::string_view> required, const FlagLookup& flag);
base::Error ValidateArgs(std::initializer_list<std::string_view> required, const FlagLookup& flag);
/// The same check against the parser's view of the running command.
base::Error ValidateArgs(std::span<const std::string_view> required,
                         const base::cli::Context& flags);
base::Error ValidateArgs(std::initializer_list<std::string_view> required,
                         const base::cli::Context& flags);

}  // namespace tfd
