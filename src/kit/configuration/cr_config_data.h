// SPDX-License-Identifier: Apache-2.0
// The host configuration record (the host tool's config.json) and its nested records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"
#include "kit/configuration/config_values.h"
#include "kit/configuration/persistor.h"

namespace kit::configuration {

/// The targeted account.
struct Account {
  std::string GUID;
  std::string Name;
  std::string Owner;
  friend bool operator==(const Account&, const Account&) = default;
};

/// The targeted resource group.
struct ResourceGroup {
  std::string GUID;
  std::string Name;
  std::string State;
  bool Default = false;
  std::string QuotaID;
  friend bool operator==(const ResourceGroup&, const ResourceGroup&) = default;
};

/// The targeted region: identifier and name.
struct Region {
  std::string ID;
  std::string Name;
  friend bool operator==(const Region&, const Region&) = default;
};

/// A plug-in repository.
struct PluginRepo {
  std::string Name;
  std::string URL;
  friend bool operator==(const PluginRepo&, const PluginRepo&) = default;
};

/// nullopt stands for the JSON null (no list), which differs from an empty list.
using PluginRepoList = std::optional<std::vector<PluginRepo>>;

/// The host configuration record. Keys are the field names, written in field order.
struct CRConfigData final : public DataInterface {
  std::string APIEndpoint;
  std::string ConsoleEndpoint;
  std::string CloudType;
  std::string CloudName;
  std::string Region;
  std::string RegionID;
  std::string IAMEndpoint;
  std::string IAMToken;
  std::string IAMRefreshToken;
  configuration::Account Account;
  configuration::ResourceGroup ResourceGroup;
  base::Moment LoginAt;
  bool ZYNETargeted = false;
  std::string ZYNEEnvID;
  PluginRepoList PluginRepos;
  bool SSLDisabled = false;
  std::string Locale;
  std::string Trace;
  std::string ColorEnabled;
  int64_t HTTPTimeout = 0;
  std::string CLIInfoEndpoint;
  bool CheckCLIVersionDisabled = false;
  bool UsageStatsDisabled = false;
  std::string SDKVersion;
  int64_t UpdateCheckInterval = 0;         // nanoseconds
  int64_t UpdateRetryCheckInterval = 0;    // nanoseconds
  int64_t UpdateNotificationInterval = 0;  // nanoseconds

  /// Every top-level key of the file as read; not written as a key of its own.
  KeyMap raw;

  /// The record's keys in field order, indented.
  base::Result<std::string> Marshal() const override;
  /// Case-insensitive keys, unknown keys ignored, a wrong-typed value leaves its field as it was
  /// and makes the result an error. On success `raw` is refilled from the same bytes.
  base::Error Unmarshal(std::string_view bytes) override;

  /// The record's fields as compact JSON, in field order; fails only for a moment whose year
  /// JSON cannot hold.
  base::Result<std::string> MarshalCompact() const;
  /// Replaces `raw` with the record's fields.
  void RefreshRaw();
};

// Shared by both records: nested values as JSON text, and their decoders.
std::string WritePluginRepos(const PluginRepoList& repos);
bool ReadPluginRepos(const base::json::Value& value, PluginRepoList& out);
bool ReadTime(const base::json::Value& value, base::Moment& out);

}  // namespace kit::configuration
