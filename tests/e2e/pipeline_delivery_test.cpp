// SPDX-License-Identifier: Apache-2.0
// End to end: what a run delivered, as TFD_STRICT, TFD_SUMMARY and TFD_DRYRUN report it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace json = base::json;

const std::string kApp =
    std::string("/kelm/v3/toolchainids/") + kE2EToolchain + "/buildartifacts/app/builds";
const std::string kResults = kApp + "/42/results";
const std::string kDecisions = std::string("/gateservice/api/v5/toolchainids/") + kE2EToolchain +
                               "/buildartifacts/app/builds/42/policies/gold/decisions";
const std::string kPolicy =
    std::string("/gateservice/api/v5/toolchainids/") + kE2EToolchain + "/policies/p1";

const std::vector<std::string> kBuild = {"buildrecord-publish",
                                         "-B",
                                         "main",
                                         "-R",
                                         "https://git.example.com/app.git",
                                         "-C",
                                         "c0ffee",
                                         "-S",
                                         "pass",
                                         "-L",
                                         "app",
                                         "-N",
                                         "42"};
const std::vector<std::string> kTests = {"testrecord-publish", "-L", "app", "-N", "42", "-T",
                                         "unittest",           "-F"};
const std::vector<std::string> kGate = {"gate-evaluate", "-P", "gold", "-L", "app", "-N", "42"};
const std::vector<std::string> kPolicies = {"policies-update", "--file", "policies.json"};

constexpr char kValidXML[] = "<testsuite tests=\"1\"><testcase name=\"a\"/></testsuite>";
constexpr char kPolicyFile[] =
    R"({"custom_datasets":[{"lifecycle_stage":"smoke","type_of_test":"test","label":"Smoke"}],)"
    R"("policies":[{"name":"p1","rules":[{"stage":"build"}]}]})";

