// SPDX-License-Identifier: Apache-2.0
// The Cloud Foundry configuration record.
#include "kit/configuration/cf_config_data.h"

#include "build_settings.h"

namespace kit::configuration {

namespace json = base::json;

namespace {

std::string writeQuota(const QuotaFields& q) {
  json::ObjectWriter w;
  if (!q.GUID.empty()) w.Field("guid", std::string_view(q.GUID));
  return w.Field("name", std::string_view(q.Name))
      .Field("memory_limit", q.MemoryLimit)
      .Field("instance_memory_limit", q.InstanceMemoryLimit)
      .Field("total_routes", q.RoutesLimit)
      .Field("total_services", q.ServicesLimit)
      .Field("non_basic_services_allowed", q.NonBasicServicesAllowed)
      .Field("app_instance_limit", q.AppInstanceLimit)
      .Finish();
}

bool readQuota(const json::Value& value, QuotaFields& out) {
  if (!value.is_object()) return false;
  return !json::RecordDecoder("QuotaFields")
              .Text("guid", &out.GUID)
              .Text("name", &out.Name)
              .Integer("memory_limit", &out.MemoryLimit)
              .Integer("instance_memory_limit", &out.InstanceMemoryLimit)
              .Integer("total_routes", &out.RoutesLimit)
              .Integer("total_services", &out.ServicesLimit)
              .Boolean("non_basic_services_allowed", &out.NonBasicServicesAllowed)
              .Integer("app_instance_limit", &out.AppInstanceLimit)
              .DecodeObject(value.as_object());
}

bool readOrganization(const json::Value& value, OrganizationFields& out) {
  if (!value.is_object()) return false;
  return !json::RecordDecoder("OrganizationFields")
              .Text("GUID", &out.GUID)
              .Text("Name", &out.Name)
              .Custom("QuotaDefinition",
                      [&out](const json::Value& v) { return readQuota(v, out.QuotaDefinition); })
              .DecodeObject(value.as_object());
}

bool readSpace(const json::Value& value, SpaceFields& out) {
  if (!value.is_object()) return false;
  return !json::RecordDecoder("SpaceFields")
              .Text("GUID", &out.GUID)
              .Text("Name", &out.Name)
              .Boolean("AllowSSH", &out.AllowSSH)
              .DecodeObject(value.as_object());
}

bool readUnsigned(const json::Value& value, uint64_t& out) {
  if (!value.is_number()) return false;
  std::optional<int64_t> n = value.exact_integer();
  if (!n || *n < 0) return false;
  out = static_cast<uint64_t>(*n);
  return true;
}

}  // namespace

CFConfigData CFConfigData::Fresh(bool with_default_repo) {
  CFConfigData data;
  data.UAAOAuthClient = settings::kUAAClientID;
  if (with_default_repo) {
    data.PluginRepos = std::vector<PluginRepo>{{kCFCommunityRepoName, kCFCommunityRepoURL}};
  }
  return data;
}

base::Result<std::string> CFConfigData::MarshalCompact() const {
  base::Result<std::string> login_at = base::RFC3339NanoForJSON(LoginAt);
  if (!login_at) return login_at.error();
  return json::ObjectWriter()
      .Field("ConfigVersion", kCFConfigVersion)
      .Field("Target", std::string_view(Target))
      .Field("APIVersion", std::string_view(APIVersion))
      .Field("AuthorizationEndpoint", std::string_view(AuthorizationEndpoint))
      .Field("LoggregatorEndpoint", std::string_view(LoggregatorEndpoint))
      .Field("DopplerEndpoint", std::string_view(DopplerEndpoint))
      .Field("UaaEndpoint", std::string_view(UaaEndpoint))
      .Field("RoutingAPIEndpoint", std::string_view(RoutingAPIEndpoint))
      .Field("LoginAt", std::string_view(*login_at))
      .Field("AccessToken", std::string_view(AccessToken))
      .Field("RefreshToken", std::string_view(RefreshToken))
      .Field("UAAOAuthClient", std::string_view(UAAOAuthClient))
      .Field("UAAOAuthClientSecret", std::string_view(UAAOAuthClientSecret))
      .Field("SSHOAuthClient", std::string_view(SSHOAuthClient))
      .RawField("OrganizationFields",
                json::ObjectWriter()
                    .Field("GUID", std::string_view(OrganizationFields.GUID))
                    .Field("Name", std::string_view(OrganizationFields.Name))
                    .RawField("QuotaDefinition", writeQuota(OrganizationFields.QuotaDefinition))
                    .Finish())
      .RawField("SpaceFields", json::ObjectWriter()
                                   .Field("GUID", std::string_view(SpaceFields.GUID))
                                   .Field("Name", std::string_view(SpaceFields.Name))
                                   .Field("AllowSSH", SpaceFields.AllowSSH)
                                   .Finish())
      .Field("SSLDisabled", SSLDisabled)
      // Time-outs never come near 2^63; the JSON writer takes signed integers.
      .Field("AsyncTimeout", static_cast<int64_t>(AsyncTimeout))
      .Field("Trace", std::string_view(Trace))
      .Field("ColorEnabled", std::string_view(ColorEnabled))
      .Field("Locale", std::string_view(Locale))
      .RawField("PluginRepos", WritePluginRepos(PluginRepos))
      .Field("MinCLIVersion", std::string_view(MinCLIVersion))
      .Field("MinRecommendedCLIVersion", std::string_view(MinRecommendedCLIVersion))
      .Finish();
}

base::Result<std::string> CFConfigData::Marshal() const {
  base::Result<std::string> compact = MarshalCompact();
  if (!compact) return compact.error();
  return IndentJSON(*compact);
}

void CFConfigData::RefreshRaw() {
  base::Result<std::string> compact = MarshalCompact();
  base::Result<json::Value> fields =
      compact ? json::Parse(*compact) : base::Result<json::Value>(compact.error());
  raw.values = fields && fields->is_object() ? fields->as_object() : json::Object{};
}

base::Error CFConfigData::Unmarshal(std::string_view bytes) {
  base::Error err =
      json::RecordDecoder("CFConfigData")
          .Integer("ConfigVersion", &ConfigVersion)
          .Text("Target", &Target)
          .Text("APIVersion", &APIVersion)
          .Text("AuthorizationEndpoint", &AuthorizationEndpoint)
          .Text("LoggregatorEndpoint", &LoggregatorEndpoint)
          .Text("DopplerEndpoint", &DopplerEndpoint)
          .Text("UaaEndpoint", &UaaEndpoint)
          .Text("RoutingAPIEndpoint", &RoutingAPIEndpoint)
          .Custom("LoginAt", [this](const json::Value& v) { return ReadTime(v, LoginAt); })
          .Text("AccessToken", &AccessToken)
          .Text("RefreshToken", &RefreshToken)
          .Text("UAAOAuthClient", &UAAOAuthClient)
          .Text("UAAOAuthClientSecret", &UAAOAuthClientSecret)
          .Text("SSHOAuthClient", &SSHOAuthClient)
          .Custom("OrganizationFields",
                  [this](const json::Value& v) { return readOrganization(v, OrganizationFields); })
          .Custom("SpaceFields", [this](const json::Value& v) { return readSpace(v, SpaceFields); })
          .Boolean("SSLDisabled", &SSLDisabled)
          .Custom("AsyncTimeout",
                  [this](const json::Value& v) { return readUnsigned(v, AsyncTimeout); })
          .Text("Trace", &Trace)
          .Text("ColorEnabled", &ColorEnabled)
          .Text("Locale", &Locale)
          .Custom("PluginRepos",
                  [this](const json::Value& v) { return ReadPluginRepos(v, PluginRepos); })
          .Text("MinCLIVersion", &MinCLIVersion)
          .Text("MinRecommendedCLIVersion", &MinRecommendedCLIVersion)
          .Decode(bytes);
  if (err) return err;
  if (ConfigVersion != kCFConfigVersion) {
    // A file of another format version is read as empty and left alone on disk.
    *this = CFConfigData{};
    return {};
  }
  KeyMap fresh;
  if (base::Error raw_err = fresh.Unmarshal(bytes)) return raw_err;
  raw = std::move(fresh);
  return {};
}

}  // namespace kit::configuration
