// SPDX-License-Identifier: Apache-2.0
// Tests of the test record command against the fake transport, in a temporary working directory
// holding copies of the result fixtures.
#include "plugin/commands/testrecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "kit/net/http_transport.h"
#include "plugin/commands/tables.h"
#include "plugin/commands/testrecord_body.h"
#include "tests/support/command_test.h"
#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using kit::net::HTTPTransport;
using kit::net::ScopedTransport;
using kit::net::TransportRequest;
using kit::net::TransportResponse;
using testing_support::ChangeByte;
using testing_support::CommandTest;
using testing_support::NativeSeparators;
using testing_support::ReadFile;
using testing_support::RecordedRequest;
using testing_support::ScopedEnv;

constexpr char kStamp[] = "2024-05-01T12:34:56+02:00";
constexpr char kToken[] = "Bearer secret-access-token";
constexpr char kResultsURL[] =
    "https://kelm.example.com/v3/toolchainids/tc-1/buildartifacts/app/builds/42/results";
constexpr char kBuildWarning[] =
    "tfd: warning: A build record has not been published for this build yet. Until the build "
    "record is published, these test results will not show up in the product user interface.\n";

fs::path fixturePath(const std::string& area, const std::string& name) {
  return fs::path(TFD_FIXTURE_DIR) / area / name;
}

// Makes a folder the working directory for the object's lifetime.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedWorkingDirectory() { fs::current_path(previous_); }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

// Runs a step just before each request reaches the fake (to change files under the upload).
class HookedTransport : public HTTPTransport {
 public:
  HookedTransport(HTTPTransport& next, std::function<void()> before)
      : next_(next), before_(std::move(before)) {}
  base::Result<TransportResponse> Send(const TransportRequest& request) override {
    before_();
    return next_.Send(request);
  }

 private:
  HTTPTransport& next_;
  std::function<void()> before_;
};

class TestRecordTest : public CommandTest {
 protected:
  // The temporary folder is the working directory, where the result files go; the trace stays
  // off, so that no file of its own lands among them.
  TestRecordTest() : cwd_(dir_.path()) {
    context_.IamToken = kToken;
    context_.ContextTrace.clear();
  }

  // Copies a result fixture into the working directory under `as`.
  void Copy(const std::string& name, const std::string& as = "") {
    fs::path target = as.empty() ? fs::path(name) : fs::path(as);
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    fs::copy_file(fixturePath("results", name), target);
  }

  // Runs the command with `args` and the application flags of every case.
  base::Error Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--logicalappname", "app", "--buildnumber", "42"});
    return RunExactly(args);
  }
  base::Error RunExactly(const std::vector<std::string>& args) {
    base::cli::Context flags = ParseFlags(kTestRecordPublish, args);
    TestRecord command([] { return std::string(kStamp); },
                       [this](std::chrono::seconds s) { sleeps_.push_back(s); });
    return command.Run(flags, context_, ui_);
  }

  // The record sent by request `i`, decoded.
  json::Object Record(size_t i) const {
    const RecordedRequest& request = fake_.requests().at(i);
    EXPECT_TRUE(request.Streamed);
    base::Result<json::Value> value = json::Parse(request.Body.value_or(""));
    if (!value || !value->is_object()) {
      ADD_FAILURE() << "not a JSON object: " << request.Body.value_or("<none>");
      return {};
    }
    return value->as_object();
  }
  // Uploads `name` as `type`, with `change` altering the file just before the send, and
  // expects the upload refused.
  void ExpectChangedFileRefused(const std::string& name, const std::string& type,
                                std::function<void()> change) {
    err_.str("");
    HookedTransport hooked(fake_, std::move(change));
    ScopedTransport use(hooked);
    fake_.Answer(200, "{}");
    ASSERT_FALSE(Run({"-F", name, "-T", type}));
    EXPECT_EQ(err_.str(), "FAILED\ntfd: Failed to upload " + name + " to KELM, Error: the file " +
                              name + " changed after it was checked; not sent\n\n");
  }

  std::string Member(size_t i, const std::string& name) const {
    json::Object record = Record(i);
    auto it = record.find(name);
    return it == record.end() ? "<absent>" : it->second.as_string();
  }

  ScopedWorkingDirectory cwd_;
  std::vector<std::chrono::seconds> sleeps_;
};

