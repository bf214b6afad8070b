// SPDX-License-Identifier: Apache-2.0
// The configuration repository: two guarded holders and the operations over them.
#include "kit/configuration/repository.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "kit/configuration/paths.h"
#include "kit/configuration/token_info.h"
#include "kit/plugin/metadata.h"

namespace kit::configuration {

// Keeps two configuration records in memory, one for the host and one for Cloud Foundry, and
// answers every query and change from them. Each record lives in a Holder, which loads it from its
// persistor on first use and saves after each change. Repository serves the host record directly
// and reaches the other through CFConfigWrapper, while some operations change both. The two
// holders have separate locks that are never held together, so a change to both is two independent
// saves. Load and save failures do not reach the caller as results; they go to the error handler.
std::string KitVersionText() {
  const plugin::VersionType& v = plugin::Version;
  // Only all three parts being zero counts as no version and gives an empty text; 0.0.1 still
  // gives "0.0.1".
  if (v.Major == 0 && v.Minor == 0 && v.Build == 0) return "";
  return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build);
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One record with its file: loaded once on first use, read under the shared lock, changed under
// the exclusive lock and saved at once.
template <class Data>
class Holder {
 public:
  // Touches no file; loading waits for the first Read or Write.
  Holder(Data data, std::unique_ptr<Persistor> persistor, ErrorHandler on_error)
      : data_(std::move(data)), persistor_(std::move(persistor)), on_error_(std::move(on_error)) {}

  // The plain auto return type drops references, so callers get a value of their own that stays
  // valid after the lock is released.
  template <class Reader>
  auto Read(Reader reader) {
    std::shared_lock guard(lock_);
    // Loading changes data_ although only the shared lock is held. That works because call_once
    // makes other readers wait until the load has finished, and a writer cannot hold the exclusive
    // lock meanwhile.
    loadOnce();
    return reader(std::as_const(data_));
  }

  // A whole-record write: the record's fields replace the key map and the record is written.
  template <class Change>
  void Write(Change change) {
    std::unique_lock guard(lock_);
    // The file has to be read before it is changed; otherwise the save below would replace its
    // content with defaults plus this one change.
    loadOnce();
    change(data_);
    // The version stamp comes after the caller's change, so a change cannot override it, and
    // before RefreshRaw, so that the key map carries it too. A later WriteKey saves that key map
    // and would otherwise write outdated values.
    prepareWholeWrite(data_);
    data_.RefreshRaw();
    // When saving fails the change stays in memory and is only reported, so reads in this process
    // see it while the file does not.
    report(persistor_->Save(data_));
  }

  // A key-map write: the field and the key map's key of the same name are set and the key map
  // is written, so keys of the file that the record does not know survive.
  void WriteKey(std::string Data::*field, const std::string& key, std::string value) {
    std::unique_lock guard(lock_);
    loadOnce();
    // Copied here and moved on the next line; the order matters, because after the move value no
    // longer holds the text.
    data_.*field = value;
    // The key has to be the name the record uses for this field in the file, or the next load
    // would not find the value.
    data_.raw.values[key] = base::json::Value(std::move(value));
    // Saves the key map and not the record, so no version is stamped here: the file keeps the
    // version it was loaded with or last written with.
    report(persistor_->Save(data_.raw));
  }

 private:
  void loadOnce() {
    // A failed load comes back as an error and not as an exception, so call_once counts it as
    // done: it is reported once, not retried, and the record goes on with what it holds.
    std::call_once(init_once_, [this] {
      base::Error err = persistor_->Load(data_);
      // A load that ended in a write-back (missing or damaged file) leaves the key map empty
      // while the file now holds the record; a later key-map write would then keep only its
      // own key and drop every value just written (for the Cloud Foundry record even its
      // format version, which would make the stored token unreadable). The key map follows
      // the file instead.
      if (data_.raw.values.empty()) data_.RefreshRaw();
      report(err);
    });
  }
  // An empty handler is allowed and drops the error. Callers hold the record's lock here, so the
  // handler must not call back into the repository: the lock is not recursive, and a failed load
  // is even reported from inside call_once.
  void report(const base::Error& err) {
    if (err && on_error_) on_error_(err);
  }
  // The two overloads let the Holder template stamp each record in its own way, chosen at compile
  // time by the record type.
  static void prepareWholeWrite(CRConfigData& data) { data.SDKVersion = KitVersionText(); }
  static void prepareWholeWrite(CFConfigData& data) { data.ConfigVersion = kCFConfigVersion; }

