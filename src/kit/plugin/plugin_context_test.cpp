// Tests of the plug-in context: environment over configuration, the endpoint choice, the error
// handler, and the token refreshes against a one-shot HTTP server on 127.0.0.1.
#include "kit/plugin/plugin_context.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "build_settings.h"
#include "tests/support/test_support.h"

namespace kit::plugin {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// A configuration directory of its own, named by NIMBRA_CONFIG_HOME, with the environment
// variables the context reads cleared.
class ContextFixture : public ::testing::Test {
 protected:
  fs::path host() const { return dir_.path() / "config.json"; }
  fs::path cf() const { return dir_.path() / ".cf" / "config.json"; }
  void WriteHost(const std::string& text) { dir_.Write("config.json", text); }
  void WriteCF(const std::string& text) { dir_.Write(".cf/config.json", text); }
  std::unique_ptr<PluginContext> Context() {
    ContextErrorHandlers handlers;
    handlers.OnConfigError = [this](const base::Error& e) { errors_.push_back(e.text()); };
    handlers.OnPluginConfigLoadFailure = handlers.OnConfigError;
    return InitPluginContext("tfd", handlers);
  }

  TempDir dir_;
  ScopedEnv config_home_{"NIMBRA_CONFIG_HOME", dir_.path().string()};
  ScopedEnv trace_{"NIMBRA_TRACE", std::nullopt};
  ScopedEnv trace2_{"CIRRANE_TRACE", std::nullopt};
  ScopedEnv color_{"NIMBRA_COLOR", std::nullopt};
  ScopedEnv color2_{"CIRRANE_COLOR", std::nullopt};
  ScopedEnv iam_{"IAM_ENDPOINT", std::nullopt};
  std::vector<std::string> errors_;
};

TEST(CompareVersion, ComparesPartsAsNumbers) {
  const struct {
    const char* first;
    const char* second;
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
  WriteHost(R"({"Trace":"stored","ColorEnabled":"stored"})");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.nimbra ? c.nimbra : "(unset)") + "/" +
                 (c.cirrane ? c.cirrane : "(unset)"));
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    ScopedEnv t1("NIMBRA_TRACE", opt(c.nimbra)), t2("CIRRANE_TRACE", opt(c.cirrane));
    ScopedEnv c1("NIMBRA_COLOR", opt(c.nimbra)), c2("CIRRANE_COLOR", opt(c.cirrane));
    std::unique_ptr<PluginContext> context = Context();
    EXPECT_EQ(context->Trace(), c.want);
    EXPECT_EQ(context->ColorEnabled(), c.want);
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ContextFixture, TraceFromTheEnvironmentStillLoadsTheHostFile) {
  ScopedEnv trace("NIMBRA_TRACE", "true");
  EXPECT_EQ(Context()->Trace(), "true");
  EXPECT_TRUE(fs::exists(host()));
}

TEST_F(ContextFixture, APIEndpointDependsOnTheStoredKitVersion) {
  const struct {
    const char* sdk_version;
    const char* want;
  } kCases[] = {{"0.1.10", "host"}, {"0.1.1", "host"}, {"1", "host"},
                {"0.1", "cf"},      {"", "cf"},        {"letters", "cf"}};
  WriteCF(R"({"ConfigVersion":3,"Target":"cf"})");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sdk_version);
    WriteHost(std::string(R"({"APIEndpoint":"host","SDKVersion":")") + c.sdk_version + "\"}");
    std::unique_ptr<PluginContext> context = Context();
    EXPECT_EQ(context->APIEndpoint(), c.want);
    EXPECT_TRUE(context->HasAPIEndpoint());
  }
}

TEST_F(ContextFixture, ForwardsTheFourValuesTheRunReads) {
  WriteHost(R"({"Locale":"de_DE","IAMToken":"Bearer abc.def.ghi","Trace":"false"})");
  std::unique_ptr<PluginContext> context = Context();
  EXPECT_EQ(context->Locale(), "de_DE");
  EXPECT_TRUE(context->IsLoggedIn());
  EXPECT_EQ(context->IAMToken(), "Bearer abc.def.ghi");
  EXPECT_EQ(context->Trace(), "false");
  EXPECT_EQ(context->PluginDirectory(), (dir_.path() / "plugins" / "tfd").string());
  EXPECT_FALSE(fs::exists(cf()));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ContextFixture, NothingIsReadBeforeTheFirstUse) {
  std::unique_ptr<PluginContext> context = Context();
  EXPECT_FALSE(fs::exists(host()));
  ASSERT_FALSE(context->PluginConfig().Set("k", json::Value("v")));
  EXPECT_EQ(ReadFile(dir_.path() / "plugins" / "tfd" / "config.json"), "{\n  \"k\": \"v\"\n}");
}

TEST_F(ContextFixture, AnUnusableHostFileReachesTheHandler) {
  fs::create_directories(host());
  std::unique_ptr<PluginContext> context = Context();
  EXPECT_EQ(context->Locale(), "");
  EXPECT_EQ(errors_, std::vector<std::string>{"open " + host().string() + ": is a directory"});
}