TEST(GetMimeType, GoesByTheExactExtensionOfTheLastElement) {
  struct Case {
    const char* name;
    const char* want;  // nullptr: not supported
  };
  const Case cases[] = {
      {"a.json", "application/json"},
      {"dir/a.xml", "application/xml"},
      {"lcov.info", "text/plain"},
      {"report.JSON", nullptr},
      {"a.Xml", nullptr},
      {"a.txt", nullptr},
      {"results", nullptr},
      {"a.json/results", nullptr},
      {"a.tar.json", "application/json"},
      {".json", "application/json"},
      {"a.json.bak", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string_view> mime = getMimeType(c.name);
    if (c.want == nullptr) {
      ASSERT_FALSE(mime);
      EXPECT_EQ(mime.error().text(), "Unsupported file extension");
    } else {
      ASSERT_TRUE(mime);
      EXPECT_EQ(*mime, c.want);
    }
  }
}

TEST(TestRecordURL, EscapesTheNamesButNotTheToolchainID) {
  ScopedEnv cluster("TALLYFOLD_CLUSTER_URL", std::nullopt);
  struct Case {
    const char* kelm;
    std::optional<std::string> cluster_url;
    const char* app;
    const char* build;
    const char* want;
  };
  const Case cases[] = {
      {"https://kelm.example.com", std::nullopt, "my app/x", "1.0 #2",
       "https://kelm.example.com/v3/toolchainids/tc/1/buildartifacts/my%20app%2Fx/builds/"
       "1.0%20%232/results"},
      {"https://kelm.example.com", "", "app", "7",
       "https://kelm.example.com/v3/toolchainids/tc/1/buildartifacts/app/builds/7/results"},
      {"https://kelm.example.com", "https://cluster.example.com:9443", "app", "7",
       "https://cluster.example.com:9443/kelm/v3/toolchainids/tc/1/buildartifacts/app/builds/7/"
       "results"},
      {"HTTPS://kelm.example.com/base", std::nullopt, "..", ".",
       "https://kelm.example.com/base/v3/toolchainids/tc/1/buildartifacts/%2E%2E/builds/%2E/"
       "results"},
      {"https://kelm.example.com", std::nullopt, "a.b", "...",
       "https://kelm.example.com/v3/toolchainids/tc/1/buildartifacts/a.b/builds/.../results"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ScopedEnv set("TALLYFOLD_CLUSTER_URL", c.cluster_url);
    Context context;
    context.KelmURL = c.kelm;
    context.ToolchainID = "tc/1";
    context.LogicalAppName = c.app;
    context.BuildNumber = c.build;
    base::Result<std::string> url = TestRecordURL(context);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(*url, c.want);
  }
}

TEST_F(TestRecordTest, SendsOneStreamedRecordWithTheExactBody) {
  Copy("summary.json");
  fake_.Answer(200, R"({"build_exists":true})");
  ASSERT_FALSE(Run({"--filelocation", "summary.json", "--type", "fvt", "--env", "staging",
                    "--drilldownurl", "https://ci.example.com/r?a=1&b=<2>"}));

  EXPECT_EQ(out_.str(), "tfd: Successfully uploaded summary.json\nOK\n");
  EXPECT_EQ(err_.str(), "");
  ASSERT_EQ(fake_.requests().size(), 1u);
  const RecordedRequest& request = fake_.requests()[0];
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.URL, kResultsURL);
  EXPECT_EQ(request.Authorization, kToken);
  EXPECT_TRUE(request.Streamed);
  std::string contents = base::Base64Encode(ReadFile(fixturePath("results", "summary.json")));
  EXPECT_EQ(request.Body,
            R"({"contents":")" + contents +
                R"(","contents_type":"application/json","custom_metadata":{"event_source":)"
                R"("TFD_CLI"},"drilldownurl":"https://ci.example.com/r?a=1\u0026b=\u003c2\u003e",)"
                R"("environment_name":"staging","lifecycle_stage":"fvt",)"
                R"("test_artifact":"summary.json","timestamp":"2024-05-01T12:34:56+02:00"})");
  EXPECT_EQ(context_.LogicalAppName, "app");
  EXPECT_EQ(context_.BuildNumber, "42");
}

