// SPDX-License-Identifier: Apache-2.0
// The plug-in context over the configuration repository, and its construction.
#include "kit/plugin/plugin_context.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/exit_status.h"
#include "base/os.h"
#include "kit/configuration/env.h"
#include "kit/configuration/paths.h"
#include "kit/plugin/token_client.h"
#include "kit/terminal/escape.h"

namespace kit::plugin {

namespace {

// A dotted version's part as a decimal number; anything else counts as 0.
int64_t versionPart(std::string_view part) {
  // std::from_chars accepts a minus sign but no plus sign, so one leading plus is removed first:
  // "+5" counts as 5.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The whole part must be consumed: "3-beta" stops at the dash and counts as 0, not 3. A number
  // too large for int64_t also counts as 0.
  if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return 0;
  return value;
}

// The parts are views into the given text, so that text must outlive them.
std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = text.find('.');
    // Without a further dot, the position is npos and substr takes the rest. Empty parts are kept:
    // "1.2." gives "1", "2" and "", and an empty text gives one empty part.
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// "<type> <access token>", as the host tool stores tokens.
std::string tokenText(const TokenGrant& grant) { return grant.TokenType + " " + grant.AccessToken; }

// The Cloud Foundry side of the context. It keeps no copy of the settings: getters ask the record
// on each call, and RefreshUAAToken writes new tokens back to it.
class CFContextImpl final : public CFContext {
 public:
  explicit CFContextImpl(configuration::CFConfig& cf) : cf_(cf) {}

  std::string APIEndpoint() override { return cf_.APIEndpoint(); }
  std::string APIVersion() override { return cf_.APIVersion(); }
  configuration::OrganizationFields CurrentOrganization() override {
    return cf_.CurrentOrganization();
  }
  configuration::SpaceFields CurrentSpace() override { return cf_.CurrentSpace(); }
  std::string DopplerEndpoint() override { return cf_.DopplerEndpoint(); }
  bool HasAPIEndpoint() override { return cf_.HasAPIEndpoint(); }
  bool HasTargetedOrganization() override { return cf_.HasTargetedOrganization(); }
  bool HasTargetedSpace() override { return cf_.HasTargetedSpace(); }
  bool IsLoggedIn() override { return cf_.IsLoggedIn(); }
  // Trades the stored refresh token for a new grant, stores both new tokens and returns the access
  // token with its type in front, exactly as stored.
  base::Result<std::string> RefreshUAAToken() override {
    // Checked first, so that no token request is made without a target.
    if (!cf_.HasAPIEndpoint()) return base::Error::New("CloudFoundry API endpoint is not set");
    base::Result<TokenGrant> grant =
        RefreshUAAGrant(cf_.AuthenticationEndpoint(), cf_.UAARefreshToken());
    // Returning before the setters leaves the stored tokens as they were when the request fails.
    if (!grant) return grant.error();
    std::string token = tokenText(*grant);
    cf_.SetUAAToken(token);
    // The grant's refresh token replaces the one just used, so the next refresh starts from the
    // newest grant.
    cf_.SetUAARefreshToken(grant->RefreshToken);
    return token;
  }
  std::string UAAEndpoint() override { return cf_.UAAEndpoint(); }
  std::string UAARefreshToken() override { return cf_.UAARefreshToken(); }
  std::string UAAToken() override { return cf_.UAAToken(); }
  std::string UserEmail() override { return cf_.UserEmail(); }
  std::string UserGUID() override { return cf_.UserGUID(); }
  std::string Username() override { return cf_.Username(); }

 private:
  // Not owned: it refers to the record obtained from the repository, so this object must not
  // outlive the repository.
  configuration::CFConfig& cf_;
};

// Joins three sources for a plug-in: the host's configuration repository, the environment and the
// plug-in's own store. Most calls pass straight to the repository; the methods at the top combine
// sources or choose between them.
class PluginContextImpl final : public PluginContext {
 public:
  // The repository must not be null, since it is used at once for cf_. Members are initialized in
  // the order they are declared, so rw_ is ready before cf_ asks it for the record, and
  // plugin_path is moved from only after the config path has been built from it.
  PluginContextImpl(std::string plugin_path, std::unique_ptr<configuration::ReadWriter> rw,
                    LoadFailureHandler on_plugin_config_load_failure)
      : rw_(std::move(rw)),
        cf_(rw_->CFConfig()),
        plugin_config_(NewPluginConfig(configuration::JoinPath({plugin_path, "config.json"}),
                                       std::move(on_plugin_config_load_failure))),
        plugin_path_(std::move(plugin_path)) {}

