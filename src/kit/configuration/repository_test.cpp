// SPDX-License-Identifier: Apache-2.0
// Tests of the configuration repository: loading, recovery, writes and the signed-in test.
#include "kit/configuration/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "tests/support/test_support.h"

namespace kit::configuration {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The two configuration files of a temporary configuration directory.
struct Files {
  TempDir dir;
  fs::path host() const { return dir.path() / "config.json"; }
  fs::path cf() const { return dir.path() / ".cf" / "config.json"; }
  // The handler made by Repository() captures this object and appends here, so a Files must
  // outlive its repositories and stay where it is.
  std::vector<std::string> errors;

  // Each call builds a repository that has loaded nothing, so a second call reads the files from
  // disk as a new run would.
  std::unique_ptr<ReadWriter> Repository() {
    // The Cloud Foundry persistor comes first; both arguments have the same type, so swapping them
    // would still compile.
    return NewCoreConfigFromPersistor(std::make_unique<DiskPersistor>(cf().string()),
                                      std::make_unique<DiskPersistor>(host().string()),
                                      [this](const base::Error& e) { errors.push_back(e.text()); });
  }
};

json::Value parsed(const fs::path& file) {
  base::Result<json::Value> value = json::Parse(ReadFile(file));
  EXPECT_TRUE(value.has_value()) << file;
  return value ? *value : json::Value();
}

// The member as JSON text, or "<absent>", so a missing key fails the comparison cleanly.
std::string member(const json::Value& object, const char* key) {
  const json::Value* found = object.Find(key);
  return found ? json::Write(*found) : "<absent>";
}

// Turns standard base64 into the unpadded URL form: the bytes fb ff encode to "+/8=" and come out
// as "-_8".
std::string urlPart(const std::string& bytes) {
  std::string text = base::Base64Encode(bytes);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// The payload is the part between the two dots. The "h" and "sig" parts are never decoded, so any
// text will do.
std::string token(const std::string& payload) { return "Bearer h." + urlPart(payload) + ".sig"; }

// Compared byte for byte, so key order, the two-space indent and the missing final newline all
// count.
constexpr const char* kEmptyHostFile = R"({
  "APIEndpoint": "",
  "ConsoleEndpoint": "",
  "CloudType": "",
  "CloudName": "",
  "Region": "",
  "RegionID": "",
  "IAMEndpoint": "",
  "IAMToken": "",
  "IAMRefreshToken": "",
  "Account": {
    "GUID": "",
    "Name": "",
    "Owner": ""
  },
  "ResourceGroup": {
    "GUID": "",
    "Name": "",
    "State": "",
    "Default": false,
    "QuotaID": ""
  },
  "LoginAt": "0001-01-01T00:00:00Z",
  "ZYNETargeted": false,
  "ZYNEEnvID": "",
  "PluginRepos": null,
  "SSLDisabled": false,
  "Locale": "",
  "Trace": "",
  "ColorEnabled": "",
  "HTTPTimeout": 0,
  "CLIInfoEndpoint": "",
  "CheckCLIVersionDisabled": false,
  "UsageStatsDisabled": false,
  "SDKVersion": "",
  "UpdateCheckInterval": 0,
  "UpdateRetryCheckInterval": 0,
  "UpdateNotificationInterval": 0
})";