TEST_F(TestRecordTest, GoesOnAfterAFailedUploadInPatternOrder) {
  Copy("summary.json", "results/b.json");
  Copy("summary.json", "results/a.json");
  fake_.Answer(500, R"({"status":"Internal Server Error"})").Answer(200, "{}");

  ASSERT_FALSE(Run({"-F", "results/*", "-T", "fvt"}));

  // A pattern's matches name their folders with the platform's separator.
  EXPECT_EQ(err_.str(),
            NativeSeparators(
                "FAILED\ntfd: Failed to upload results/a.json to KELM, Error: Internal Server "
                "Error\n\n"));
  EXPECT_EQ(out_.str(), NativeSeparators("tfd: Successfully uploaded results/b.json\nOK\n"));
  ASSERT_EQ(fake_.requests().size(), 2u);
  EXPECT_EQ(Member(0, "test_artifact"), "a.json");
  EXPECT_EQ(Member(1, "test_artifact"), "b.json");
}

TEST_F(TestRecordTest, ReportsRefusalsWithTheStatusMemberInValueNotation) {
  struct Case {
    const char* name;
    std::optional<int> status;  // nullopt: no answer
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"201 is a failure", 201, R"({"status":"Created"})",
       "tfd: Failed to upload summary.json to KELM, Error: Created"},
      {"numeric status", 400, R"({"status":400,"message":"bad"})",
       "tfd: Failed to upload summary.json to KELM, Error: %!s(float64=400)"},
      {"no status member", 500, R"({"error":"x"})",
       "tfd: Failed to upload summary.json to KELM, Error: %!s(<nil>)"},
      {"not JSON", 502, "<html>bad gateway</html>",
       "tfd: Failed to upload summary.json to KELM, Error: %!s(<nil>)"},
      {"object status", 500, R"({"status":{"code":5,"text":"down"}})",
       "tfd: Failed to upload summary.json to KELM, Error: map[code:%!s(float64=5) text:down]"},
      {"too large", 413, R"({"status":"Payload Too Large"})",
       "tfd: Failed to upload summary.json to KELM, Error: payload too large."},
      {"no answer", std::nullopt, "connection refused",
       "tfd: Failed to upload summary.json to KELM, Error: connection refused"},
  };
  Copy("summary.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearOutput();
    if (c.status) {
      fake_.Answer(*c.status, c.body);
    } else {
      fake_.Fail(c.body);
    }
    ASSERT_FALSE(Run({"-F", "summary.json", "-T", "unittest"}));
    EXPECT_EQ(err_.str(), std::string("FAILED\n") + c.want + "\n\n");
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(TestRecordTest, WarnsOnlyWhenBuildExistsIsTheBooleanFalse) {
  struct Case {
    const char* body;
    bool warns;
  };
  const Case cases[] = {
      {"{}", false},
      {R"({"build_exists":true})", false},
      {R"({"build_exists":"false"})", false},
      {R"({"build_exists":0})", false},
      {"not json", false},
      {R"({"build_exists":false})", true},
  };
  Copy("lcov.info");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    out_.str("");
    fake_.Answer(200, c.body);
    ASSERT_FALSE(Run({"-F", "lcov.info", "-T", "code"}));
    EXPECT_EQ(out_.str(), std::string("tfd: Successfully uploaded lcov.info\n") +
                              (c.warns ? kBuildWarning : "") + "OK\n");
  }
  EXPECT_EQ(err_.str(), "");
}