  // Answered by the context itself.
  std::string APIEndpoint() override {
    // From SDK version 0.1.1 on, the repository's own endpoint is used; for older versions, the
    // Cloud Foundry record's. An empty version counts as 0 and so takes the older branch, while
    // "0.1.10" is newer because 10 is compared with 1 as a number.
    if (compareVersion(rw_->SDKVersion(), "0.1.1") >= 0) return rw_->APIEndpoint();
    return rw_->CFConfig().APIEndpoint();
  }
  // Goes through APIEndpoint, so it follows the same choice by version and cannot disagree with
  // it.
  bool HasAPIEndpoint() override { return !APIEndpoint().empty(); }
  std::string ColorEnabled() override {
    return environmentOver(rw_->ColorEnabled(), configuration::EnvColor);
  }
  std::string Trace() override { return environmentOver(rw_->Trace(), configuration::EnvTrace); }
  CFContext& CF() override { return cf_; }
  // Taken from the environment setting alone; the repository is not asked. The same holds for
  // CommandNamespace.
  std::string CLIName() override { return configuration::EnvCLIName.Get(); }
  std::string CommandNamespace() override { return configuration::EnvPluginNamespace.Get(); }
  // The type needs its namespace here because, inside this class, the plain name PluginConfig
  // means this method. The store belongs to the context, so the reference must not be kept longer
  // than the context.
  plugin::PluginConfig& PluginConfig() override { return *plugin_config_; }
  std::string PluginDirectory() override { return plugin_path_; }
  // Works like RefreshUAAToken, but the endpoint may come from the environment and the tokens are
  // stored in the repository itself.
  base::Result<std::string> RefreshIAMToken() override {
    std::string endpoint = base::GetEnv("IAM_ENDPOINT").value_or("");
    // An IAM_ENDPOINT that is set but empty is treated as unset, so the stored endpoint is used.
    if (endpoint.empty()) endpoint = rw_->IAMEndpoint();
    if (endpoint.empty()) return base::Error::New("IAM endpoint is not set");
    base::Result<TokenGrant> grant = RefreshIAMGrant(endpoint, rw_->IAMRefreshToken());
    // Nothing has been written yet, so a failed request keeps the old tokens.
    if (!grant) return grant.error();
    std::string token = tokenText(*grant);
    rw_->SetIAMToken(token);
    rw_->SetIAMRefreshToken(grant->RefreshToken);
    return token;
  }
  // The stored flag has the opposite sense: it says that the check is disabled.
  bool VersionCheckEnabled() override { return !rw_->CheckCLIVersionDisabled(); }

