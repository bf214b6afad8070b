// SPDX-License-Identifier: Apache-2.0
// Tests of the steps the build and the deployment record share (PublishRecord), run through both
// commands against the fake transport: the status check, a service URL that does not parse, and
// every way a failed upload is printed. What each record holds is tested beside its command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "plugin/commands/buildrecord.h"
#include "plugin/commands/deployrecord.h"
#include "plugin/commands/tables.h"
#include "tests/support/command_test.h"
#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

using testing_support::CommandTest;
using testing_support::ScopedEnv;

// Drives the build and the deployment publish commands through the same checks, with Record
// choosing the command a case is about. Run puts together a complete argument list, parses it with
// that command's table and calls the command with the fixture's context and ui. Where a request is
// expected, the test tells the fake transport how to answer before calling Run, and afterwards it
// reads the captured output and the recorded requests. Output and requests carry over between the
// cases of one test, so the loops clear the output and, where it matters, compare request counts
// with an earlier count.
enum class Record { kBuild, kDeploy };

// The strings must equal the command names in the printed messages, because the tests paste them
// between "tfd: " and " failed, ".
const char* nameOf(Record record) {
  return record == Record::kBuild ? "buildrecord-publish" : "deployrecord-publish";
}

class PublishRecordTest : public CommandTest {
 protected:
  PublishRecordTest() { context_.IamToken = "Bearer t"; }

  // The flags of a complete command line of `record`, with `extra` appended (a later flag wins).
  base::Error Run(Record record, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args;
    if (record == Record::kBuild) {
      // Neither list gives -I: toolchainid is not among the required flags of the two tables, and
      // its help text names TOOLCHAIN_ID as the other source.
      args = {"-B", "main",   "-R", "https://git.example.com/r",
              "-C", "abc123", "-S", "pass",
              "-L", "my-app", "-N", "42"};
    } else {
      args = {"-E", "prod", "-S", "pass", "-L", "my-app", "-N", "42"};
    }
    // The extras must come after the defaults. Run(record, {"-S", "ok"}) yields -S twice, "pass"
    // and then "ok", and the command sees "ok".
    args.insert(args.end(), extra.begin(), extra.end());
    auto timestamp = [] { return std::string("2024-05-01T12:34:56Z"); };
    if (record == Record::kBuild) {
      base::cli::Context flags = ParseFlags(kBuildRecordPublish, args);
      return BuildRecord(timestamp).Run(flags, context_, ui_);
    }
    base::cli::Context flags = ParseFlags(kDeployRecordPublish, args);
    return DeployRecord(timestamp).Run(flags, context_, ui_);
  }
};

TEST_F(PublishRecordTest, AcceptsPassAndFailInAnyCaseAndRefusesTheRest) {
  const char* const kSent[] = {"pass", "PASS", "Fail", "fAIL"};
  // These pin the match to the whole word: "passed" and "fails" only start with an accepted word,
  // and " pass" shows that blanks are not trimmed.
  const char* const kRefused[] = {"passed", "ok", " pass", "failure", "fails", "0"};
  for (Record record : {Record::kBuild, Record::kDeploy}) {
    for (const char* status : kSent) {
      SCOPED_TRACE(std::string(nameOf(record)) + " " + status);
      ClearOutput();
      const size_t before = Requests().size();
      fake_.Answer(200, "{}");
      EXPECT_FALSE(Run(record, {"-S", status}));
      ASSERT_EQ(Requests().size(), before + 1);
      // The value goes out as typed, so "fAIL" must appear as "status":"fAIL". Case is ignored for
      // the check only and is not normalised in the record.
      EXPECT_NE(Requests().back().Body->find(std::string("\"status\":\"") + status + "\""),
                std::string::npos);
      EXPECT_EQ(Err(), "");
    }
    for (const char* status : kRefused) {
      SCOPED_TRACE(std::string(nameOf(record)) + " " + status);
      ClearOutput();
      const size_t before = Requests().size();
      EXPECT_FALSE(Run(record, {"-S", status}));
      // An unchanged count shows that the status is checked before anything is sent, which is also
      // why no answer is set up here.
      EXPECT_EQ(Requests().size(), before);
      EXPECT_EQ(Out(), "");
      EXPECT_EQ(Err(), std::string("FAILED\ntfd: ") + nameOf(record) +
                           " failed, Invalid status value provided\n\n");
    }
  }
}

TEST_F(PublishRecordTest, AnUnparsableServiceURLStopsBeforeSendingEvenWithTheClusterURL) {
  struct Case {
    Record record;
    const char* cluster;
    const char* kelm;
  };
  // "://kelm" has no scheme before the colon, and "%zz" is not a valid percent escape. The last
  // two cases also set a cluster URL, which must not hide the bad service URL.
  const Case kCases[] = {
      {Record::kBuild, "", "://kelm"},
      {Record::kBuild, "https://cluster.example.com", "://kelm"},
      {Record::kDeploy, "https://cluster.example.com", "https://kelm.example.com/%zz"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(nameOf(c.record)) + " " + c.cluster + " " + c.kelm);
    ScopedEnv set("TALLYFOLD_CLUSTER_URL", c.cluster);
    ClearOutput();
    context_.KelmURL = c.kelm;
    EXPECT_FALSE(Run(c.record));
    EXPECT_EQ(Err(), std::string("FAILED\ntfd: ") + nameOf(c.record) +
                         " failed, Failed to parse Tallyfold URL\n\n");
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(PublishRecordTest, PrintsEveryFailureAndEndsWithoutError) {
  struct Case {
    Record record;
    const char* name;
    int status;  // 0: no answer
    const char* body;
    const char* want;
  };
  // A 201 or 204 counts as a failure here, even with a 2xx code. The expected maps list their keys
  // in sorted order, so "code" comes before "message" although the JSON has them the other way
  // round, and the number 400 prints as %!s(float64=400). A body that is empty or not JSON prints
  // as map[].
  const Case kCases[] = {
      {Record::kBuild, "created", 201, R"({"message":"bad request","code":400})",
       "tfd: Failed to publish build record to Tallyfold, "
       "Body:map[code:%!s(float64=400) message:bad request]"},
      {Record::kBuild, "no content", 204, "",
       "tfd: Failed to publish build record to Tallyfold, Body:map[]"},
      {Record::kBuild, "server error", 500, "not json",
       "tfd: Failed to publish build record to Tallyfold, Body:map[]"},
      {Record::kBuild, "no answer", 0, "connection refused",
       "tfd: Failed to publish build record to Tallyfold connection refused"},
      {Record::kDeploy, "unknown build", 404,
       R"({"status":"not_found","message":"Build 42 was not found"})",
       "tfd: Failed to publish deploy record to Tallyfold map[message:Build 42 was not found "
       "status:not_found]"},
      {Record::kDeploy, "created", 201, "{}",
       "tfd: Failed to publish deploy record to Tallyfold map[]"},
      {Record::kDeploy, "no answer", 0, "timeout",
       "tfd: Failed to publish deploy record to Tallyfold timeout"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(nameOf(c.record)) + " " + c.name);
    ClearOutput();
    // With status 0 the body field holds the transport's error text, and that text ends the
    // printed line in place of a map.
    if (c.status == 0) {
      fake_.Fail(c.body);
    } else {
      fake_.Answer(c.status, c.body);
    }
    // A failed upload shows only in the printed text; the returned error stays empty, so a caller
    // cannot detect the failure from it.
    EXPECT_FALSE(Run(c.record));
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), std::string("FAILED\n") + c.want + "\n\n");
  }
}

}  // namespace
}  // namespace tfd::commands
