// SPDX-License-Identifier: Apache-2.0
// The Cloud Foundry configuration record (.cf/config.json) and its nested records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/timefmt.h"
#include "kit/configuration/config_values.h"
#include "kit/configuration/cr_config_data.h"
#include "kit/configuration/persistor.h"

namespace kit::configuration {

/// The address of the public Cloud Foundry community plug-in repository, the default repository
/// of a fresh record.
inline constexpr const char* kCFCommunityRepoName = "CF-Community";
inline constexpr const char* kCFCommunityRepoURL = "https://plugins.cloudfoundry.org";
/// The only format version the record is read from.
inline constexpr int64_t kCFConfigVersion = 3;

/// An organisation's quota; the one nested record with key names of its own.
struct QuotaFields {
  std::string GUID;                      // "guid", left out when empty
  std::string Name;                      // "name"
  int64_t MemoryLimit = 0;               // "memory_limit"
  int64_t InstanceMemoryLimit = 0;       // "instance_memory_limit"
  int64_t RoutesLimit = 0;               // "total_routes"
  int64_t ServicesLimit = 0;             // "total_services"
  bool NonBasicServicesAllowed = false;  // "non_basic_services_allowed"
  int64_t AppInstanceLimit = 0;          // "app_instance_limit"
  friend bool operator==(const QuotaFields&, const QuotaFields&) = default;
};

/// The targeted organisation.
struct OrganizationFields {
  std::string GUID;
  std::string Name;
  QuotaFields QuotaDefinition;
  friend bool operator==(const OrganizationFields&, const OrganizationFields&) = default;
};

/// The targeted space.
struct SpaceFields {
  std::string GUID;
  std::string Name;
  bool AllowSSH = false;
  friend bool operator==(const SpaceFields&, const SpaceFields&) = default;
};

/// The Cloud Foundry configuration record. Keys are the field names, written in field order.
struct CFConfigData final : public DataInterface {
  int64_t ConfigVersion = 0;
  std::string Target;
  std::string APIVersion;
  std::string AuthorizationEndpoint;
  std::string LoggregatorEndpoint;
  std::string DopplerEndpoint;
  std::string UaaEndpoint;
  std::string RoutingAPIEndpoint;
  base::Moment LoginAt;
  std::string AccessToken;
  std::string RefreshToken;
  std::string UAAOAuthClient;
  std::string UAAOAuthClientSecret;
  std::string SSHOAuthClient;
  configuration::OrganizationFields OrganizationFields;
  configuration::SpaceFields SpaceFields;
  bool SSLDisabled = false;
  uint64_t AsyncTimeout = 0;
  std::string Trace;
  std::string ColorEnabled;
  std::string Locale;
  PluginRepoList PluginRepos;
  std::string MinCLIVersion;
  std::string MinRecommendedCLIVersion;

  KeyMap raw;

  /// A fresh record: the kit's client identifier and, when `with_default_repo`, the community
  /// plug-in repository.
  static CFConfigData Fresh(bool with_default_repo);

  /// The record in field order, indented; "ConfigVersion" is always written as 3.
  base::Result<std::string> Marshal() const override;
  /// Decodes like the host record; a "ConfigVersion" other than 3 empties the whole record
  /// (client identifier and repositories included) and its key map, with no error.
  base::Error Unmarshal(std::string_view bytes) override;

  base::Result<std::string> MarshalCompact() const;
  void RefreshRaw();
};

}  // namespace kit::configuration