TEST_F(TestRecordTest, PrintsEachFilesFailureInOrderAndSendsOnlyValidFiles) {
  // The pattern lists them sorted; each failure names the path as the list holds it.
  for (const char* name :
       {"bad-utf8.xml", "bom.json", "empty.info", "empty.json", "mismatched-tags.xml",
        "report.JSON", "undeclared-entity.xml", "windows-1252.xml", "lcov.info"}) {
    Copy(name, std::string("r/") + name);
  }
  fs::create_directory("r/sub.json");
  fake_.Answer(200, "{}").Answer(200, "{}").Answer(200, "{}");

  ASSERT_FALSE(Run({"-F", "r/*", "-T", "unittest"}));

  EXPECT_EQ(
      err_.str(),
      NativeSeparators(
          "FAILED\ntfd: The specified file: r/bad-utf8.xml is not a valid XML file. File "
          "ignored.\n\n"
          "FAILED\ntfd: The specified file: r/bom.json is not a valid JSON file. File "
          "ignored.\n\n"
          "FAILED\ntfd: The specified file: r/empty.json is not a valid JSON file. File "
          "ignored.\n\n"
          "FAILED\ntfd: The specified file: r/mismatched-tags.xml is not a valid XML file. File "
          "ignored.\n\n"
          "FAILED\nThe format(mime) of the file r/report.JSON is not supported\n\n"
          "FAILED\nFailed to read the file r/sub.json Error: read r/sub.json: is a "
          "directory\n\n"
          "FAILED\ntfd: The specified file: r/undeclared-entity.xml is not a valid XML file. "
          "File ignored.\n\n"));
  EXPECT_EQ(out_.str(), NativeSeparators("tfd: Successfully uploaded r/empty.info\nOK\n"
                                         "tfd: Successfully uploaded r/lcov.info\nOK\n"
                                         "tfd: Successfully uploaded r/windows-1252.xml\nOK\n"));
  ASSERT_EQ(fake_.requests().size(), 3u);
  EXPECT_EQ(Member(0, "contents"), "");
  EXPECT_EQ(Member(0, "contents_type"), "text/plain");
  EXPECT_EQ(Member(1, "contents"),
            base::Base64Encode(ReadFile(fixturePath("results", "lcov.info"))));
  // The windows-1252 document goes out as its own bytes, not converted.
  EXPECT_EQ(Member(2, "contents"),
            base::Base64Encode(ReadFile(fixturePath("results", "windows-1252.xml"))));
  EXPECT_EQ(Member(2, "contents_type"), "application/xml");
  EXPECT_EQ(Member(2, "test_artifact"), "windows-1252.xml");
}