  // Forwarded unchanged.
  std::string ZYNEEnvID() override { return rw_->ZYNEEnvID(); }
  std::string CloudName() override { return rw_->CloudName(); }
  std::string CloudType() override { return rw_->CloudType(); }
  std::string ConsoleEndpoint() override { return rw_->ConsoleEndpoint(); }
  configuration::Account CurrentAccount() override { return rw_->CurrentAccount(); }
  configuration::Region CurrentRegion() override { return rw_->CurrentRegion(); }
  configuration::ResourceGroup CurrentResourceGroup() override {
    return rw_->CurrentResourceGroup();
  }
  int64_t HTTPTimeout() override { return rw_->HTTPTimeout(); }
  bool HasTargetedAccount() override { return rw_->HasTargetedAccount(); }
  bool HasTargetedCF() override { return rw_->HasTargetedCF(); }
  bool HasTargetedZYNE() override { return rw_->HasTargetedZYNE(); }
  bool HasTargetedPublicCF() override { return rw_->HasTargetedPublicCF(); }
  bool HasTargetedRegion() override { return rw_->HasTargetedRegion(); }
  bool HasTargetedResourceGroup() override { return rw_->HasTargetedResourceGroup(); }
  // Does not look at IAM_ENDPOINT itself, so its answer can differ from the endpoint
  // RefreshIAMToken uses.
  std::string IAMEndpoint() override { return rw_->IAMEndpoint(); }
  std::string IAMRefreshToken() override { return rw_->IAMRefreshToken(); }
  std::string IAMToken() override { return rw_->IAMToken(); }
  std::string QLMAccountID() override { return rw_->QLMAccountID(); }
  bool IsLoggedIn() override { return rw_->IsLoggedIn(); }
  bool IsLoggedInWithServiceID() override { return rw_->IsLoggedInWithServiceID(); }
  bool IsSSLDisabled() override { return rw_->IsSSLDisabled(); }
  std::string Locale() override { return rw_->Locale(); }
  std::string UserEmail() override { return rw_->UserEmail(); }
  // Hands out the record itself, setters included, whereas CF() gives the narrower view built over
  // it.
  configuration::CFConfig& CFConfig() override { return rw_->CFConfig(); }
  std::string CLIInfoEndpoint() override { return rw_->CLIInfoEndpoint(); }
  bool CheckCLIVersionDisabled() override { return rw_->CheckCLIVersionDisabled(); }
  std::string IAMID() override { return rw_->IAMID(); }
  base::Moment LoginAt() override { return rw_->LoginAt(); }
  configuration::PluginRepoList PluginRepos() override { return rw_->PluginRepos(); }
  std::optional<configuration::PluginRepo> PluginRepo(std::string_view name) override {
    return rw_->PluginRepo(name);
  }
  std::string SDKVersion() override { return rw_->SDKVersion(); }
  int64_t UpdateCheckInterval() override { return rw_->UpdateCheckInterval(); }
  int64_t UpdateNotificationInterval() override { return rw_->UpdateNotificationInterval(); }
  int64_t UpdateRetryCheckInterval() override { return rw_->UpdateRetryCheckInterval(); }
  bool UsageStatsDisabled() override { return rw_->UsageStatsDisabled(); }
  std::string UserDisplayText() override { return rw_->UserDisplayText(); }
  void SetAPIEndpoint(std::string endpoint) override { rw_->SetAPIEndpoint(std::move(endpoint)); }
  void SetConsoleEndpoint(std::string endpoint) override {
    rw_->SetConsoleEndpoint(std::move(endpoint));
  }
  void SetIAMEndpoint(std::string endpoint) override { rw_->SetIAMEndpoint(std::move(endpoint)); }
  void SetCLIInfoEndpoint(std::string endpoint) override {
    rw_->SetCLIInfoEndpoint(std::move(endpoint));
  }
  void SetCloudName(std::string name) override { rw_->SetCloudName(std::move(name)); }
  void SetCloudType(std::string type) override { rw_->SetCloudType(std::move(type)); }
  void SetZYNEEnvID(std::string id) override { rw_->SetZYNEEnvID(std::move(id)); }
  void SetZYNETargeted(bool targeted) override { rw_->SetZYNETargeted(targeted); }
  void SetHTTPTimeout(int64_t timeout) override { rw_->SetHTTPTimeout(timeout); }
  void SetCheckCLIVersionDisabled(bool disabled) override {
    rw_->SetCheckCLIVersionDisabled(disabled);
  }
  void SetUsageStatsDisabled(bool disabled) override { rw_->SetUsageStatsDisabled(disabled); }
  void SetUpdateCheckInterval(int64_t nanoseconds) override {
    rw_->SetUpdateCheckInterval(nanoseconds);
  }
  void SetUpdateRetryCheckInterval(int64_t nanoseconds) override {
    rw_->SetUpdateRetryCheckInterval(nanoseconds);
  }
  void SetUpdateNotificationInterval(int64_t nanoseconds) override {
    rw_->SetUpdateNotificationInterval(nanoseconds);
  }
  void SetLoginAt(base::Moment at) override { rw_->SetLoginAt(at); }
  void SetAccount(configuration::Account account) override { rw_->SetAccount(std::move(account)); }
  void SetResourceGroup(configuration::ResourceGroup group) override {
    rw_->SetResourceGroup(std::move(group));
  }
  void SetRegion(configuration::Region region) override { rw_->SetRegion(std::move(region)); }
  void SetPluginRepo(configuration::PluginRepo repo) override {
    rw_->SetPluginRepo(std::move(repo));
  }
  void UnsetPluginRepo(std::string_view name) override { rw_->UnsetPluginRepo(name); }
  // Passes the text on without adding a token type; RefreshIAMToken, by contrast, stores its token
  // as "<type> <access token>".
  void SetIAMToken(std::string token) override { rw_->SetIAMToken(std::move(token)); }
  void SetIAMRefreshToken(std::string token) override { rw_->SetIAMRefreshToken(std::move(token)); }
  void SetSSLDisabled(bool disabled) override { rw_->SetSSLDisabled(disabled); }
  // Changes only the stored value. While the environment holds a non-empty value, ColorEnabled
  // keeps answering with that one; SetTrace and Trace relate in the same way.
  void SetColorEnabled(std::string enabled) override { rw_->SetColorEnabled(std::move(enabled)); }
  void SetTrace(std::string trace) override { rw_->SetTrace(std::move(trace)); }
  void SetLocale(std::string locale) override { rw_->SetLocale(std::move(locale)); }
  void ClearSession() override { rw_->ClearSession(); }
  void UnsetAPI() override { rw_->UnsetAPI(); }

