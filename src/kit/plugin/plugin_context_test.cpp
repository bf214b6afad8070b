// SPDX-License-Identifier: Apache-2.0
// Tests of the plug-in context: environment over configuration, the endpoint choice, the error
// handler, and the token refreshes through a fake transport.
#include "kit/plugin/plugin_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/base64.h"
#include "base/json.h"
#include "build_settings.h"
#include "kit/net/http_transport.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_support.h"

namespace kit::plugin {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using testing_support::FakeTransport;
using testing_support::ReadFile;
using testing_support::RecordedRequest;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// A configuration directory of its own, named by NIMBRA_CONFIG_HOME, with the environment
// variables the context reads cleared.
class ContextFixture : public ::testing::Test {
 protected:
  // The first load creates this file when it is missing, so tests also use its existence as a sign
  // that the host configuration was read.
  fs::path host() const { return dir_.path() / "config.json"; }
  fs::path cf() const { return dir_.path() / ".cf" / "config.json"; }
  void WriteHost(const std::string& text) { dir_.Write("config.json", text); }
  void WriteCF(const std::string& text) { dir_.Write(".cf/config.json", text); }
  // Both handlers only record the error text, so the run goes on and a test can compare errors_
  // afterwards. The lambda captures the fixture, so a context must not outlive the test that made
  // it.
  std::unique_ptr<PluginContext> Context() {
    ContextErrorHandlers handlers;
    handlers.OnConfigError = [this](const base::Error& e) { errors_.push_back(e.text()); };
    handlers.OnPluginConfigLoadFailure = handlers.OnConfigError;
    return InitPluginContext("tfd", handlers);
  }

  // Must stay above config_home_, which takes its path while being built. Members are destroyed in
  // reverse, so the directory outlives the variable that names it.
  TempDir dir_;
  ScopedEnv config_home_{"NIMBRA_CONFIG_HOME", dir_.path().string()};
  ScopedEnv trace_{"NIMBRA_TRACE", std::nullopt};
  ScopedEnv trace2_{"CIRRANE_TRACE", std::nullopt};
  ScopedEnv color_{"NIMBRA_COLOR", std::nullopt};
  ScopedEnv color2_{"CIRRANE_COLOR", std::nullopt};
  ScopedEnv iam_{"IAM_ENDPOINT", std::nullopt};
  std::vector<std::string> errors_;
  // Must stay above use_fake_, which is built from it and destroyed before it.
  FakeTransport fake_;
  net::ScopedTransport use_fake_{fake_};
};

// Parts are compared as numbers, so "0.1.10" is above "0.1.1" and "10" above "9.9.9", which a text
// comparison would get wrong. Missing, empty and non-numeric parts count as 0: "0.1" equals
// "0.1.0", "1..2" equals "1.0.2", and "abc" is below "0.1.1".
TEST(CompareVersion, ComparesPartsAsNumbers) {
  const struct {
    const char* first;
    const char* second;
    // 1 when first is the higher version, -1 when it is the lower one, 0 when they are equal.
    int want;
  } kCases[] = {
      {"0.1.10", "0.1.1", 1}, {"0.1.1", "0.1.10", -1}, {"0.1.1", "0.1.1", 0}, {"0.1", "0.1.1", -1},
      {"0.1.0", "0.1", 0},    {"", "0.1.1", -1},       {"abc", "0.1.1", -1},  {"1.x.0", "1", 0},
      {"0.2", "0.1.1", 1},    {"1..2", "1.0.2", 0},    {"0.3.0", "0.1.1", 1}, {"10", "9.9.9", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
    EXPECT_EQ(compareVersion(c.first, c.second), c.want);
  }
}

// The order is the NIMBRA variable, then the CIRRANE one, then the stored value. An empty variable
// counts as unset and yields to the next source, while "false" is a value like any other and wins.
TEST_F(ContextFixture, EnvironmentWinsOverTheStoredTraceAndColour) {
  const struct {
    const char* nimbra;
    const char* cirrane;
    const char* want;
  } kCases[] = {
      {nullptr, nullptr, "stored"},
      {"false", nullptr, "false"},
      {"", "from-cirrane", "from-cirrane"},
      {"", "", "stored"},
      {"/tmp/trace.log", "other", "/tmp/trace.log"},
  };
  // Both settings hold the same stored text, so a single table of expected values serves Trace and
  // ColorEnabled.
  WriteHost(R"({"Trace":"stored","ColorEnabled":"stored"})");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.nimbra ? c.nimbra : "(unset)") + "/" +
                 (c.cirrane ? c.cirrane : "(unset)"));
    // Keeps null and "" apart: null removes the variable, "" sets it to an empty value.
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    // The overrides last for one pass and are in place before the context is built, so it sees
    // this row's values whenever it reads the environment.
    ScopedEnv t1("NIMBRA_TRACE", opt(c.nimbra)), t2("CIRRANE_TRACE", opt(c.cirrane));
    ScopedEnv c1("NIMBRA_COLOR", opt(c.nimbra)), c2("CIRRANE_COLOR", opt(c.cirrane));
    std::unique_ptr<PluginContext> context = Context();
    EXPECT_EQ(context->Trace(), c.want);
    EXPECT_EQ(context->ColorEnabled(), c.want);
  }
  EXPECT_TRUE(errors_.empty());
}

