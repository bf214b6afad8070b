// SPDX-License-Identifier: Apache-2.0
// Tests of the build record command against the fake transport: the record byte for byte, the
// job link, the URL and the time stamp (the steps it shares with the deployment record are in
// publishrecord_test.cpp).
#include "plugin/commands/buildrecord.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "plugin/commands/tables.h"
#include "tests/support/command_test.h"
#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

using kit::net::ScopedTransport;
using testing_support::CommandTest;
using testing_support::FakeTransport;
using testing_support::ScopedEnv;

constexpr char kToken[] = "Bearer build-s3cr3t";
constexpr char kTimestamp[] = "2024-05-01T12:34:56+02:00";
constexpr char kBuildsURL[] =
    "https://kelm.example.com/v3/toolchainids/tc-1/"
    "buildartifacts/my-app/builds";

// Runs the command through the fake transport with a fixed time stamp, so a whole request body can
// be compared as text. The toolchain and service base expected in kBuildsURL are not set here;
// they come from CommandTest.
class BuildRecordTest : public CommandTest {
 protected:
  BuildRecordTest() {
    context_.ControlCenterURL = "https://console.example.com/x";
    context_.EnvID = "env-1";
    context_.IamToken = kToken;
  }

  // The flags of a complete command line, with `extra` appended (a later flag
  // wins).
  base::Error Run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-B", "main",   "-R", "https://git.example.com/r",
                                     "-C", "abc123", "-S", "pass",
                                     "-L", "my-app", "-N", "42"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunArgs(args);
  }

  base::Error RunArgs(const std::vector<std::string>& args) {
    // Parses against the real command table, so the short flags are tested along with the record.
    base::cli::Context flags = ParseFlags(kBuildRecordPublish, args);
    return BuildRecord([] { return std::string(kTimestamp); }).Run(flags, context_, ui_);
  }
};

TEST_F(BuildRecordTest, PostsTheRecordWithSortedKeysAndEscapes) {
  fake_.Answer(200, R"({"build_id":"42"})");
  base::Error err = Run({"-B", "feature/a&b<c>", "-S", "PASS"});

  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(Out(), "tfd: Build record uploaded successfully\nOK\n");
  EXPECT_EQ(Err(), "");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Method, "POST");
  EXPECT_EQ(Requests()[0].URL, kBuildsURL);
  EXPECT_EQ(Requests()[0].Authorization, kToken);
  EXPECT_EQ(Requests()[0].Body,
            R"({"build_id":"42","custom_metadata":{"event_source":"TFD_CLI"},)"
            R"("repository":{"branch":"feature/a\u0026b\u003cc\u003e","commit_id":"abc123",)"
            R"("repository_url":"https://git.example.com/r"},"status":"PASS",)"
            R"("timestamp":"2024-05-01T12:34:56+02:00"})");
  // PublishRecord stores the build's identity in the caller's context, where the URL step reads
  // it; these lines pin that side effect.
  EXPECT_EQ(context_.LogicalAppName, "my-app");
  EXPECT_EQ(context_.BuildNumber, "42");
  std::string trace = Trace();
  EXPECT_NE(trace.find("buildrecord-publish called\n"), std::string::npos);
  // The token has to reach the Authorization header, checked above, but must not show up in the
  // trace.
  EXPECT_EQ(trace.find("build-s3cr3t"), std::string::npos);
}

TEST_F(BuildRecordTest, CarriesTheJobLinkBetweenMetadataAndRepository) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool pipeline;
    const char* job_url;  // nullptr: no job_url key
  };
  const Case cases[] = {
      {"neither flag nor pipeline", {}, false, nullptr},
      {"flag",
       {"-J", "https://jobs.example.com/1?a=b&c"},
       true,
       R"(https://jobs.example.com/1?a=b\u0026c)"},
      {"pipeline", {}, true, "https://console.example.com/devops/pipelines/p1/s1/j1?env_id=env-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each case destroys its own variables before the next one
    // starts.
    std::optional<ScopedEnv> qvs, pipeline, stage, job;
    if (c.pipeline) {
      qvs.emplace("QVS_URL", "https://qvs.example.com");
      pipeline.emplace("PIPELINE_ID", "p1");
      stage.emplace("PIPELINE_STAGE_ID", "s1");
      job.emplace("QVS_JOB_ID", "j1");
    }
    fake_.Answer(200, "{}");
    ASSERT_FALSE(Run(c.flags));
    ASSERT_FALSE(Requests().empty());
    // Requests pile up over the cases, so the latest one is the one to look at.
    const std::string& body = *Requests().back().Body;
    // The expected prefix runs from the opening brace into the repository object. With no link
    // expected, repository must follow custom_metadata directly, so a stray job_url key fails the
    // comparison too.
    std::string want_prefix = R"({"build_id":"42","custom_metadata":{"event_source":"TFD_CLI"},)";
    if (c.job_url != nullptr) want_prefix += std::string(R"("job_url":")") + c.job_url + "\",";
    want_prefix += R"("repository":{)";
    EXPECT_EQ(body.substr(0, want_prefix.size()), want_prefix);
  }
}

