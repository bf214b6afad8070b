// SPDX-License-Identifier: Apache-2.0
// The host configuration record: decoding with the host tool's rules and writing in field order.
#include "kit/configuration/cr_config_data.h"

namespace kit::configuration {

namespace json = base::json;

namespace {

// Turns the host configuration record into JSON and back. Both ways of writing start from
// MarshalCompact, which fixes the key order: Marshal indents its text, and RefreshRaw parses it to
// rebuild raw. Unmarshal reads the same bytes twice, first into the typed fields, with nested
// values going through the read helpers, then into a fresh KeyMap that replaces raw once both
// passes succeed. Code that sets a field directly leaves raw stale until RefreshRaw or a
// successful Unmarshal.
bool readAccount(const json::Value& value, Account& out) {
  if (!value.is_object()) return false;
  return !json::RecordDecoder("Account")
              .Text("GUID", &out.GUID)
              .Text("Name", &out.Name)
              .Text("Owner", &out.Owner)
              .DecodeObject(value.as_object());
}

bool readResourceGroup(const json::Value& value, ResourceGroup& out) {
  if (!value.is_object()) return false;
  // DecodeObject returns an error that tests true on failure, so the negation makes true mean
  // success.
  return !json::RecordDecoder("ResourceGroup")
              .Text("GUID", &out.GUID)
              .Text("Name", &out.Name)
              .Text("State", &out.State)
              .Boolean("Default", &out.Default)
              .Text("QuotaID", &out.QuotaID)
              .DecodeObject(value.as_object());
}

}  // namespace

std::string WritePluginRepos(const PluginRepoList& repos) {
  // The null text reads back as nullopt in ReadPluginRepos, while an empty vector gives [] and
  // reads back as an empty list, so a round trip keeps the two apart.
  if (!repos) return "null";
  std::string out = "[";
  for (const PluginRepo& repo : *repos) {
    // Before the first element out holds just the bracket, size 1, so the comma goes in front of
    // the second and later elements and none trails.
    if (out.size() > 1) out += ",";
    out += json::ObjectWriter()
               .Field("Name", std::string_view(repo.Name))
               .Field("URL", std::string_view(repo.URL))
               .Finish();
  }
  return out + "]";
}

// A value that is neither null nor an array leaves out untouched. An array replaces out even when
// the result is false, with one entry per element: [null, 5, {"Name":"a"}] gives two empty repos,
// then a, and returns false because of the 5.
bool ReadPluginRepos(const json::Value& value, PluginRepoList& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_array()) return false;
  std::vector<PluginRepo> repos;
  bool ok = true;
  for (const json::Value& element : value.as_array()) {
    PluginRepo repo;
    if (element.is_object()) {
      // The decode stands left of ok so that it runs for each object; with ok first, one bad
      // element would short-circuit the decoding of those after it.
      ok = !json::RecordDecoder("PluginRepo")
                .Text("Name", &repo.Name)
                .Text("URL", &repo.URL)
                .DecodeObject(element.as_object()) &&
           ok;
    } else if (!element.is_null()) {
      ok = false;
    }
    repos.push_back(std::move(repo));
  }
  out = std::move(repos);
  return ok;
}

// Assigns out only after the text has parsed, so a non-string or a malformed time keeps the
// earlier moment.
bool ReadTime(const json::Value& value, base::Moment& out) {
  if (!value.is_string()) return false;
  base::Result<base::Moment> moment = base::ParseRFC3339Moment(value.as_string());
  if (!moment) return false;
  out = *moment;
  return true;
}