// The variable alone settles the answer, yet the call must still go through loading the host
// configuration, which leaves a file behind where there was none.
TEST_F(ContextFixture, TraceFromTheEnvironmentStillLoadsTheHostFile) {
  ScopedEnv trace("NIMBRA_TRACE", "true");
  EXPECT_EQ(Context()->Trace(), "true");
  EXPECT_TRUE(fs::exists(host()));
}

// The border lies between "0.1" and "0.1.1": from "0.1.1" up the host file's own endpoint is used,
// below it the Cloud Foundry target. "0.1" reads as 0.1.0, and "" and "letters" read as 0, so all
// three fall on the Cloud Foundry side.
TEST_F(ContextFixture, APIEndpointDependsOnTheStoredKitVersion) {
  const struct {
    const char* sdk_version;
    const char* want;
  } kCases[] = {{"0.1.10", "host"}, {"0.1.1", "host"}, {"1", "host"},
                {"0.1", "cf"},      {"", "cf"},        {"letters", "cf"}};
  // Both files hold an endpoint, so the returned text tells which of them was chosen.
  WriteCF(R"({"ConfigVersion":3,"Target":"cf"})");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sdk_version);
    WriteHost(std::string(R"({"APIEndpoint":"host","SDKVersion":")") + c.sdk_version + "\"}");
    // A new context for each row, so that the rewritten host file is read afresh.
    std::unique_ptr<PluginContext> context = Context();
    EXPECT_EQ(context->APIEndpoint(), c.want);
    EXPECT_TRUE(context->HasAPIEndpoint());
  }
}

TEST_F(ContextFixture, ForwardsTheFourValuesTheRunReads) {
  WriteHost(R"({"Locale":"de_DE","IAMToken":"Bearer abc.def.ghi","Trace":"false"})");
  std::unique_ptr<PluginContext> context = Context();
  EXPECT_EQ(context->Locale(), "de_DE");
  // No refresh token is stored, so the access token is enough to count as logged in.
  EXPECT_TRUE(context->IsLoggedIn());
  EXPECT_EQ(context->IAMToken(), "Bearer abc.def.ghi");
  EXPECT_EQ(context->Trace(), "false");
  // The last path element is the plug-in name that Context() passes in.
  EXPECT_EQ(context->PluginDirectory(), (dir_.path() / "plugins" / "tfd").string());
  // None of the calls above may bring the Cloud Foundry file into being.
  EXPECT_FALSE(fs::exists(cf()));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ContextFixture, NothingIsReadBeforeTheFirstUse) {
  std::unique_ptr<PluginContext> context = Context();
  // Since a load would create the host file, its absence shows that building the context reads
  // nothing.
  EXPECT_FALSE(fs::exists(host()));
  // Set returns an error that tests false on success, hence ASSERT_FALSE for a write that worked.
  ASSERT_FALSE(context->PluginConfig().Set("k", json::Value("v")));
  // The value is on disk as soon as Set returns, indented by two spaces and without a final
  // newline.
  EXPECT_EQ(ReadFile(dir_.path() / "plugins" / "tfd" / "config.json"), "{\n  \"k\": \"v\"\n}");
}