TEST(Repository, FirstRunCreatesBothFilesWithEmptyValues) {
  TempDir home;
  // Cleared for the length of the test, so that a value set in the developer's shell cannot send
  // the files anywhere but under home.
  ScopedEnv config_home("NIMBRA_CONFIG_HOME", std::nullopt);
  ScopedEnv nimbra_home("NIMBRA_HOME", home.path().string());
  std::vector<std::string> errors;
  std::unique_ptr<ReadWriter> rw =
      NewCoreConfig([&](const base::Error& e) { errors.push_back(e.text()); });
  EXPECT_FALSE(fs::exists(home.path() / ".cirrane"));  // construction reads and writes nothing

  // The first read loads the host record alone and creates its file; the Cloud Foundry file must
  // still be absent afterwards.
  EXPECT_EQ(rw->Locale(), "");
  fs::path dir = home.path() / ".cirrane";
  EXPECT_EQ(ReadFile(dir / "config.json"), kEmptyHostFile);
  EXPECT_FALSE(fs::exists(dir / ".cf"));

  // With no host token the answer needs the Cloud Foundry record, and loading that creates the
  // second file.
  EXPECT_FALSE(rw->IsLoggedIn());
  json::Value cf = parsed(dir / ".cf" / "config.json");
  EXPECT_EQ(member(cf, "ConfigVersion"), "3");
  EXPECT_EQ(member(cf, "UAAOAuthClient"), "\"cf\"");
  EXPECT_EQ(member(cf, "PluginRepos"),
            R"([{"Name":"CF-Community","URL":"https://plugins.cloudfoundry.org"}])");
  EXPECT_EQ(json::Write(*cf.Find("OrganizationFields")->Find("QuotaDefinition")),
            R"({"app_instance_limit":0,"instance_memory_limit":0,"memory_limit":0,"name":"",)"
            R"("non_basic_services_allowed":false,"total_routes":0,"total_services":0})");
  EXPECT_TRUE(errors.empty());
}

TEST(Repository, DecodesKeysIgnoringLetterCaseAndRewritesAWrongTypedFile) {
  Files files;
  // Only "HTTPTimeout" has a wrong type. The other known keys must survive, two of them under a
  // different letter case.
  const std::string original =
      R"({"locale":"de_DE","IAMTOKEN":"Bearer t","HTTPTimeout":"abc","Unknown":1,)"
      R"("Trace":"true","LoginAt":"2024-05-01T12:34:56.5+02:00"})";
  files.dir.Write("config.json", original);
  std::unique_ptr<ReadWriter> rw = files.Repository();

  EXPECT_EQ(rw->Locale(), "de_DE");
  EXPECT_EQ(rw->IAMToken(), "Bearer t");
  EXPECT_EQ(rw->Trace(), "true");
  EXPECT_EQ(rw->HTTPTimeout(), 0);
  EXPECT_TRUE(files.errors.empty());

  json::Value rewritten = parsed(files.host());
  EXPECT_EQ(member(rewritten, "Locale"), "\"de_DE\"");
  EXPECT_EQ(member(rewritten, "IAMToken"), "\"Bearer t\"");
  EXPECT_EQ(member(rewritten, "HTTPTimeout"), "0");
  // The time keeps its half second and its +02:00 offset; it is not converted to UTC.
  EXPECT_EQ(member(rewritten, "LoginAt"), "\"2024-05-01T12:34:56.5+02:00\"");
  EXPECT_EQ(rewritten.Find("Unknown"), nullptr);
  EXPECT_EQ(rewritten.Find("locale"), nullptr);

  // Nothing the user had is lost: the original bytes sit beside the file.
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(files.dir.path())) {
    if (entry.path().filename().string().starts_with("config.json.damaged-")) {
      ++copies;
      EXPECT_EQ(ReadFile(entry.path()), original);
    }
  }
  EXPECT_EQ(copies, 1);
}

TEST(Repository, KeyMapWritesKeepUnknownKeysAndWholeRecordWritesDropThem) {
  Files files;
  const std::string original = R"({"Unknown":{"x":[1]},"locale":"fr","IAMToken":"old"})";
  files.dir.Write("config.json", original);
  std::unique_ptr<ReadWriter> rw = files.Repository();

  EXPECT_EQ(rw->Locale(), "fr");
  EXPECT_EQ(ReadFile(files.host()), original);  // a good file is not rewritten by a read

  // Only this key changes. The keys come out in byte order, capitals first, and "locale" keeps the
  // spelling it had in the file.
  rw->SetIAMToken("Bearer new");
  EXPECT_EQ(ReadFile(files.host()),
            "{\n  \"IAMToken\": \"Bearer new\",\n  \"Unknown\": {\n    \"x\": [\n      1\n"
            "    ]\n  },\n  \"locale\": \"fr\"\n}");

  // This setter writes the record as a whole, so only known keys remain, in their standard
  // spelling. The token survives because the earlier change also reached the record in memory.
  rw->SetLocale("it");
  json::Value host = parsed(files.host());
  EXPECT_EQ(host.Find("Unknown"), nullptr);
  EXPECT_EQ(host.Find("locale"), nullptr);
  EXPECT_EQ(member(host, "Locale"), "\"it\"");
  EXPECT_EQ(member(host, "IAMToken"), "\"Bearer new\"");
  EXPECT_EQ(member(host, "SDKVersion"), "\"0.3.0\"");
  // The locale is set in the Cloud Foundry record too.
  EXPECT_EQ(member(parsed(files.cf()), "Locale"), "\"it\"");
  EXPECT_TRUE(files.errors.empty());
}