  // Guarded by lock_, together with the key map inside it.
  Data data_;
  std::unique_ptr<Persistor> persistor_;
  // Separate from lock_ because the first load may happen under the shared lock, which alone would
  // let several readers load at once.
  std::once_flag init_once_;
  std::shared_mutex lock_;
  ErrorHandler on_error_;
};

using CRHolder = Holder<CRConfigData>;
using CFHolder = Holder<CFConfigData>;

// The Cloud Foundry holder paired with the host holder, which UnsetAPI also changes.
class CFConfigWrapper final : public CFConfig {
 public:
  // Stores references only, so both holders must outlive this object; Repository owns all three.
  CFConfigWrapper(CFHolder& cf, CRHolder& cr) : cf_(cf), cr_(cr) {}

  std::string APIEndpoint() override { return text(&CFConfigData::Target); }
  std::string APIVersion() override { return text(&CFConfigData::APIVersion); }
  std::string AuthenticationEndpoint() override {
    return text(&CFConfigData::AuthorizationEndpoint);
  }
  OrganizationFields CurrentOrganization() override {
    return cf_.Read([](const CFConfigData& d) { return d.OrganizationFields; });
  }
  SpaceFields CurrentSpace() override {
    return cf_.Read([](const CFConfigData& d) { return d.SpaceFields; });
  }
  std::string DopplerEndpoint() override { return text(&CFConfigData::DopplerEndpoint); }
  std::string LoggregatorEndpoint() override { return text(&CFConfigData::LoggregatorEndpoint); }
  std::string RoutingAPIEndpoint() override { return text(&CFConfigData::RoutingAPIEndpoint); }
  std::string SSHOAuthClient() override { return text(&CFConfigData::SSHOAuthClient); }
  std::string MinCFCLIVersion() override { return text(&CFConfigData::MinCLIVersion); }
  std::string MinRecommendedCFCLIVersion() override {
    return text(&CFConfigData::MinRecommendedCLIVersion);
  }
  base::Moment LoginAt() override {
    return cf_.Read([](const CFConfigData& d) { return d.LoginAt; });
  }
  // Both fields are tested inside one Read, so the answer cannot mix the state before and after a
  // concurrent UnsetAPI. A target without an API version counts as not set.
  bool HasAPIEndpoint() override {
    return cf_.Read(
        [](const CFConfigData& d) { return !d.APIVersion.empty() && !d.Target.empty(); });
  }
  // Needs both the GUID and the name; an organization known by only one of them is not targeted.
  bool HasTargetedOrganization() override {
    return cf_.Read([](const CFConfigData& d) {
      return !d.OrganizationFields.GUID.empty() && !d.OrganizationFields.Name.empty();
    });
  }
  bool HasTargetedSpace() override {
    return cf_.Read([](const CFConfigData& d) {
      return !d.SpaceFields.GUID.empty() && !d.SpaceFields.Name.empty();
    });
  }
  // Tells only whether a token is stored. Its content and expiry are not looked at, so an expired
  // token still counts as logged in.
  bool IsLoggedIn() override { return !UAAToken().empty(); }
  std::string UAAEndpoint() override { return text(&CFConfigData::UaaEndpoint); }
  std::string UAARefreshToken() override { return text(&CFConfigData::RefreshToken); }
  std::string UAAToken() override { return text(&CFConfigData::AccessToken); }
  // The token is copied out under the lock and decoded after its release. This and the two queries
  // below decode it anew on each call, so they follow a changed token without a cache to reset.
  std::string UserEmail() override { return NewUAATokenInfo(UAAToken()).Email; }
  std::string UserGUID() override { return NewUAATokenInfo(UAAToken()).UserGUID; }
  std::string Username() override { return NewUAATokenInfo(UAAToken()).Username; }