TEST_F(TestRecordTest, ADirectoryAsTheLocationFailsToRead) {
  fs::create_directory("results");
  ASSERT_FALSE(Run({"-F", "results", "-T", "fvt"}));
  EXPECT_EQ(err_.str(),
            "FAILED\nFailed to read the file results Error: read results: is a directory\n\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(TestRecordTest, PatternProblemsEndTheRunWithoutError) {
  struct Case {
    const char* pattern;
    const char* want;
  };
  const Case cases[] = {
      {"nothere.json", "No file(s) found at specified file location nothere.json"},
      {"results/*.xml", "No file(s) found at specified file location results/*.xml"},
      {"results/[", "Failed to read the file(s) from results/[ Error: syntax error in pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    err_.str("");
    EXPECT_FALSE(Run({"-F", c.pattern, "-T", "fvt"}));
    EXPECT_EQ(err_.str(), std::string("FAILED\n") + c.want + "\n\n");
  }
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(TestRecordTest, SendsTheEnvironmentNameForTypesThatTakeOne) {
  struct Case {
    const char* type;
    bool sent;
  };
  const Case cases[] = {
      {"unittest", false}, {"code", false},    {"staticsecurityscan", false},
      {"fvt", true},       {"Unittest", true}, {"my-dataset-tag", true},
  };
  Copy("summary.json");
  size_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    fake_.Answer(200, "{}");
    ASSERT_FALSE(Run({"-F", "summary.json", "-T", c.type, "-E", "prod-eu"}));
    EXPECT_EQ(Member(i, "environment_name"), c.sent ? "prod-eu" : "<absent>");
    EXPECT_EQ(Member(i, "lifecycle_stage"), c.type);
    EXPECT_EQ(Member(i, "drilldownurl"), "<absent>");
    ++i;
  }
}

TEST_F(TestRecordTest, ABadServiceURLFailsEachFileWithoutARequest) {
  context_.KelmURL = "://no-scheme";
  ScopedEnv cluster("TALLYFOLD_CLUSTER_URL", "https://cluster.example.com");
  Copy("summary.json", "a.json");
  Copy("summary.json", "b.json");
  ASSERT_FALSE(Run({"-F", "*.json", "-T", "fvt"}));
  const std::string failure =
      "FAILED\ntfd: testrecord-publish failed, Failed to parse Tallyfold URL\n\n";
  EXPECT_EQ(err_.str(), failure + failure);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(TestRecordTest, StreamsALargeFileWhole) {
  // About 3 MB of JSON, longer than any piece the command reads or the transport asks for.
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i * 7919) + "\"";
  big += "]\n";
  dir_.Write("big.json", big);
  fake_.Answer(200, "{}");
  ASSERT_FALSE(Run({"-F", "big.json", "-T", "fvt"}));
  EXPECT_EQ(err_.str(), "");
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(Member(0, "contents"), base::Base64Encode(big));
}

// Counts the threads asked for and gives none, as a system at its pids limit does.
int g_threads_refused = 0;
std::thread refuseThread(std::function<void()>) {
  ++g_threads_refused;
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Files large enough to be read on a second thread are checked and sent as small ones are, and
// so they are where no second thread can be started.
TEST_F(TestRecordTest, LargeFilesAreCheckedAndSentAsSmallOnes) {
  std::string valid = "[";
  for (int64_t i = 0; valid.size() < (5u << 20); ++i) valid += std::to_string(i * 7919) + ",";
  valid += "0]\n";
  dir_.Write("r/big.json", valid);
  dir_.Write("r/bad.json", valid + "x");  // not valid at its very last byte only
  // Commas inside strings everywhere: a cut near the middle falls inside a string.
  std::string strings = "[";
  while (strings.size() < (5u << 20)) strings += "\"" + std::string(40, ',') + "\",";
  strings += "\"\"]";
  dir_.Write("r/strings.json", strings);
  std::string xml = "<r>";
  while (xml.size() < (5u << 20)) xml += "<case name=\"a\"/>\n";
  xml += "</r>\n";
  dir_.Write("r/x.xml", xml);
  std::string lines;  // no check: read in two parts
  for (int i = 0; lines.size() < (5u << 20); ++i) lines += "DA:" + std::to_string(i) + ",1\n";
  dir_.Write("r/z.info", lines);
  for (const bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "second threads" : "no thread to be had");
    g_threads_refused = 0;
    std::optional<ScopedThreadStarter> no_threads;
    if (!threads) no_threads.emplace(refuseThread);
    out_.str("");
    err_.str("");
    const size_t first = fake_.requests().size();
    for (int i = 0; i < 4; ++i) fake_.Answer(200, "{}");
    ASSERT_FALSE(Run({"-F", "r/*", "-T", "fvt"}));
    EXPECT_EQ(err_.str(),
              NativeSeparators("FAILED\ntfd: The specified file: r/bad.json is not a valid JSON "
                               "file. File ignored.\n\n"));
    EXPECT_EQ(out_.str(), NativeSeparators("tfd: Successfully uploaded r/big.json\nOK\n"
                                           "tfd: Successfully uploaded r/strings.json\nOK\n"
                                           "tfd: Successfully uploaded r/x.xml\nOK\n"
                                           "tfd: Successfully uploaded r/z.info\nOK\n"));
    ASSERT_EQ(fake_.requests().size(), first + 4);
    EXPECT_EQ(Member(first, "contents"), base::Base64Encode(valid));
    EXPECT_EQ(Member(first + 1, "contents"), base::Base64Encode(strings));
    EXPECT_EQ(Member(first + 2, "contents"), base::Base64Encode(xml));
    EXPECT_EQ(Member(first + 3, "contents"), base::Base64Encode(lines));
    EXPECT_EQ(g_threads_refused, threads ? 0 : 5);  // each large file asked for one
  }
}

TEST_F(TestRecordTest, AFileChangedAfterItsCheckIsNotSent) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"grown", [] { std::ofstream("r.json", std::ios::app) << "{}"; }},
      {"shrunk", [] { std::ofstream("r.json") << "{}"; }},
      {"same size, other bytes",
       [] {
         size_t size = ReadFile("r.json").size();
         std::ofstream("r.json") << std::string(size - 2, ' ') << "[]";
       }},
      // A large file is checked in two parts, each with its own digest.
      {"one byte near the start", [] { ChangeByte("r.json", 20); }},
      {"one byte near the end", [] { ChangeByte("r.json", ReadFile("r.json").size() - 20); }},
  };
  // Also one large enough to be read ahead on a second thread.
  std::string large = "[";
  for (int i = 0; large.size() < (5u << 20); ++i) large += std::to_string(i) + ",";
  large += "0]\n";
  for (const Case& c : cases)
    for (bool is_large : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (is_large ? ", large" : ""));
      fs::remove("r.json");
      if (is_large) {
        std::ofstream("r.json", std::ios::binary) << large;
      } else {
        Copy("summary.json", "r.json");
      }
      ExpectChangedFileRefused("r.json", "fvt", c.change);
      EXPECT_EQ(out_.str(), "");
    }
}

