// SPDX-License-Identifier: Apache-2.0
// The configuration repository: every value of the host's two configuration records is read or
// changed through it. Each record is loaded from its file once, on first use, under a
// readers-writer lock; every change is written at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "kit/configuration/cf_config_data.h"
#include "kit/configuration/config_values.h"
#include "kit/configuration/cr_config_data.h"
#include "kit/configuration/persistor.h"

namespace kit::configuration {

/// Called with a failed load (refused access, or a failed write-back) or a failed save. Runs
/// while the record's lock is held.
using ErrorHandler = std::function<void(const base::Error&)>;

/// The kit's version as every whole-record write of the host record stores it in "SDKVersion":
/// "major.minor.build", or "" when all three numbers are zero.
std::string KitVersionText();

/// The Cloud Foundry record's view.
class CFConfig {
 public:
  virtual ~CFConfig() = default;
  virtual std::string APIEndpoint() = 0;  // "Target"
  virtual std::string APIVersion() = 0;
  virtual std::string AuthenticationEndpoint() = 0;  // "AuthorizationEndpoint"
  virtual OrganizationFields CurrentOrganization() = 0;
  virtual SpaceFields CurrentSpace() = 0;
  virtual std::string DopplerEndpoint() = 0;
  virtual std::string LoggregatorEndpoint() = 0;
  virtual std::string RoutingAPIEndpoint() = 0;
  virtual std::string SSHOAuthClient() = 0;
  virtual std::string MinCFCLIVersion() = 0;
  virtual std::string MinRecommendedCFCLIVersion() = 0;
  virtual base::Moment LoginAt() = 0;
  /// "APIVersion" and "Target" both not empty.
  virtual bool HasAPIEndpoint() = 0;
  virtual bool HasTargetedOrganization() = 0;
  virtual bool HasTargetedSpace() = 0;
  /// "AccessToken" not empty; the token is not examined.
  virtual bool IsLoggedIn() = 0;
  virtual std::string UAAEndpoint() = 0;      // "UaaEndpoint"
  virtual std::string UAARefreshToken() = 0;  // "RefreshToken"
  virtual std::string UAAToken() = 0;         // "AccessToken"
  /// Payload fields "email", "user_id", "user_name" of "AccessToken" ("" when undecodable).
  virtual std::string UserEmail() = 0;
  virtual std::string UserGUID() = 0;
  virtual std::string Username() = 0;

  virtual void SetAPIEndpoint(std::string endpoint) = 0;
  virtual void SetAPIVersion(std::string version) = 0;
  virtual void SetAuthenticationEndpoint(std::string endpoint) = 0;
  virtual void SetDopplerEndpoint(std::string endpoint) = 0;
  virtual void SetLoggregatorEndpoint(std::string endpoint) = 0;
  virtual void SetRoutingAPIEndpoint(std::string endpoint) = 0;
  virtual void SetUAAEndpoint(std::string endpoint) = 0;
  virtual void SetSSHOAuthClient(std::string client) = 0;
  virtual void SetMinCFCLIVersion(std::string version) = 0;
  virtual void SetMinRecommendedCFCLIVersion(std::string version) = 0;
  virtual void SetOrganization(OrganizationFields org) = 0;
  virtual void SetSpace(SpaceFields space) = 0;
  virtual void SetLoginAt(base::Moment at) = 0;
  /// Key-map writes: the file's keys unknown to the record survive.
  virtual void SetUAAToken(std::string token) = 0;
  virtual void SetUAARefreshToken(std::string token) = 0;
  /// Empties "AccessToken", "RefreshToken", "OrganizationFields", "SpaceFields", "LoginAt".
  virtual void ClearSession() = 0;
  /// Empties the endpoints and version, then the host's "ZYNEEnvID" and "ZYNETargeted".
  virtual void UnsetAPI() = 0;
};

/// Reads and changes the host configuration. Reads load a record on first use; changes are
/// saved at once, their failures going to the ErrorHandler.
class ReadWriter {
 public:
  virtual ~ReadWriter() = default;