  void SetAPIEndpoint(std::string v) override { setText(&CFConfigData::Target, std::move(v)); }
  void SetAPIVersion(std::string v) override { setText(&CFConfigData::APIVersion, std::move(v)); }
  void SetAuthenticationEndpoint(std::string v) override {
    setText(&CFConfigData::AuthorizationEndpoint, std::move(v));
  }
  void SetDopplerEndpoint(std::string v) override {
    setText(&CFConfigData::DopplerEndpoint, std::move(v));
  }
  void SetLoggregatorEndpoint(std::string v) override {
    setText(&CFConfigData::LoggregatorEndpoint, std::move(v));
  }
  void SetRoutingAPIEndpoint(std::string v) override {
    setText(&CFConfigData::RoutingAPIEndpoint, std::move(v));
  }
  void SetUAAEndpoint(std::string v) override { setText(&CFConfigData::UaaEndpoint, std::move(v)); }
  void SetSSHOAuthClient(std::string v) override {
    setText(&CFConfigData::SSHOAuthClient, std::move(v));
  }
  void SetMinCFCLIVersion(std::string v) override {
    setText(&CFConfigData::MinCLIVersion, std::move(v));
  }
  void SetMinRecommendedCFCLIVersion(std::string v) override {
    setText(&CFConfigData::MinRecommendedCLIVersion, std::move(v));
  }
  void SetOrganization(OrganizationFields org) override {
    // Capturing by reference and moving from the parameter is fine because Write runs the function
    // exactly once, before it returns.
    cf_.Write([&](CFConfigData& d) { d.OrganizationFields = std::move(org); });
  }
  void SetSpace(SpaceFields space) override {
    cf_.Write([&](CFConfigData& d) { d.SpaceFields = std::move(space); });
  }
  void SetLoginAt(base::Moment at) override {
    cf_.Write([&](CFConfigData& d) { d.LoginAt = at; });
  }
  void SetUAAToken(std::string token) override {
    // Goes through the key map, unlike the other setters, so replacing a token keeps keys in the
    // file that the record does not know.
    cf_.WriteKey(&CFConfigData::AccessToken, "AccessToken", std::move(token));
  }
  void SetUAARefreshToken(std::string token) override {
    cf_.WriteKey(&CFConfigData::RefreshToken, "RefreshToken", std::move(token));
  }
  // Everything belonging to the session is cleared in one Write, so it costs one save and no
  // reader sees a token without its organization. The endpoints stay.
  void ClearSession() override {
    cf_.Write([](CFConfigData& d) {
      d.AccessToken.clear();
      d.RefreshToken.clear();
      d.OrganizationFields = {};
      d.SpaceFields = {};
      d.LoginAt = {};
    });
  }
  // Forgets the endpoints but leaves tokens, organization and space alone; ClearSession handles
  // those.
  void UnsetAPI() override {
    cf_.Write([](CFConfigData& d) {
      d.APIVersion.clear();
      d.Target.clear();
      d.AuthorizationEndpoint.clear();
      d.UaaEndpoint.clear();
      d.RoutingAPIEndpoint.clear();
      d.LoggregatorEndpoint.clear();
      d.DopplerEndpoint.clear();
    });
    // Runs after the first Write has released its lock. Until it finishes, a reader can still find
    // the host's flag set although the Cloud Foundry target is already gone.
    cr_.Write([](CRConfigData& d) {
      d.ZYNEEnvID.clear();
      d.ZYNETargeted = false;
    });
  }

 private:
  // The member pointer picks the field, so one locked read serves all plain text getters.
  std::string text(std::string CFConfigData::*field) {
    return cf_.Read([field](const CFConfigData& d) { return d.*field; });
  }
  void setText(std::string CFConfigData::*field, std::string value) {
    cf_.Write([&](CFConfigData& d) { d.*field = std::move(value); });
  }