// A large file with no check is also read in two parts: a change in either is seen.
TEST_F(TestRecordTest, ALargeUncheckedFileChangedInEitherPartIsNotSent) {
  std::string lines;
  for (int i = 0; lines.size() < (5u << 20); ++i) lines += "DA:" + std::to_string(i) + ",1\n";
  for (const bool near_start : {true, false}) {
    SCOPED_TRACE(near_start ? "near the start" : "near the end");
    dir_.Write("r.info", lines);
    ExpectChangedFileRefused("r.info", "code",
                             [&] { ChangeByte("r.info", near_start ? 20 : lines.size() - 20); });
  }
  // Unchanged, it goes out whole.
  dir_.Write("r.info", lines);
  err_.str("");
  fake_.Answer(200, "{}");
  ASSERT_FALSE(Run({"-F", "r.info", "-T", "code"}));
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(Member(fake_.requests().size() - 1, "contents"), base::Base64Encode(lines));
}

// ---- the SonarQube road

constexpr char kSonarToken[] = "squ_0123456789abcdef";
constexpr char kResultsFile[] = "SQData_org.demo:app.json";

std::string fixtureText(const std::string& area, const std::string& name) {
  return ReadFile(fixturePath(area, name));
}

std::string taskAnswer(const std::string& status, const std::string& extra = "") {
  return R"({"task":{"id":"AYtask0001","status":")" + status + "\"" + extra + "}}";
}