 private:
  // The stored value is read first (so the host record is loaded either way); a non-empty
  // environment value wins.
  static std::string environmentOver(const std::string& stored, const configuration::Env& env) {
    std::string from_env = env.Get();
    // A variable set to an empty text cannot blank out the stored value.
    return from_env.empty() ? stored : from_env;
  }

  // Must stay declared before cf_, which is built from it. Members are destroyed in reverse order,
  // so cf_ is also gone before the repository it refers to.
  std::unique_ptr<configuration::ReadWriter> rw_;
  CFContextImpl cf_;
  std::unique_ptr<plugin::PluginConfig> plugin_config_;
  std::string plugin_path_;
};

}  // namespace

// Returns 1, -1 or 0 as first is newer, older or equal. Parts compare as numbers, so "1.10" is
// newer than "1.9". A part that is not a plain number counts as 0, which makes "1.0.0-beta" equal
// to "1.0.0".
int compareVersion(std::string_view first, std::string_view second) {
  std::vector<std::string_view> a = splitDots(first);
  std::vector<std::string_view> b = splitDots(second);
  size_t positions = std::max(a.size(), b.size());
  for (size_t i = 0; i < positions; ++i) {
    // The shorter version is filled up with zeros, so "1.2" equals "1.2.0".
    int64_t x = i < a.size() ? versionPart(a[i]) : 0;
    int64_t y = i < b.size() ? versionPart(b[i]) : 0;
    // The first differing part decides; later parts are not looked at.
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

// Unlike ExitOnPluginConfigLoadFailure, this puts a fixed prefix before the text, but both end the
// process with the same status.
void ExitOnConfigError(const base::Error& err) {
  // The text may quote a damaged file's content.
  std::fprintf(stderr, "configuration error: %s\n", terminal::EscapeControls(err.text()).c_str());
  std::fflush(stderr);
  std::exit(static_cast<int>(base::ExitStatus::kConfigError));
}

// Takes ownership of the repository, so a caller can supply its own; InitPluginContext passes in
// the one from NewCoreConfig.
std::unique_ptr<PluginContext> createPluginContext(
    std::string plugin_path, std::unique_ptr<configuration::ReadWriter> repository,
    LoadFailureHandler on_plugin_config_load_failure) {
  return std::make_unique<PluginContextImpl>(std::move(plugin_path), std::move(repository),
                                             std::move(on_plugin_config_load_failure));
}

// The two handlers cover different files: one goes to the host configuration, the other to the
// plug-in's own store, which calls it only on the first use of that store.
std::unique_ptr<PluginContext> InitPluginContext(std::string_view plugin_name,
                                                 ContextErrorHandlers handlers) {
  std::unique_ptr<configuration::ReadWriter> repository =
      configuration::NewCoreConfig(std::move(handlers.OnConfigError));
  // The plug-in's folder is derived from its name, and its config.json is looked for there.
  return createPluginContext(configuration::PluginDir(plugin_name), std::move(repository),
                             std::move(handlers.OnPluginConfigLoadFailure));
}

}  // namespace kit::plugin