  // Readings of the host record (the Cloud Foundry record where said).
  virtual std::string APIEndpoint() = 0;
  virtual bool HasAPIEndpoint() = 0;
  virtual std::string ColorEnabled() = 0;
  virtual std::string Trace() = 0;
  virtual std::string ZYNEEnvID() = 0;
  virtual std::string CloudName() = 0;
  virtual std::string CloudType() = 0;
  virtual std::string ConsoleEndpoint() = 0;
  virtual Account CurrentAccount() = 0;
  virtual configuration::Region CurrentRegion() = 0;
  virtual ResourceGroup CurrentResourceGroup() = 0;
  virtual int64_t HTTPTimeout() = 0;
  virtual bool HasTargetedAccount() = 0;
  /// Cloud Foundry "APIVersion" and "Target" both not empty.
  virtual bool HasTargetedCF() = 0;
  virtual bool HasTargetedZYNE() = 0;
  virtual bool HasTargetedPublicCF() = 0;
  virtual bool HasTargetedRegion() = 0;
  virtual bool HasTargetedResourceGroup() = 0;
  virtual std::string IAMEndpoint() = 0;
  virtual std::string IAMRefreshToken() = 0;
  /// "IAMToken" exactly as stored ("<type> <token>"); neither form nor expiry is checked.
  virtual std::string IAMToken() = 0;
  virtual std::string QLMAccountID() = 0;
  /// True when host "IAMToken" is not empty; only otherwise is the Cloud Foundry record read,
  /// and then the answer is whether its "AccessToken" is not empty.
  virtual bool IsLoggedIn() = 0;
  virtual bool IsLoggedInWithServiceID() = 0;
  virtual bool IsSSLDisabled() = 0;
  /// "Locale" exactly as stored; "" when unset.
  virtual std::string Locale() = 0;
  virtual std::string UserEmail() = 0;

  virtual configuration::CFConfig& CFConfig() = 0;
  virtual std::string CLIInfoEndpoint() = 0;
  virtual bool CheckCLIVersionDisabled() = 0;
  virtual std::string IAMID() = 0;
  virtual base::Moment LoginAt() = 0;
  virtual PluginRepoList PluginRepos() = 0;
  /// The first repository whose name equals `name` ignoring letter case.
  virtual std::optional<configuration::PluginRepo> PluginRepo(std::string_view name) = 0;
  virtual std::string SDKVersion() = 0;
  virtual int64_t UpdateCheckInterval() = 0;
  virtual int64_t UpdateNotificationInterval() = 0;
  virtual int64_t UpdateRetryCheckInterval() = 0;
  virtual bool UsageStatsDisabled() = 0;
  /// Payload field "email" of the identity token, else its "sub".
  virtual std::string UserDisplayText() = 0;

  // Changes, each saved at once.
  virtual void SetAPIEndpoint(std::string endpoint) = 0;
  virtual void SetConsoleEndpoint(std::string endpoint) = 0;
  virtual void SetIAMEndpoint(std::string endpoint) = 0;
  virtual void SetCLIInfoEndpoint(std::string endpoint) = 0;
  virtual void SetCloudName(std::string name) = 0;
  virtual void SetCloudType(std::string type) = 0;
  virtual void SetZYNEEnvID(std::string id) = 0;
  virtual void SetZYNETargeted(bool targeted) = 0;
  virtual void SetHTTPTimeout(int64_t timeout) = 0;
  virtual void SetCheckCLIVersionDisabled(bool disabled) = 0;
  virtual void SetUsageStatsDisabled(bool disabled) = 0;
  virtual void SetUpdateCheckInterval(int64_t nanoseconds) = 0;
  virtual void SetUpdateRetryCheckInterval(int64_t nanoseconds) = 0;
  virtual void SetUpdateNotificationInterval(int64_t nanoseconds) = 0;
  virtual void SetLoginAt(base::Moment at) = 0;
  virtual void SetAccount(Account account) = 0;
  virtual void SetResourceGroup(ResourceGroup group) = 0;
  virtual void SetRegion(configuration::Region region) = 0;
  /// Appends, without looking for an existing name.
  virtual void SetPluginRepo(configuration::PluginRepo repo) = 0;
  /// Removes the first repository named `name` ignoring letter case; nothing when none is.
  virtual void UnsetPluginRepo(std::string_view name) = 0;
  /// Key-map writes: the file's keys unknown to the record survive.
  virtual void SetIAMToken(std::string token) = 0;
  virtual void SetIAMRefreshToken(std::string token) = 0;
  /// These four set the host record, then the Cloud Foundry record.
  virtual void SetSSLDisabled(bool disabled) = 0;
  virtual void SetColorEnabled(std::string enabled) = 0;
  virtual void SetTrace(std::string trace) = 0;
  virtual void SetLocale(std::string locale) = 0;
  virtual void ClearSession() = 0;
  virtual void UnsetAPI() = 0;
};

/// The repository over the host configuration file and the Cloud Foundry configuration file,
/// as the directory rules name them now. Reads no file; only tests whether they exist.
std::unique_ptr<ReadWriter> NewCoreConfig(ErrorHandler on_error);
/// The repository over the given persistors. A fresh Cloud Foundry record carries the
/// community plug-in repository only when `cf_persistor` reports no file at this moment.
std::unique_ptr<ReadWriter> NewCoreConfigFromPersistor(std::unique_ptr<Persistor> cf_persistor,
                                                       std::unique_ptr<Persistor> cr_persistor,
                                                       ErrorHandler on_error);

}  // namespace kit::configuration