  CFHolder& cf_;
  CRHolder& cr_;
};

class Repository final : public ReadWriter {
 public:
  // The Cloud Foundry holder is the second parameter here but the first in
  // NewCoreConfigFromPersistor; the distinct holder types keep the two from being swapped.
  Repository(std::unique_ptr<CRHolder> cr, std::unique_ptr<CFHolder> cf)
      : cr_(std::move(cr)), cf_(std::move(cf)), cf_wrapper_(*cf_, *cr_) {}

  std::string APIEndpoint() override { return text(&CRConfigData::APIEndpoint); }
  bool HasAPIEndpoint() override { return !APIEndpoint().empty(); }
  std::string ColorEnabled() override { return text(&CRConfigData::ColorEnabled); }
  std::string Trace() override { return text(&CRConfigData::Trace); }
  std::string ZYNEEnvID() override { return text(&CRConfigData::ZYNEEnvID); }
  std::string CloudName() override { return text(&CRConfigData::CloudName); }
  std::string CloudType() override { return text(&CRConfigData::CloudType); }
  std::string ConsoleEndpoint() override { return text(&CRConfigData::ConsoleEndpoint); }
  Account CurrentAccount() override {
    return cr_->Read([](const CRConfigData& d) { return d.Account; });
  }
  configuration::Region CurrentRegion() override {
    return cr_->Read([](const CRConfigData& d) {
      // ID and name are separate fields of the record and are read under one lock, so they belong
      // to the same region.
      return configuration::Region{d.RegionID, d.Region};
    });
  }
  ResourceGroup CurrentResourceGroup() override {
    return cr_->Read([](const CRConfigData& d) { return d.ResourceGroup; });
  }
  int64_t HTTPTimeout() override {
    return cr_->Read([](const CRConfigData& d) { return d.HTTPTimeout; });
  }
  // The GUID alone decides here, whereas a resource group needs its name as well.
  bool HasTargetedAccount() override { return !CurrentAccount().GUID.empty(); }
  bool HasTargetedCF() override { return cf_wrapper_.HasAPIEndpoint(); }
  // Together with HasTargetedPublicCF this splits HasTargetedCF by the host's flag: with a target
  // set, exactly one holds for a given flag; without a target both are false, whatever the flag
  // says.
  bool HasTargetedZYNE() override { return HasTargetedCF() && zyneTargeted(); }
  bool HasTargetedPublicCF() override { return HasTargetedCF() && !zyneTargeted(); }
  // Decided by the region's name; a stored ID without a name does not count.
  bool HasTargetedRegion() override { return !text(&CRConfigData::Region).empty(); }
  bool HasTargetedResourceGroup() override {
    ResourceGroup group = CurrentResourceGroup();
    return !group.GUID.empty() && !group.Name.empty();
  }
  std::string IAMEndpoint() override { return text(&CRConfigData::IAMEndpoint); }
  std::string IAMRefreshToken() override { return text(&CRConfigData::IAMRefreshToken); }
  std::string IAMToken() override { return text(&CRConfigData::IAMToken); }
  std::string QLMAccountID() override { return NewIAMTokenInfo(IAMToken()).Accounts.QLMAccountID; }
  bool IsLoggedIn() override {
    // The Cloud Foundry file is read only when the host holds no token.
    if (!IAMToken().empty()) return true;
    return cf_wrapper_.IsLoggedIn();
  }
  bool IsLoggedInWithServiceID() override {
    // One copy serves both the test and the decoding, so a token changed in between cannot affect
    // the answer.
    std::string token = IAMToken();
    return !token.empty() && NewIAMTokenInfo(token).SubjectType == "ServiceId";
  }
  bool IsSSLDisabled() override {
    return cr_->Read([](const CRConfigData& d) { return d.SSLDisabled; });
  }
  std::string Locale() override { return text(&CRConfigData::Locale); }
  std::string UserEmail() override {
    // The host token's address wins; the Cloud Foundry token is consulted only when that address
    // is empty, which includes having no host token.
    std::string email = NewIAMTokenInfo(IAMToken()).UserEmail;
    if (!email.empty()) return email;
    return cf_wrapper_.UserEmail();
  }