TEST_F(ContextFixture, AnUnusableHostFileReachesTheHandler) {
  // A directory in the file's place makes the open fail even for a privileged user, which
  // permission bits would not.
  fs::create_directories(host());
  std::unique_ptr<PluginContext> context = Context();
  // When the handler returns, the getter carries on with an empty value.
  EXPECT_EQ(context->Locale(), "");
  // Comparing the whole list also proves that the error was reported exactly once.
  EXPECT_EQ(errors_, std::vector<std::string>{"open " + host().string() + ": is a directory"});
}

TEST_F(ContextFixture, DefaultHandlerEndsTheRunWithStatus2) {
  fs::create_directories(host());
  // No handlers are passed, so the default one is in force. Nothing is loaded until the first
  // getter runs.
  std::unique_ptr<PluginContext> context = InitPluginContext("tfd");
#ifdef _WIN32
  // Four backslashes in the source are two in the pattern, which match the one backslash of a
  // Windows path.
  constexpr char kWant[] = "^configuration error: open .*\\\\config\\.json: is a directory\n$";
#else
  constexpr char kWant[] = "^configuration error: open .*/config.json: is a directory\n$";
#endif
  // The call runs in a child process, so its exit does not end the test program. The pattern is
  // matched against the child's standard error.
  EXPECT_EXIT(context->Locale(), ::testing::ExitedWithCode(2), kWant);
}

// The expected authorisation value: "a" and "b" give "Basic YTpi", the Base64 form of "a:b". An
// empty secret still leaves the colon.
std::string basic(const std::string& id, const std::string& secret) {
  return "Basic " + base::Base64Encode(id + ":" + secret);
}

TEST_F(ContextFixture, RefreshIAMTokenStoresTheNewTokens) {
  // The refresh token contains "/" and "+" because both change under form encoding, which the body
  // check below relies on.
  WriteHost(R"({"IAMToken":"Bearer old","IAMRefreshToken":"r/old+1","Locale":"x","Extra":1})");
  fake_.Answer(200, R"({"access_token":"new","refresh_token":"r-new","token_type":"Bearer"})");
  ScopedEnv endpoint("IAM_ENDPOINT", "https://iam.example.test");
  std::unique_ptr<PluginContext> context = Context();
  base::Result<std::string> token = context->RefreshIAMToken();
  ASSERT_TRUE(token.has_value()) << token.error().text();
  // The result joins the answer's token type and access token with a space.
  EXPECT_EQ(*token, "Bearer new");
  ASSERT_EQ(fake_.requests().size(), 1u);
  const RecordedRequest& sent = fake_.requests()[0];
  EXPECT_EQ(sent.Method, "POST");
  EXPECT_EQ(sent.URL, "https://iam.example.test/identity/token");
  EXPECT_EQ(sent.Authorization, basic(settings::kIAMClientID, settings::kIAMClientSecret));
  EXPECT_EQ(sent.ContentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.Accept, "application/json");
  // "/" becomes %2F and "+" becomes %2B; a bare plus would be decoded as a space.
  EXPECT_EQ(sent.Body, "grant_type=refresh_token&refresh_token=r%2Fold%2B1");
  // Read back from disk, to show that the tokens were saved and not just kept in memory.
  json::Value stored = *json::Parse(ReadFile(host()));
  EXPECT_EQ(stored.Find("IAMToken")->as_string(), "Bearer new");
  EXPECT_EQ(stored.Find("IAMRefreshToken")->as_string(), "r-new");
  EXPECT_NE(stored.Find("Extra"), nullptr);  // key-map writes keep what the record does not know
}