TEST_F(BuildRecordTest, EscapesTheApplicationNameButNotTheToolchain) {
  struct Case {
    const char* app;
    const char* cluster;  // nullptr: unset
    const char* want;
  };
  // The second name shows which characters stay (& = + : @ $) and which are escaped; é becomes its
  // two UTF-8 bytes, %C3%A9. The name ".." is escaped as well, or it would read as a step up the
  // path. A cluster URL replaces the base and adds /kelm, while an empty one counts as unset.
  const Case cases[] = {
      {"my app/one", nullptr,
       "https://kelm.example.com/v3/toolchainids/tc-1/buildartifacts/"
       "my%20app%2Fone/builds"},
      {"a&b=c+d:e@f$g;h,?%é", nullptr,
       "https://kelm.example.com/v3/toolchainids/tc-1/buildartifacts/"
       "a&b=c+d:e@f$g%3Bh%2C%3F%25%C3%A9/builds"},
      {"..", nullptr,
       "https://kelm.example.com/v3/toolchainids/tc-1/buildartifacts/%2E%2E/"
       "builds"},
      {"my-app", "https://cluster.example.com",
       "https://cluster.example.com/kelm/v3/toolchainids/tc-1/buildartifacts/"
       "my-app/builds"},
      {"my-app", "", kBuildsURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    std::optional<ScopedEnv> cluster;
    if (c.cluster != nullptr) cluster.emplace("TALLYFOLD_CLUSTER_URL", c.cluster);
    fake_.Answer(200, "{}");
    ASSERT_FALSE(Run({"-L", c.app}));
    EXPECT_EQ(Requests().back().URL, c.want);
  }
}

// Uses the default constructor, and so the real clock, which the fixture's Run never does. It
// stands outside the fixture and therefore sets up its own transport, environment, logger, colours
// and UI.
TEST(BuildRecordTimestamp, IsLocalRFC3339ToWholeSeconds) {
  FakeTransport fake;
  ScopedTransport use_fake(fake);
  ScopedEnv cluster("TALLYFOLD_CLUSTER_URL", std::nullopt);
  ScopedEnv ca("ADDITIONAL_CA_CERT", std::nullopt);
  kit::trace::ScopedLogger logger(std::make_unique<kit::trace::NullLogger>());
  kit::terminal::ScopedColors colors(/*enabled=*/false);
  std::vector<base::cli::Flag> table = CliFlags(kBuildRecordPublish);
  base::cli::Context flags;
  ASSERT_FALSE(base::cli::ParseFlags(
      table, {"-B", "b", "-R", "r", "-C", "c", "-S", "fail", "-L", "a", "-N", "1"}, flags));
  Context context;
  context.KelmURL = "https://kelm.example.com";
  std::ostringstream out, err;
  kit::terminal::terminalUI ui(out, err);
  fake.Answer(200, "{}");
  ASSERT_FALSE(BuildRecord().Run(flags, context, ui));
  ASSERT_EQ(fake.requests().size(), 1u);
  // The zone may be Z or an offset because it depends on the machine. Seconds must be followed
  // directly by the zone, so a fraction would fail, and the closing brace before $ pins timestamp
  // as the last key.
  const std::regex want(
      R"re("timestamp":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})"\}$)re");
  EXPECT_TRUE(std::regex_search(*fake.requests()[0].Body, want)) << *fake.requests()[0].Body;
}

}  // namespace
}  // namespace tfd::commands