TEST_F(TestRecordTest, SonarqubeUploadsTheCollectedResultsWithTheDashboardLink) {
  dir_.Write("report-task.txt", fixtureText("sonarqube", "report-task.txt"));
  fake_.Answer(200, taskAnswer("PENDING"))
      .Answer(200, taskAnswer("SUCCESS", R"(,"analysisId":"AYan1")"))
      .Answer(200, fixtureText("sonarqube", "quality-gate.json"))
      .Answer(200, fixtureText("sonarqube", "measures.json"))
      .Answer(200, fixtureText("sonarqube", "issues.json"))
      .Answer(200, R"({"build_exists":false})");

  ASSERT_FALSE(Run({"-F", "report-task.txt", "-T", "sonarqube", "-K", kSonarToken, "-E", "prod",
                    "-U", "https://given.example.com"}));

  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), std::string("tfd: Successfully uploaded ") + kResultsFile + "\n" +
                            kBuildWarning + "OK\n");
  EXPECT_EQ(sleeps_, std::vector<std::chrono::seconds>{std::chrono::seconds(5)});
  ASSERT_EQ(fake_.requests().size(), 6u);
  EXPECT_EQ(fake_.requests()[0].Authorization, "Basic c3F1XzAxMjM0NTY3ODlhYmNkZWY6");
  EXPECT_EQ(fake_.requests()[5].URL, kResultsURL);
  EXPECT_EQ(fake_.requests()[5].Authorization, kToken);
  // The results file stays, exactly as collected, and is what was sent.
  std::string written = ReadFile(kResultsFile);
  EXPECT_EQ(written, fixtureText("sonarqube", "SQData.golden.json"));
  EXPECT_EQ(Member(5, "contents"), base::Base64Encode(written));
  EXPECT_EQ(Member(5, "contents_type"), "application/json");
  EXPECT_EQ(Member(5, "drilldownurl"),
            "https://sonar.example.com/dashboard?id=org.demo%3Aapp&codeScope=overall");
  EXPECT_EQ(Member(5, "environment_name"), "<absent>");
  EXPECT_EQ(Member(5, "lifecycle_stage"), "sonarqube");
  EXPECT_EQ(Member(5, "test_artifact"), kResultsFile);
}

TEST_F(TestRecordTest, SonarqubeWithoutDashboardLinkSendsNoDrillDownURL) {
  std::string task = fixtureText("sonarqube", "report-task.txt");
  task.erase(task.find("dashboardUrl="),
             task.find('\n', task.find("dashboardUrl=")) - task.find("dashboardUrl=") + 1);
  dir_.Write("report-task.txt", task);
  fake_.Answer(200, taskAnswer("SUCCESS", R"(,"analysisId":"AYan1")"))
      .Answer(200, R"({"projectStatus":{"status":"OK"}})")
      .Answer(200, R"({"component":{"measures":[]}})")
      .Answer(200, R"({"issues":[]})")
      .Answer(200, "{}");

  ASSERT_FALSE(Run({"-F", "report-task.txt", "-T", "sonarqube", "-K", kSonarToken, "-U",
                    "https://given.example.com"}));

  EXPECT_EQ(err_.str(), "");
  ASSERT_EQ(fake_.requests().size(), 5u);
  EXPECT_EQ(Member(4, "drilldownurl"), "<absent>");
}

TEST_F(TestRecordTest, SonarqubeFailuresArePrintedWithoutError) {
  dir_.Write("report-task.txt", fixtureText("sonarqube", "report-task.txt"));
  struct Case {
    const char* token;
    std::optional<int> task_status;
    const char* want;
  };
  const Case cases[] = {
      {"", std::nullopt,
       "tfd: testrecord-publish failed, sqtoken flag required for type=sonarqube"},
      {kSonarToken, 401,
       "tfd: testrecord-publish failed, error: Failed to query Sonarqube server "
       "https://sonar.example.com/api/ce/task?id=AYtask0001 Error: body: "
       "map[errors:[map[msg:Insufficient privileges]]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    err_.str("");
    size_t before = fake_.requests().size();
    if (c.task_status)
      fake_.Answer(*c.task_status, R"({"errors":[{"msg":"Insufficient privileges"}]})");
    ASSERT_FALSE(Run({"-F", "report-task.txt", "-T", "sonarqube", "-K", c.token}));
    EXPECT_EQ(err_.str(), std::string("FAILED\n") + c.want + "\n\n");
    EXPECT_EQ(fake_.requests().size() - before, c.task_status ? 1u : 0u);
  }
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(fs::exists(kResultsFile));
}

TEST_F(TestRecordTest, ASonarTokenWithAnotherTypeIsNotUsed) {
  Copy("summary.json");
  fake_.Answer(200, "{}");
  ASSERT_FALSE(Run({"-F", "summary.json", "-T", "fvt", "-K", kSonarToken}));
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].URL, kResultsURL);
  EXPECT_EQ(fake_.requests()[0].Body->find(kSonarToken), std::string::npos);
}

}  // namespace
}  // namespace tfd::commands