  // Returns the member itself, so the reference is valid only as long as this repository.
  configuration::CFConfig& CFConfig() override { return cf_wrapper_; }
  std::string CLIInfoEndpoint() override { return text(&CRConfigData::CLIInfoEndpoint); }
  bool CheckCLIVersionDisabled() override {
    return cr_->Read([](const CRConfigData& d) { return d.CheckCLIVersionDisabled; });
  }
  std::string IAMID() override { return NewIAMTokenInfo(IAMToken()).IAMID; }
  base::Moment LoginAt() override {
    return cr_->Read([](const CRConfigData& d) { return d.LoginAt; });
  }
  PluginRepoList PluginRepos() override {
    // A missing list and an empty list stay distinguishable in the result.
    return cr_->Read([](const CRConfigData& d) { return d.PluginRepos; });
  }
  // Finds a repository by name regardless of letter case, so "Main" matches "MAIN". The first
  // match wins and is returned as a copy; no list and no match both give nullopt.
  std::optional<configuration::PluginRepo> PluginRepo(std::string_view name) override {
    std::string wanted = lower(name);
    return cr_->Read([&](const CRConfigData& d) -> std::optional<configuration::PluginRepo> {
      if (!d.PluginRepos) return std::nullopt;
      for (const configuration::PluginRepo& repo : *d.PluginRepos) {
        if (lower(repo.Name) == wanted) return repo;
      }
      return std::nullopt;
    });
  }
  std::string SDKVersion() override { return text(&CRConfigData::SDKVersion); }
  int64_t UpdateCheckInterval() override { return integer(&CRConfigData::UpdateCheckInterval); }
  int64_t UpdateNotificationInterval() override {
    return integer(&CRConfigData::UpdateNotificationInterval);
  }
  int64_t UpdateRetryCheckInterval() override {
    return integer(&CRConfigData::UpdateRetryCheckInterval);
  }
  bool UsageStatsDisabled() override {
    return cr_->Read([](const CRConfigData& d) { return d.UsageStatsDisabled; });
  }
  std::string UserDisplayText() override {
    IAMTokenInfo info = NewIAMTokenInfo(IAMToken());
    // Falls back to the token's subject when it carries no email address.
    return info.UserEmail.empty() ? info.Subject : info.UserEmail;
  }