TEST(Repository, KeyMapWriteAfterARecoveredLoadKeepsTheRecoveredValues) {
  Files files;
  files.dir.Write("config.json", R"({"Locale":"fr","HTTPTimeout":"abc"})");
  std::unique_ptr<ReadWriter> rw = files.Repository();
  // Nothing was read before, so this change triggers the load itself. The recovery has to come
  // first, or the write would work on the file that still holds "abc".
  rw->SetIAMToken("Bearer t");
  json::Value host = parsed(files.host());
  EXPECT_EQ(member(host, "Locale"), "\"fr\"");
  EXPECT_EQ(member(host, "IAMToken"), "\"Bearer t\"");
  EXPECT_EQ(member(host, "HTTPTimeout"), "0");

  // A token stored into a Cloud Foundry file the load had to create is read back next run.
  rw->CFConfig().SetUAAToken("bearer cf");
  // The version must be in the file beside the token: a file of another version reads as empty,
  // and the token would be lost on the next run.
  EXPECT_EQ(member(parsed(files.cf()), "ConfigVersion"), "3");
  EXPECT_EQ(files.Repository()->CFConfig().UAAToken(), "bearer cf");
  EXPECT_TRUE(files.errors.empty());
}

TEST(Repository, SignedInTestReadsTheCloudFoundryFileOnlyWithoutAHostToken) {
  {
    Files files;
    files.dir.Write("config.json", R"({"IAMToken":"Bearer t"})");
    EXPECT_TRUE(files.Repository()->IsLoggedIn());
    // Loading a missing Cloud Foundry file creates it, so its absence proves that the record was
    // never touched.
    EXPECT_FALSE(fs::exists(files.cf()));
  }
  {
    Files files;
    files.dir.Write(".cf/config.json", R"({"ConfigVersion":3,"AccessToken":"bearer cf"})");
    std::unique_ptr<ReadWriter> rw = files.Repository();
    EXPECT_TRUE(rw->IsLoggedIn());
    EXPECT_EQ(rw->IAMToken(), "");
  }
}

TEST(Repository, CloudFoundryFileOfAnotherVersionReadsAsEmptyAndStays) {
  Files files;
  // Version 2 differs from the 3 that a new file gets, so neither the token nor the target may be
  // used.
  const std::string original = R"({"ConfigVersion":2,"AccessToken":"bearer cf","Target":"t"})";
  files.dir.Write(".cf/config.json", original);
  std::unique_ptr<ReadWriter> rw = files.Repository();
  EXPECT_FALSE(rw->IsLoggedIn());
  EXPECT_EQ(rw->CFConfig().APIEndpoint(), "");
  EXPECT_EQ(ReadFile(files.cf()), original);
}

TEST(Repository, TokenPayloadAnswers) {
  Files files;
  files.dir.Write(".cf/config.json",
                  R"({"ConfigVersion":3,"AccessToken":")" +
                      token(R"({"email":"cf@example.com","user_name":"u","user_id":"g"})") +
                      R"("})");
  // This token has no dots, so no payload can be read from it. It still counts as signed in,
  // because that test only asks for a token that is not empty.
  files.dir.Write("config.json", R"({"IAMToken":"Bearer not-a-jwt"})");
  {
    std::unique_ptr<ReadWriter> rw = files.Repository();
    EXPECT_TRUE(rw->IsLoggedIn());
    EXPECT_FALSE(rw->IsLoggedInWithServiceID());
    // The host token yields no address, so the one in the Cloud Foundry token is used.
    EXPECT_EQ(rw->UserEmail(), "cf@example.com");
    EXPECT_EQ(rw->CFConfig().Username(), "u");
    EXPECT_EQ(rw->CFConfig().UserGUID(), "g");
  }
  files.dir.Write("config.json",
                  R"({"IAMToken":")" +
                      token(R"({"email":"me@example.com","sub":"s","sub_type":"ServiceId",)"
                            R"("iam_id":"iam-1","account":{"qlm":"q"}})") +
                      R"("})");
  std::unique_ptr<ReadWriter> rw = files.Repository();
  EXPECT_TRUE(rw->IsLoggedInWithServiceID());
  // The Cloud Foundry token is still on disk, yet the host token's address wins.
  EXPECT_EQ(rw->UserEmail(), "me@example.com");
  EXPECT_EQ(rw->UserDisplayText(), "me@example.com");
  EXPECT_EQ(rw->IAMID(), "iam-1");
  EXPECT_EQ(rw->QLMAccountID(), "q");
}