class Delivery : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    server().AddPolicy(kE2EToolchain, "gold", R"({"rules":[{"stage":"unittest"}]})");
    Put("results/a.xml", kValidXML);
    Put("results/b.xml", "<broken>");
    Put("policies.json", kPolicyFile);
  }

  void Put(const std::string& relative, const std::string& bytes) {
    temp().Write("work/" + relative, bytes);
  }

  ProcessResult Tfd(std::vector<std::string> args) {
    std::vector<std::string> line = {args[0], "--toolchainid", kE2EToolchain};
    line.insert(line.end(), args.begin() + 1, args.end());
    return RunTfd(line);
  }

  static std::string LastLine(const std::string& text) {
    if (text.empty()) return "";
    size_t end = text.size() - 1;
    size_t begin = text.rfind('\n', end - 1);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin + 1));
  }

  static std::vector<std::string> With(std::vector<std::string> args,
                                       const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

TEST_F(Delivery, StrictModeTurnsEachNonDeliveryIntoExitOne) {
  struct Case {
    const char* name;
    std::function<void(emulator::Emulator&)> program;
    std::vector<std::string> args;
    int exit_without;
    std::string verdict;  // "": everything delivered
  };
  const Case cases[] = {
      {"record refused",
       [](emulator::Emulator& s) { s.Program("POST", kApp, {.Status = 500, .Times = 2}); }, kBuild,
       0, "tfd: strict mode: 1 of 1 items not delivered"},
      {"record delivered", nullptr, kBuild, 0, ""},
      {"pattern matched nothing", nullptr, With(kTests, {"results/*.none"}), 0,
       "tfd: strict mode: 1 of 1 items not delivered"},
      {"one file of two invalid", nullptr, With(kTests, {"results/*"}), 0,
       "tfd: strict mode: 1 of 2 items not delivered"},
      {"upload got no answer",
       [](emulator::Emulator& s) {
         s.Program("GET", "/globalauth/*", {.Headers = {{"Connection", "close"}}});
         s.Program("POST", kResults, {.CloseWithoutAnswer = true, .Times = 2});
       },
       With(kTests, {"results/a.xml"}), 0, "tfd: strict mode: 1 of 1 items not delivered"},
      {"sonarqube collection failed",
       nullptr,
       {"testrecord-publish", "-L", "app", "-N", "42", "-T", "sonarqube", "-K", "t", "-F",
        "missing.txt"},
       0,
       "tfd: strict mode: 1 of 1 items not delivered"},
      {"gate unanswered under forcedecision",
       [](emulator::Emulator& s) {
         s.Program("GET", "/globalauth/*", {.Headers = {{"Connection", "close"}}});
         s.Program("POST", kDecisions, {.CloseWithoutAnswer = true, .Times = 2});
       },
       With(kGate, {"--forcedecision"}), 0, "tfd: strict mode: 1 of 1 items not delivered"},
      {"negative decision is an answer", nullptr, kGate, 0, ""},
      {"policy send failed",
       [](emulator::Emulator& s) { s.Program("PUT", kPolicy, {.Status = 500, .Times = 2}); },
       kPolicies, 0, "tfd: strict mode: 1 of 2 items not delivered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool strict : {false, true}) {
      server().ClearAnswers();
      if (c.program) c.program(server());
      if (strict) SetEnv("TFD_STRICT", "1");
      ProcessResult result = Tfd(c.args);
      UnsetEnv("TFD_STRICT");
      ExpectRan(result);
      if (!strict || c.verdict.empty()) {
        EXPECT_EQ(result.ExitStatus, c.exit_without) << result.Stderr;
        EXPECT_EQ(result.Stderr.find("strict mode"), std::string::npos) << result.Stderr;
      } else {
        EXPECT_EQ(result.ExitStatus, 1) << result.Stderr;
        EXPECT_EQ(LastLine(result.Stderr), c.verdict) << result.Stderr;
      }
    }
  }
}

TEST_F(Delivery, SummaryListsEveryItemWithoutSecrets) {
  Put("results/empty.json", "");
  const std::filesystem::path summary = workdir() / "out" / "summary.json";
  std::filesystem::create_directories(summary.parent_path());
  SetEnv("TFD_SUMMARY", summary.string());
  ProcessResult result = Tfd(With(kTests, {"results/*"}));
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);

  const std::string text = ReadFile(summary);
  if (!testing_support::TestsWindowsBinary()) {  // POSIX modes only
    EXPECT_EQ(std::filesystem::status(summary).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(text.find(server().AccessToken().substr(7)), std::string::npos);
  base::Result<json::Value> parsed = json::Parse(text);
  ASSERT_TRUE(parsed && parsed->is_object()) << text;
  // Written as the records are: compact, keys sorted.
  EXPECT_EQ(json::Write(*parsed), text);
  const json::Value& s = *parsed;
  EXPECT_EQ(s.Find("version")->as_number(), 1);
  EXPECT_EQ(s.Find("command")->as_string(), "testrecord-publish");
  EXPECT_EQ(s.Find("toolchain_id")->as_string(), kE2EToolchain);
  EXPECT_EQ(s.Find("exit_status")->as_number(), 0);
  EXPECT_TRUE(s.Find("gate")->is_null());
  EXPECT_EQ(s.Find("started_at")->as_string().size(),
            std::string("2026-12-15T08:00:00Z").size() +
                (s.Find("started_at")->as_string().ends_with("Z") ? 0 : 5));
  const json::Array& items = s.Find("items")->as_array();
  ASSERT_EQ(items.size(), 3u) << text;
  struct Expected {
    const char* file;
    const char* outcome;
    bool sent;
  };
  const Expected expected[] = {{"results/a.xml", "delivered", true},
                               {"results/b.xml", "invalid", false},
                               {"results/empty.json", "ignored", false}};
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].file);
    const json::Value& item = items[i];
    EXPECT_EQ(item.Find("kind")->as_string(), "test");
    EXPECT_EQ(item.Find("file")->as_string(), testing_support::TfdPaths(expected[i].file));
    EXPECT_EQ(item.Find("outcome")->as_string(), expected[i].outcome);
    EXPECT_EQ(item.Find("status")->is_null(), !expected[i].sent);
    EXPECT_EQ(item.Find("url")->is_null(), !expected[i].sent);
    EXPECT_EQ(item.Find("attempts")->is_null(), !expected[i].sent);
  }
  EXPECT_EQ(items[0].Find("bytes")->as_number(), sizeof kValidXML - 1);
  EXPECT_EQ(items[0].Find("status")->as_number(), 200);
  EXPECT_EQ(items[0].Find("url")->as_string(), server().BaseURL() + kResults);
  EXPECT_EQ(items[0].Find("method")->as_string(), "POST");
  EXPECT_EQ(items[0].Find("message")->as_string(),
            testing_support::TfdPaths("tfd: Successfully uploaded results/a.xml"));
  EXPECT_EQ(items[1].Find("message")->as_string(),
            testing_support::TfdPaths(
                "tfd: The specified file: results/b.xml is not a valid XML file. File ignored."));
}