  void SetAPIEndpoint(std::string v) override { setText(&CRConfigData::APIEndpoint, std::move(v)); }
  void SetConsoleEndpoint(std::string v) override {
    setText(&CRConfigData::ConsoleEndpoint, std::move(v));
  }
  void SetIAMEndpoint(std::string v) override { setText(&CRConfigData::IAMEndpoint, std::move(v)); }
  void SetCLIInfoEndpoint(std::string v) override {
    setText(&CRConfigData::CLIInfoEndpoint, std::move(v));
  }
  void SetCloudName(std::string v) override { setText(&CRConfigData::CloudName, std::move(v)); }
  void SetCloudType(std::string v) override { setText(&CRConfigData::CloudType, std::move(v)); }
  void SetZYNEEnvID(std::string v) override { setText(&CRConfigData::ZYNEEnvID, std::move(v)); }
  void SetZYNETargeted(bool v) override {
    cr_->Write([v](CRConfigData& d) { d.ZYNETargeted = v; });
  }
  void SetHTTPTimeout(int64_t v) override {
    cr_->Write([v](CRConfigData& d) { d.HTTPTimeout = v; });
  }
  void SetCheckCLIVersionDisabled(bool v) override {
    cr_->Write([v](CRConfigData& d) { d.CheckCLIVersionDisabled = v; });
  }
  void SetUsageStatsDisabled(bool v) override {
    cr_->Write([v](CRConfigData& d) { d.UsageStatsDisabled = v; });
  }
  void SetUpdateCheckInterval(int64_t v) override {
    cr_->Write([v](CRConfigData& d) { d.UpdateCheckInterval = v; });
  }
  void SetUpdateRetryCheckInterval(int64_t v) override {
    cr_->Write([v](CRConfigData& d) { d.UpdateRetryCheckInterval = v; });
  }
  void SetUpdateNotificationInterval(int64_t v) override {
    cr_->Write([v](CRConfigData& d) { d.UpdateNotificationInterval = v; });
  }
  void SetLoginAt(base::Moment at) override {
    cr_->Write([at](CRConfigData& d) { d.LoginAt = at; });
  }
  void SetAccount(Account account) override {
    cr_->Write([&](CRConfigData& d) { d.Account = std::move(account); });
  }
  void SetResourceGroup(ResourceGroup group) override {
    cr_->Write([&](CRConfigData& d) { d.ResourceGroup = std::move(group); });
  }
  void SetRegion(configuration::Region region) override {
    // Both parts are set in one Write, so the file never pairs the new ID with the old name.
    cr_->Write([&](CRConfigData& d) {
      d.RegionID = std::move(region.ID);
      d.Region = std::move(region.Name);
    });
  }
  void SetPluginRepo(configuration::PluginRepo repo) override {
    cr_->Write([&](CRConfigData& d) {
      // The list may be absent and is created on the first addition.
      if (!d.PluginRepos) d.PluginRepos.emplace();
      // Appends without looking for an entry of the same name. With two such entries PluginRepo
      // returns the earlier one, and one call of UnsetPluginRepo removes just that one.
      d.PluginRepos->push_back(std::move(repo));
    });
  }
  void UnsetPluginRepo(std::string_view name) override {
    std::string wanted = lower(name);
    cr_->Write([&](CRConfigData& d) {
      // Leaves only the change function; Write still saves the record, so removing an unknown name
      // rewrites the file as well.
      if (!d.PluginRepos) return;
      auto& repos = *d.PluginRepos;
      auto it = std::find_if(repos.begin(), repos.end(), [&](const configuration::PluginRepo& r) {
        return lower(r.Name) == wanted;
      });
      // The check is needed because erasing the end iterator is undefined. Removing the last entry
      // leaves an empty list, not an absent one.
      if (it != repos.end()) repos.erase(it);
    });
  }
  void SetIAMToken(std::string token) override {
    // With a file holding an extra key "x", this updates IAMToken and keeps "x", while a
    // whole-record write would rebuild the key map from the record's fields.
    cr_->WriteKey(&CRConfigData::IAMToken, "IAMToken", std::move(token));
  }
  void SetIAMRefreshToken(std::string token) override {
    cr_->WriteKey(&CRConfigData::IAMRefreshToken, "IAMRefreshToken", std::move(token));
  }
  // The setting is kept in both files, so it is written twice, but IsSSLDisabled reads only the
  // host's copy.
  void SetSSLDisabled(bool v) override {
    cr_->Write([v](CRConfigData& d) { d.SSLDisabled = v; });
    cf_->Write([v](CFConfigData& d) { d.SSLDisabled = v; });
  }
  void SetColorEnabled(std::string v) override {
    setBoth(&CRConfigData::ColorEnabled, &CFConfigData::ColorEnabled, std::move(v));
  }
  void SetTrace(std::string v) override {
    setBoth(&CRConfigData::Trace, &CFConfigData::Trace, std::move(v));
  }
  void SetLocale(std::string v) override {
    setBoth(&CRConfigData::Locale, &CFConfigData::Locale, std::move(v));
  }
  // Ends both sessions: the host record first, then the Cloud Foundry record. If one save fails
  // the other is still attempted.
  void ClearSession() override {
    cr_->Write([](CRConfigData& d) {
      d.IAMToken.clear();
      d.IAMRefreshToken.clear();
      d.Account = {};
      d.ResourceGroup = {};
      d.LoginAt = {};
    });
    cf_wrapper_.ClearSession();
  }
  void UnsetAPI() override {
    cr_->Write([](CRConfigData& d) {
      d.APIEndpoint.clear();
      d.Region.clear();
      d.RegionID.clear();
      d.ConsoleEndpoint.clear();
      d.IAMEndpoint.clear();
      d.CloudName.clear();
      d.CloudType.clear();
      d.ZYNETargeted = false;
      d.ZYNEEnvID.clear();
    });
    // Also clears the host's environment ID and flag again, so one call saves the host file twice
    // and the Cloud Foundry file once.
    cf_wrapper_.UnsetAPI();
  }