base::Result<std::string> CRConfigData::MarshalCompact() const {
  // The time is formatted before the writer starts, because it can fail and its error must be
  // returned instead of a record.
  base::Result<std::string> login_at = base::RFC3339NanoForJSON(LoginAt);
  if (!login_at) return login_at.error();
  json::ObjectWriter w;
  // The order of these calls is the key order of the output. Nested records and the plug-in list
  // use RawField because they are already JSON text. A new field needs an entry here and one in
  // Unmarshal under the same key, or it is lost between a save and a load.
  w.Field("APIEndpoint", std::string_view(APIEndpoint))
      .Field("ConsoleEndpoint", std::string_view(ConsoleEndpoint))
      .Field("CloudType", std::string_view(CloudType))
      .Field("CloudName", std::string_view(CloudName))
      .Field("Region", std::string_view(Region))
      .Field("RegionID", std::string_view(RegionID))
      .Field("IAMEndpoint", std::string_view(IAMEndpoint))
      .Field("IAMToken", std::string_view(IAMToken))
      .Field("IAMRefreshToken", std::string_view(IAMRefreshToken))
      .RawField("Account", json::ObjectWriter()
                               .Field("GUID", std::string_view(Account.GUID))
                               .Field("Name", std::string_view(Account.Name))
                               .Field("Owner", std::string_view(Account.Owner))
                               .Finish())
      .RawField("ResourceGroup", json::ObjectWriter()
                                     .Field("GUID", std::string_view(ResourceGroup.GUID))
                                     .Field("Name", std::string_view(ResourceGroup.Name))
                                     .Field("State", std::string_view(ResourceGroup.State))
                                     .Field("Default", ResourceGroup.Default)
                                     .Field("QuotaID", std::string_view(ResourceGroup.QuotaID))
                                     .Finish())
      .Field("LoginAt", std::string_view(*login_at))
      .Field("ZYNETargeted", ZYNETargeted)
      .Field("ZYNEEnvID", std::string_view(ZYNEEnvID))
      .RawField("PluginRepos", WritePluginRepos(PluginRepos))
      .Field("SSLDisabled", SSLDisabled)
      .Field("Locale", std::string_view(Locale))
      .Field("Trace", std::string_view(Trace))
      .Field("ColorEnabled", std::string_view(ColorEnabled))
      .Field("HTTPTimeout", HTTPTimeout)
      .Field("CLIInfoEndpoint", std::string_view(CLIInfoEndpoint))
      .Field("CheckCLIVersionDisabled", CheckCLIVersionDisabled)
      .Field("UsageStatsDisabled", UsageStatsDisabled)
      .Field("SDKVersion", std::string_view(SDKVersion))
      .Field("UpdateCheckInterval", UpdateCheckInterval)
      .Field("UpdateRetryCheckInterval", UpdateRetryCheckInterval)
      .Field("UpdateNotificationInterval", UpdateNotificationInterval);
  return w.Finish();
}

base::Result<std::string> CRConfigData::Marshal() const {
  base::Result<std::string> compact = MarshalCompact();
  if (!compact) return compact.error();
  // Indenting the text itself keeps the field order; going through a KeyMap would sort the keys.
  return IndentJSON(*compact);
}

void CRConfigData::RefreshRaw() {
  base::Result<std::string> compact = MarshalCompact();
  base::Result<json::Value> fields =
      compact ? json::Parse(*compact) : base::Result<json::Value>(compact.error());
  // Failure is not reported: raw becomes empty rather than keeping values that no longer match the
  // record. Since the map is rebuilt from the record alone, keys that only the file had are
  // dropped here.
  raw.values = fields && fields->is_object() ? fields->as_object() : json::Object{};
}

base::Error CRConfigData::Unmarshal(std::string_view bytes) {
  // The decoder writes straight into the members, so an error can leave some fields new and others
  // old. A caller that needs all or nothing should decode into a separate record.
  base::Error err =
      json::RecordDecoder("CRConfigData")
          .Text("APIEndpoint", &APIEndpoint)
          .Text("ConsoleEndpoint", &ConsoleEndpoint)
          .Text("CloudType", &CloudType)
          .Text("CloudName", &CloudName)
          .Text("Region", &Region)
          .Text("RegionID", &RegionID)
          .Text("IAMEndpoint", &IAMEndpoint)
          .Text("IAMToken", &IAMToken)
          .Text("IAMRefreshToken", &IAMRefreshToken)
          .Custom("Account", [this](const json::Value& v) { return readAccount(v, Account); })
          .Custom("ResourceGroup",
                  [this](const json::Value& v) { return readResourceGroup(v, ResourceGroup); })
          .Custom("LoginAt", [this](const json::Value& v) { return ReadTime(v, LoginAt); })
          .Boolean("ZYNETargeted", &ZYNETargeted)
          .Text("ZYNEEnvID", &ZYNEEnvID)
          .Custom("PluginRepos",
                  [this](const json::Value& v) { return ReadPluginRepos(v, PluginRepos); })
          .Boolean("SSLDisabled", &SSLDisabled)
          .Text("Locale", &Locale)
          .Text("Trace", &Trace)
          .Text("ColorEnabled", &ColorEnabled)
          .Integer("HTTPTimeout", &HTTPTimeout)
          .Text("CLIInfoEndpoint", &CLIInfoEndpoint)
          .Boolean("CheckCLIVersionDisabled", &CheckCLIVersionDisabled)
          .Boolean("UsageStatsDisabled", &UsageStatsDisabled)
          .Text("SDKVersion", &SDKVersion)
          .Integer("UpdateCheckInterval", &UpdateCheckInterval)
          .Integer("UpdateRetryCheckInterval", &UpdateRetryCheckInterval)
          .Integer("UpdateNotificationInterval", &UpdateNotificationInterval)
          .Decode(bytes);
  if (err) return err;
  // This second pass picks up the keys the typed record ignores. It runs after the field pass has
  // succeeded, so on either error raw still holds the map from before the call.
  KeyMap fresh;
  if (base::Error raw_err = fresh.Unmarshal(bytes)) return raw_err;
  raw = std::move(fresh);
  return {};
}

}  // namespace kit::configuration