TEST_F(ContextFixture, RefreshIAMTokenFailureStoresNothing) {
  // No refresh token is stored, and the request is sent all the same: the expected errors come
  // from the answers, not from a check beforehand.
  WriteHost(R"({"IAMToken":"Bearer old","IAMEndpoint":"unused"})");
  ScopedEnv endpoint("IAM_ENDPOINT", "https://iam.example.test");
  struct Case {
    const char* name;
    std::optional<std::pair<int, std::string>> answer;  // nullopt: no answer
    std::string want;
  };
  const Case cases[] = {
      {"refused", std::pair(400, R"({"error":"invalid_grant","error_description":"expired"})"),
       "token request failed: status 400: invalid_grant: expired"},
      {"refused without a reason", std::pair(503, "<html>"), "token request failed: status 503"},
      {"no token in the answer", std::pair(200, R"({"token_type":"Bearer"})"),
       "token request failed: the answer holds no access token"},
      {"no answer", std::nullopt,
       "token request failed: Post \"https://iam.example.test/identity/token\": request timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) {
      fake_.Answer(c.answer->first, c.answer->second);
    } else {
      fake_.Fail("Post \"https://iam.example.test/identity/token\": request timed out");
    }
    std::unique_ptr<PluginContext> context = Context();
    base::Result<std::string> token = context->RefreshIAMToken();
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().text(), c.want);
    // The old token must survive a failed refresh both in the context and in the file.
    EXPECT_EQ(context->IAMToken(), "Bearer old");
    EXPECT_EQ(json::Parse(ReadFile(host()))->Find("IAMToken")->as_string(), "Bearer old");
  }
}

TEST_F(ContextFixture, RefreshNeedsAnEndpoint) {
  std::unique_ptr<PluginContext> context = Context();
  base::Result<std::string> iam = context->RefreshIAMToken();
  ASSERT_FALSE(iam.has_value());
  // The text lacks the "token request failed" prefix because the refresh stops before the token
  // client is called.
  EXPECT_EQ(iam.error().text(), "IAM endpoint is not set");
  base::Result<std::string> uaa = context->CF().RefreshUAAToken();
  ASSERT_FALSE(uaa.has_value());
  EXPECT_EQ(uaa.error().text(), "CloudFoundry API endpoint is not set");
}

TEST_F(ContextFixture, RefreshUAATokenStoresTheNewTokens) {
  fake_.Answer(200, R"({"access_token":"cf-new","refresh_token":"cf-r","token_type":"bearer"})");
  WriteCF(R"({"ConfigVersion":3,"Target":"https://api","APIVersion":"3",)"
          R"("AuthorizationEndpoint":"https://uaa.example.test","RefreshToken":"cf-old",)"
          R"("AccessToken":"bearer old"})");
  std::unique_ptr<PluginContext> context = Context();
  base::Result<std::string> token = context->CF().RefreshUAAToken();
  ASSERT_TRUE(token.has_value()) << token.error().text();
  // The token type keeps the lower case of the answer.
  EXPECT_EQ(*token, "bearer cf-new");
  ASSERT_EQ(fake_.requests().size(), 1u);
  // The address is built from AuthorizationEndpoint, not from Target.
  EXPECT_EQ(fake_.requests()[0].URL, "https://uaa.example.test/oauth/token");
  EXPECT_EQ(fake_.requests()[0].Authorization, basic(settings::kUAAClientID, ""));
  EXPECT_EQ(fake_.requests()[0].Body, "grant_type=refresh_token&refresh_token=cf-old");
  // The same context returns the new tokens at once, without being built again.
  EXPECT_EQ(context->CF().UAAToken(), "bearer cf-new");
  EXPECT_EQ(context->CF().UAARefreshToken(), "cf-r");
  EXPECT_EQ(json::Parse(ReadFile(cf()))->Find("RefreshToken")->as_string(), "cf-r");
}

}  // namespace
}  // namespace kit::plugin