TEST(Repository, FailedWriteBackGoesToTheErrorHandlerOnce) {
  Files files;
  fs::create_directories(files.host());  // the host file's path is a folder
  std::unique_ptr<ReadWriter> rw = files.Repository();
  EXPECT_EQ(rw->Locale(), "");
  // The second read must not retry the failed load, or a second error would be counted.
  EXPECT_EQ(rw->Trace(), "");
  ASSERT_EQ(files.errors.size(), 1u);
  EXPECT_EQ(files.errors[0], "open " + files.host().string() + ": is a directory");
}

TEST(Repository, FailedSaveOfAChangeGoesToTheErrorHandler) {
  Files files;
  std::unique_ptr<ReadWriter> rw = files.Repository();
  // Reading first completes the host load and creates the file, so the error below comes from the
  // save and not from a load.
  EXPECT_EQ(rw->Locale(), "");
  fs::remove(files.host());
  fs::create_directories(files.host());
  rw->SetTrace("true");
  // SetTrace also writes the Cloud Foundry record; that save succeeds, so one error is left.
  ASSERT_EQ(files.errors.size(), 1u);
  EXPECT_EQ(rw->Trace(), "true");  // the change stays in memory
}

// A persistor that counts loads and can fail them.
class CountingPersistor final : public Persistor {
 public:
  // The counter is a reference because the repository owns the persistor, while the test reads the
  // count from outside.
  CountingPersistor(std::atomic<int>& loads, std::string fail) : loads_(loads), fail_(fail) {}
  bool Exists() const override { return true; }
  base::Error Load(DataInterface& data) override {
    ++loads_;
    // Holds the load open for 20 ms so that the other threads arrive while it runs; without that,
    // a missing lock could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fail_.empty()) return base::Error::New(fail_);
    return data.Unmarshal(R"({"Locale":"nl"})");
  }
  base::Error Save(const DataInterface&) override { return {}; }

 private:
  std::atomic<int>& loads_;
  std::string fail_;
};

TEST(Repository, LoadsEachRecordOnceAcrossThreads) {
  std::atomic<int> host_loads{0};
  std::atomic<int> cf_loads{0};
  std::unique_ptr<ReadWriter> rw =
      NewCoreConfigFromPersistor(std::make_unique<CountingPersistor>(cf_loads, ""),
                                 std::make_unique<CountingPersistor>(host_loads, ""), nullptr);
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      // Threads only count mismatches; the expectations run on the main thread after the joins.
      if (rw->Locale() != "nl") ++wrong;
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(host_loads.load(), 1);
  EXPECT_EQ(cf_loads.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Repository, RefusedLoadReachesTheHandlerBeforeTheAnswer) {
  std::atomic<int> loads{0};
  std::vector<std::string> seen;
  std::unique_ptr<ReadWriter> rw = NewCoreConfigFromPersistor(
      std::make_unique<CountingPersistor>(loads, ""),
      std::make_unique<CountingPersistor>(loads, "open /x/config.json: permission denied"),
      [&](const base::Error& e) { seen.push_back(e.text()); });
  EXPECT_TRUE(seen.empty());
  // The handler has already run when this call returns, and the refused record answers with an
  // empty token.
  EXPECT_EQ(rw->IAMToken(), "");
  EXPECT_EQ(seen, std::vector<std::string>{"open /x/config.json: permission denied"});
}

}  // namespace
}  // namespace kit::configuration
