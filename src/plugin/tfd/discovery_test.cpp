// SPDX-License-Identifier: Apache-2.0
// Tests of endpoint discovery against the fake transport (no sockets).
#include "plugin/tfd/discovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "plugin/tfd/utils_test.h"
#include "tests/support/test_support.h"

namespace tfd {
namespace {

using service_testing::Flags;
using service_testing::kToken;
using testing_support::ScopedEnv;

// A complete answer: six texts under service_urls, plus a key "other" that discovery must ignore.
// The kelm and gateservice URLs use https, because over an https broker a plain http one on
// another host would turn this success into an error.
constexpr char kBrokerAnswer[] = R"({"service_urls":{"kelm":"https://kelm.example.com",
  "gateservice":"https://gateservice.example.com","vornbroker":"https://vb.example.com",
  "cfapi":"https://api.example.com","controlcenter":"https://cloud.example.com",
  "envid":"env-1"},"other":true})";

using GetTallyfoldServerDetailsTest = service_testing::ServiceTest;

TEST_F(GetTallyfoldServerDetailsTest, StoresTheSixServiceURLs) {
  ScopedEnv broker("TFD_BROKER_URL", "https://broker.test");
  context_.ToolchainID = "tc-1";
  fake_.Answer(200, kBrokerAnswer);
  ASSERT_FALSE(GetTallyfoldServerDetails(context_));
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].Method, "GET");
  // The override base is used as it stands, with the path and the toolchain id appended.
  EXPECT_EQ(fake_.requests()[0].URL, "https://broker.test/globalauth/toolchainids/tc-1");
  EXPECT_EQ(fake_.requests()[0].Authorization, kToken);
  // A GET carries no body at all, which std::nullopt tells apart from an empty one.
  EXPECT_EQ(fake_.requests()[0].Body, std::nullopt);
  EXPECT_EQ(context_.KelmURL, "https://kelm.example.com");
  EXPECT_EQ(context_.GateserviceURL, "https://gateservice.example.com");
  EXPECT_EQ(context_.VornbrokerURL, "https://vb.example.com");
  EXPECT_EQ(context_.CfAPIURL, "https://api.example.com");
  EXPECT_EQ(context_.ControlCenterURL, "https://cloud.example.com");
  EXPECT_EQ(context_.EnvID, "env-1");
  // 33 is the length of the expected line with its line break. Comparing just the start leaves
  // open what the request itself adds to the trace.
  EXPECT_EQ(Trace().substr(0, 33), "GetTallyfoldServerDetails called\n");
}

TEST_F(GetTallyfoldServerDetailsTest, PicksTheBrokerOfTheEnvironment) {
  struct Case {
    const char* environment;
    std::string want_base;
  };
  // TFD_BROKER_URL must be absent or empty here, as it would win over each of these environments.
  // The empty name passes through SetEnv and so becomes "prod".
  const Case cases[] = {
      {"dev", settings::kBrokerURLDev},
      {"staging", settings::kBrokerURLStaging},
      {"prod", settings::kBrokerURLProd},
      {"", settings::kBrokerURLProd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    Context context = context_;
    context.SetEnv(c.environment);
    context.ToolchainID = "tc";
    fake_.Answer(200, kBrokerAnswer);
    ASSERT_FALSE(GetTallyfoldServerDetails(context));
    // The fake keeps the requests of earlier rows, so the one just sent is the last.
    EXPECT_EQ(fake_.requests().back().URL, c.want_base + "/globalauth/toolchainids/tc");
  }
}

TEST_F(GetTallyfoldServerDetailsTest, ReportsEachFailure) {
  struct Case {
    const char* name;
    std::optional<int> status;  // nullopt: no answer
    std::string answer;         // the body, or the client's failure text
    std::string want_error;
    std::string want_trace;  // a line the trace must hold
  };
  // The double blanks in the traces come from Println, which puts a blank between its arguments
  // after a label that already ends in one. The error text is joined without a separator, hence
  // "500body:". An empty want_trace is found in any text, so the rows with status 200 ask for no
  // particular line.
  const Case cases[] = {
      {"no answer", std::nullopt, "Get \"https://b/x\": connection refused",
       "Get \"https://b/x\": connection refused",
       "GetTallyfoldServerDetails:  Get \"https://b/x\": connection refused\n"},
      {"403", 403, R"({"message":"denied"})", "You do not have access to the toolchain",
       "GetTallyfoldServerDetails: Failed with status 403:  map[message:denied]\n"},
      {"401", 401, "", "Authentication failed, try nimbra login",
       "GetTallyfoldServerDetails: Failed with 401:  map[]\n"},
      {"500 with an error object", 500, R"({"error":"x"})", "response code: 500body: map[error:x]",
       "GetTallyfoldServerDetails: Non 200 response, body:  map[error:x]\n"},
      {"404 with HTML", 404, "<html/>", "response code: 404body: map[]",
       "GetTallyfoldServerDetails: Non 200 response, body:  map[]\n"},
      {"200 not JSON", 200, "ok", std::string(kIncompleteBrokerAnswer), ""},
      {"200 without service_urls", 200, R"({"a":1})", std::string(kIncompleteBrokerAnswer), ""},
      {"200 service_urls not an object", 200, R"({"service_urls":"x"})",
       std::string(kIncompleteBrokerAnswer), ""},
      {"200 an entry missing", 200,
       R"({"service_urls":{"kelm":"k","gateservice":"g","vornbroker":"v","cfapi":"c",
           "controlcenter":"cc"}})",
       std::string(kIncompleteBrokerAnswer), ""},
      {"200 an entry not text", 200,
       R"({"service_urls":{"kelm":"k","gateservice":"g","vornbroker":"v","cfapi":"c",
           "controlcenter":"cc","envid":7}})",
       std::string(kIncompleteBrokerAnswer), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so that no row sees fields changed by an earlier one.
    Context context = context_;
    context.ToolchainID = "tc";
    if (c.status) {
      fake_.Answer(*c.status, c.answer);
    } else {
      fake_.Fail(c.answer);
    }
    // The trace grows from row to row; remembering its length lets the search below look at this
    // call's lines alone.
    std::string before = Trace();
    base::Error err = GetTallyfoldServerDetails(context);
    EXPECT_EQ(err.text(), c.want_error);
    EXPECT_TRUE(static_cast<bool>(err));
    EXPECT_EQ(context.ToolchainID, "tc");
    // No URL may be stored on failure, not even a valid one. In the row "200 an entry missing"
    // five entries are good and just envid is absent, so copying each entry as it is checked would
    // leave five fields set.
    for (const std::string* field :
         {&context.KelmURL, &context.GateserviceURL, &context.VornbrokerURL, &context.CfAPIURL,
          &context.ControlCenterURL, &context.EnvID}) {
      EXPECT_EQ(*field, "");
    }
    EXPECT_NE(Trace().substr(before.size()).find(c.want_trace), std::string::npos);
  }
}

