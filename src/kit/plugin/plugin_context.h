// SPDX-License-Identifier: Apache-2.0
// The plug-in context: the host's configuration as a plug-in sees it, combined with the
// environment, plus the Cloud Foundry view, the token refreshes and the plug-in's own store.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "kit/configuration/repository.h"
#include "kit/plugin/plugin_config.h"

namespace kit::plugin {

/// The Cloud Foundry view of the context.
class CFContext {
 public:
  virtual ~CFContext() = default;
  virtual std::string APIEndpoint() = 0;
  virtual std::string APIVersion() = 0;
  virtual configuration::OrganizationFields CurrentOrganization() = 0;
  virtual configuration::SpaceFields CurrentSpace() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasTargetedOrganization() = 0;
  virtual bool HasTargetedSpace() = 0;
  virtual bool IsLoggedIn() = 0;
  /// Needs HasAPIEndpoint ("CloudFoundry API endpoint is not set" otherwise). Exchanges
  /// "RefreshToken" at "AuthorizationEndpoint"; on success stores "<type> <access token>" and the
  /// new refresh token (key-map writes) and returns the new token text. A client error is
  /// returned unchanged and nothing is stored.
  virtual base::Result<std::string> RefreshUAAToken() = 0;
  virtual std::string UAAEndpoint() = 0;
  virtual std::string UAARefreshToken() = 0;
  virtual std::string UAAToken() = 0;
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;
};

/// What a plug-in is handed. Every ReadWriter operation is one of the context too, forwarded
/// unchanged, except these, which the context answers itself:
///   APIEndpoint     host "APIEndpoint" when host "SDKVersion" compares at or above 0.1.1,
///                   else the Cloud Foundry "Target"
///   HasAPIEndpoint  APIEndpoint() is not empty
///   ColorEnabled    loads the host record, then NIMBRA_COLOR/CIRRANE_COLOR when not empty,
///                   else host "ColorEnabled"
///   Trace           loads the host record, then NIMBRA_TRACE/CIRRANE_TRACE when not empty,
///                   else host "Trace"
class PluginContext : public configuration::ReadWriter {
 public:
  virtual CFContext& CF() = 0;
  /// NIMBRA_CLI or CIRRANE_CLI; reads no file.
  virtual std::string CLIName() = 0;
  /// NIMBRA_PLUGIN_NAMESPACE or CIRRANE_PLUGIN_NAMESPACE; reads no file.
  virtual std::string CommandNamespace() = 0;
  virtual plugin::PluginConfig& PluginConfig() = 0;
  /// The plug-in's folder as given at construction.
  virtual std::string PluginDirectory() = 0;
  /// Exchanges host "IAMRefreshToken" at IAM_ENDPOINT (when not empty) or host "IAMEndpoint",
  /// path "/identity/token"; "IAM endpoint is not set" when both are empty. On success stores
  /// "<type> <access token>" and the new refresh token and returns the new token text.
  virtual base::Result<std::string> RefreshIAMToken() = 0;
  /// Not host "CheckCLIVersionDisabled".
  virtual bool VersionCheckEnabled() = 0;
};

/// Writes "configuration error: " + the error's text + a line break to standard error and ends
/// the process with status 2.
[[noreturn]] void ExitOnConfigError(const base::Error& err);

/// Where the context's failures go. Both default to ending the process.
struct ContextErrorHandlers {
  /// A host configuration record cannot be loaded or saved.
  configuration::ErrorHandler OnConfigError = ExitOnConfigError;
  /// The plug-in store cannot be loaded.
  LoadFailureHandler OnPluginConfigLoadFailure = ExitOnPluginConfigLoadFailure;
};

/// The context for the plug-in named `plugin_name`, over the host configuration files and the
/// plug-in store "<config dir>/plugins/<plugin_name>/config.json". Reads no file.
std::unique_ptr<PluginContext> InitPluginContext(std::string_view plugin_name,
                                                 ContextErrorHandlers handlers = {});

/// The context over a given repository, with the plug-in store in `plugin_path`.
std::unique_ptr<PluginContext> createPluginContext(
    std::string plugin_path, std::unique_ptr<configuration::ReadWriter> repository,
    LoadFailureHandler on_plugin_config_load_failure = ExitOnPluginConfigLoadFailure);

/// Compares dotted versions position by position as decimal numbers (a missing, empty or
/// non-numeric part counts as 0): 1 when `first` is higher, -1 when lower, 0 when equal.
int compareVersion(std::string_view first, std::string_view second);

}  // namespace kit::plugin