TEST_F(Delivery, SummaryOfAGateRunAndAFailedWrite) {
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  const std::filesystem::path summary = workdir() / "gate.json";
  SetEnv("TFD_SUMMARY", summary.string());
  SetEnv("TFD_STRICT", "1");
  ProcessResult result = Tfd(kGate);
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  base::Result<json::Value> parsed = json::Parse(ReadFile(summary));
  ASSERT_TRUE(parsed && parsed->is_object());
  EXPECT_EQ(
      json::Write(*parsed->Find("gate")),
      R"({"decision_id":"decision-1","proceed":true,"report_url":)"
      R"("https://127.0.0.1/devops/tallyfold/decisionreport?reportId=decision-1\u0026toolchainId=)" +
          std::string(kE2EToolchain) + "\"}");
  EXPECT_EQ(parsed->Find("items")->as_array().at(0).Find("outcome")->as_string(), "delivered");

  SetEnv("TFD_SUMMARY", (workdir() / "no" / "such" / "folder.json").string());
  ProcessResult unwritable = Tfd(kGate);
  ExpectRan(unwritable);
  EXPECT_EQ(unwritable.ExitStatus, 0);
  EXPECT_TRUE(unwritable.Stderr.starts_with("tfd: warning: summary not written: open "))
      << unwritable.Stderr;
  EXPECT_EQ(std::count(unwritable.Stderr.begin(), unwritable.Stderr.end(), '\n'), 1);
}

TEST_F(Delivery, DryRunsSendNothing) {
  const std::string base = server().BaseURL();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string url;
    std::string bytes;  // "": the record's size, which depends on the local time offset
  };
  const Case cases[] = {
      {"build record", kBuild, base + kApp, ""},
      {"test file", With(kTests, {"results/a.xml"}), base + kResults, ""},
      {"gate", kGate, base + kDecisions, "0"},
  };
  SetEnv("TFD_DRYRUN", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRequests();
    ProcessResult result = Tfd(c.args);
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stderr, "");
    const std::string start = "tfd: dry run: would POST " + c.url + " (";
    EXPECT_TRUE(result.Stdout.starts_with(start) && result.Stdout.ends_with(" bytes)\n"))
        << result.Stdout;
    if (!c.bytes.empty()) {
      EXPECT_EQ(result.Stdout, start + c.bytes + " bytes)\n");
    }
    EXPECT_TRUE(ServiceRequests(server()).empty());
    EXPECT_EQ(server().Requests().size(), 1u);  // the broker call only
  }
}

TEST_F(Delivery, DryRunOfPoliciesIsTheirOwnListing) {
  SetEnv("TFD_DRYRUN", "1");
  ProcessResult dry = Tfd(kPolicies);
  UnsetEnv("TFD_DRYRUN");
  ProcessResult flag = Tfd(With(kPolicies, {"--dryrun"}));
  ExpectRan(dry);
  EXPECT_EQ(dry.ExitStatus, 0);
  EXPECT_EQ(dry.Stdout, flag.Stdout);
  EXPECT_EQ(dry.Stderr, flag.Stderr);
  for (const emulator::RecordedRequest& r : server().Requests()) EXPECT_EQ(r.Method, "GET");
}

}  // namespace
}  // namespace testing_support