using AuthorizeUserTest = service_testing::ServiceTest;

TEST_F(AuthorizeUserTest, TheFlagWinsOverTheEnvironmentsToolchain) {
  ScopedEnv broker("TFD_BROKER_URL", "https://broker.test");
  context_.ToolchainID = "from-env";
  fake_.Answer(200, kBrokerAnswer);
  // The flag replaces the stored id before the request is built, which is why the URL below ends
  // in "from-flag".
  ASSERT_FALSE(AuthorizeUser(Flags({{"toolchainid", "from-flag"}}), context_));
  EXPECT_EQ(context_.ToolchainID, "from-flag");
  EXPECT_EQ(fake_.requests().at(0).URL, "https://broker.test/globalauth/toolchainids/from-flag");
}

TEST_F(AuthorizeUserTest, KeepsTheEnvironmentsToolchainWhenTheFlagIsEmpty) {
  context_.ToolchainID = "from-env";
  fake_.Answer(200, kBrokerAnswer);
  // An empty flag counts as not given and must not wipe the id taken from the environment.
  ASSERT_FALSE(AuthorizeUser(Flags({{"toolchainid", ""}}), context_));
  EXPECT_EQ(context_.ToolchainID, "from-env");
}

TEST_F(AuthorizeUserTest, NoToolchainFailsBeforeAnyRequest) {
  base::Error err = AuthorizeUser(Flags({}), context_);
  EXPECT_EQ(err.text(), "toolchain ID value not provided");
  // The id is checked before discovery starts, so no request with an empty last path segment goes
  // out.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AuthorizeUserTest, PutsFailedInFrontOfDiscoveryErrors) {
  context_.ToolchainID = "tc";
  fake_.Answer(500, R"({"error":"x"})");
  // The prefix "Failed " is added to whatever text discovery returns, be it a status report or, as
  // in the second call, a fixed sentence.
  EXPECT_EQ(AuthorizeUser(Flags({}), context_).text(),
            "Failed response code: 500body: map[error:x]");
  fake_.Answer(403, "{}");
  EXPECT_EQ(AuthorizeUser(Flags({}), context_).text(),
            "Failed You do not have access to the toolchain");
}

TEST_F(AuthorizeUserTest, ReadsTheParsersFlags) {
  std::vector<base::cli::Flag> flag_table = {{"toolchainid, t", base::cli::FlagKind::kText, ""}};
  base::cli::Context flags;
  ASSERT_FALSE(base::cli::ParseFlags(flag_table, {"--toolchainid", "tc-cli"}, flags));
  fake_.Answer(200, kBrokerAnswer);
  // Calls the overload for the parser's flags, which wraps them in a FlagLookup and hands over to
  // the one tested above.
  ASSERT_FALSE(AuthorizeUser(flags, context_));
  EXPECT_EQ(context_.ToolchainID, "tc-cli");
}

}  // namespace
}  // namespace tfd