TEST_F(ContextFixture, DefaultHandlerEndsTheRunWithStatus2) {
  fs::create_directories(host());
  std::unique_ptr<PluginContext> context = InitPluginContext("tfd");
  EXPECT_EXIT(context->Locale(), ::testing::ExitedWithCode(2),
              "^configuration error: open .*/config.json: is a directory\n$");
}

// Accepts one connection on 127.0.0.1, records the request and answers with `response`.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What the client sent; waits (bounded) for the exchange to end.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;  // every wait is bounded
  }
  void serve() {
    if (!readable(listener_)) return;
    int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    char buffer[4096];
    while (readable(connection)) {
      ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
      size_t end = request_.find("\r\n\r\n");
      size_t at = request_.find("Content-Length: ");
      if (end != std::string::npos && at != std::string::npos &&
          request_.size() >= end + 4 + std::stoul(request_.substr(at + 16))) {
        break;
      }
    }
    std::string reply = "HTTP/1.1 " + response_;
    (void)::write(connection, reply.data(), reply.size());
    ::close(connection);
  }

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

std::string answer(const char* status, const std::string& body) {
  return std::string(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string basic(const std::string& id, const std::string& secret) {
  return "Authorization: Basic " + base::Base64Encode(id + ":" + secret) + "\r\n";
}

TEST_F(ContextFixture, RefreshIAMTokenStoresTheNewTokens) {
  WriteHost(R"({"IAMToken":"Bearer old","IAMRefreshToken":"r/old+1","Locale":"x","Extra":1})");
  OneShotServer server(
      answer("200 OK", R"({"access_token":"new","refresh_token":"r-new","token_type":"Bearer"})"));
  ScopedEnv endpoint("IAM_ENDPOINT", server.url());
  std::unique_ptr<PluginContext> context = Context();
  base::Result<std::string> token = context->RefreshIAMToken();
  ASSERT_TRUE(token.has_value()) << token.error().text();
  EXPECT_EQ(*token, "Bearer new");
  EXPECT_TRUE(server.request().starts_with("POST /identity/token HTTP/1.1\r\n"))
      << server.request();
  EXPECT_NE(server.request().find(basic(settings::kIAMClientID, settings::kIAMClientSecret)),
            std::string::npos);
  EXPECT_TRUE(
      server.request().ends_with("\r\n\r\ngrant_type=refresh_token&refresh_token=r%2Fold%2B1"));
  json::Value stored = *json::Parse(ReadFile(host()));
  EXPECT_EQ(stored.Find("IAMToken")->as_string(), "Bearer new");
  EXPECT_EQ(stored.Find("IAMRefreshToken")->as_string(), "r-new");
  EXPECT_NE(stored.Find("Extra"), nullptr);  // key-map writes keep what the record does not know
}

TEST_F(ContextFixture, RefreshIAMTokenFailureStoresNothing) {
  WriteHost(R"({"IAMToken":"Bearer old","IAMEndpoint":"unused"})");
  OneShotServer server(answer("400 Bad Request", R"({"error":"invalid_grant"})"));
  ScopedEnv endpoint("IAM_ENDPOINT", server.url());
  std::unique_ptr<PluginContext> context = Context();
  base::Result<std::string> token = context->RefreshIAMToken();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().text(), "token request failed: status 400: invalid_grant");
  EXPECT_EQ(context->IAMToken(), "Bearer old");
}

TEST_F(ContextFixture, RefreshNeedsAnEndpoint) {
  std::unique_ptr<PluginContext> context = Context();
  base::Result<std::string> iam = context->RefreshIAMToken();
  ASSERT_FALSE(iam.has_value());
  EXPECT_EQ(iam.error().text(), "IAM endpoint is not set");
  base::Result<std::string> uaa = context->CF().RefreshUAAToken();
  ASSERT_FALSE(uaa.has_value());
  EXPECT_EQ(uaa.error().text(), "CloudFoundry API endpoint is not set");
}

TEST_F(ContextFixture, RefreshUAATokenStoresTheNewTokens) {
  OneShotServer server(answer(
      "200 OK", R"({"access_token":"cf-new","refresh_token":"cf-r","token_type":"bearer"})"));
  WriteCF(
      R"({"ConfigVersion":3,"Target":"https://api","APIVersion":"3","AuthorizationEndpoint":")" +
      server.url() + R"(","RefreshToken":"cf-old","AccessToken":"bearer old"})");
  std::unique_ptr<PluginContext> context = Context();
  base::Result<std::string> token = context->CF().RefreshUAAToken();
  ASSERT_TRUE(token.has_value()) << token.error().text();
  EXPECT_EQ(*token, "bearer cf-new");
  EXPECT_TRUE(server.request().starts_with("POST /oauth/token HTTP/1.1\r\n")) << server.request();
  EXPECT_NE(server.request().find(basic(settings::kUAAClientID, "")), std::string::npos);
  EXPECT_EQ(context->CF().UAAToken(), "bearer cf-new");
  EXPECT_EQ(context->CF().UAARefreshToken(), "cf-r");
  EXPECT_EQ(json::Parse(ReadFile(cf()))->Find("RefreshToken")->as_string(), "cf-r");
}

}  // namespace
}  // namespace kit::plugin