 private:
  std::string text(std::string CRConfigData::*field) {
    return cr_->Read([field](const CRConfigData& d) { return d.*field; });
  }
  int64_t integer(int64_t CRConfigData::*field) {
    return cr_->Read([field](const CRConfigData& d) { return d.*field; });
  }
  bool zyneTargeted() {
    return cr_->Read([](const CRConfigData& d) { return d.ZYNETargeted; });
  }
  void setText(std::string CRConfigData::*field, std::string value) {
    cr_->Write([&](CRConfigData& d) { d.*field = std::move(value); });
  }
  void setBoth(std::string CRConfigData::*cr_field, std::string CFConfigData::*cf_field,
               std::string value) {
    // The value is copied and not moved, because the second record needs it as well.
    cr_->Write([&](CRConfigData& d) { d.*cr_field = value; });
    cf_->Write([&](CFConfigData& d) { d.*cf_field = value; });
  }

  std::unique_ptr<CRHolder> cr_;
  std::unique_ptr<CFHolder> cf_;
  // Must stay declared after the two holders: members are initialized in declaration order, and
  // the wrapper binds references to the objects these pointers own.
  CFConfigWrapper cf_wrapper_;
};

// Stands in for both files when there is no place to keep them: every use is the error, and
// nothing is read from or written to the working directory instead.
class NowherePersistor final : public Persistor {
 public:
  // Answering false makes the factory treat the Cloud Foundry file as missing, so its record
  // starts in the form meant for a new file.
  bool Exists() const override { return false; }
  // Leaves the record untouched, so reads return its starting values; setters still take effect in
  // memory, and each of their saves is reported as failed.
  base::Error Load(DataInterface&) override { return error(); }
  base::Error Save(const DataInterface&) override { return error(); }

 private:
  static base::Error error() { return base::Error::New(std::string(kUnknownConfigDirError)); }
};

}  // namespace

std::unique_ptr<ReadWriter> NewCoreConfig(ErrorHandler on_error) {
  // Asked before any path is built, so a DiskPersistor is made only when the folder is known.
  if (!ConfigDirKnown()) {
    return NewCoreConfigFromPersistor(std::make_unique<NowherePersistor>(),
                                      std::make_unique<NowherePersistor>(), std::move(on_error));
  }
  // The Cloud Foundry persistor comes first. Both parameters have the same type, so swapping them
  // would compile and send each record to the other's file.
  return NewCoreConfigFromPersistor(std::make_unique<DiskPersistor>(CFConfigFilePath()),
                                    std::make_unique<DiskPersistor>(ConfigFilePath()),
                                    std::move(on_error));
}

std::unique_ptr<ReadWriter> NewCoreConfigFromPersistor(std::unique_ptr<Persistor> cf_persistor,
                                                       std::unique_ptr<Persistor> cr_persistor,
                                                       ErrorHandler on_error) {
  // Has to be asked here, before the persistor is moved into its holder and before the first load,
  // which creates a missing file and would make the answer true.
  bool cf_file_missing = !cf_persistor->Exists();
  // The handler is copied for this holder and moved into the other. Each calls its copy under its
  // own lock, so the handler can run on two threads at once.
  auto cr = std::make_unique<CRHolder>(CRConfigData{}, std::move(cr_persistor), on_error);
  auto cf = std::make_unique<CFHolder>(CFConfigData::Fresh(/*with_default_repo=*/cf_file_missing),
                                       std::move(cf_persistor), std::move(on_error));
  // No record has been loaded yet; each file is first read when something asks for or changes its
  // record.
  return std::make_unique<Repository>(std::move(cr), std::move(cf));
}

}  // namespace kit::configuration
