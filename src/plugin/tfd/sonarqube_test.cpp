// SPDX-License-Identifier: Apache-2.0
// Tests of the SonarQube collection against the fake transport, in a temporary working directory,
// with a sleep that only records what it was asked to wait.
#include "plugin/tfd/sonarqube.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/net/http_transport.h"
#include "kit/trace/trace.h"
#include "plugin/tfd/pipeline.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_support.h"

namespace tfd {
namespace {

namespace fs = std::filesystem;
using kit::net::ScopedTransport;
using testing_support::FakeTransport;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

constexpr char kToken[] = "squ_0123456789abcdef";
constexpr char kAuthorization[] = "Basic c3F1XzAxMjM0NTY3ODlhYmNkZWY6";
constexpr char kTaskURL[] = "https://sonar.example.com/api/ce/task?id=AYtask0001";
constexpr char kGateURL[] =
    "https://sonar.example.com/api/qualitygates/"
    "project_status?analysisId=AYan1";
constexpr char kMeasuresURL[] =
    "https://sonar.example.com/api/measures/"
    "component?metricKeys=reliability_rating,"
    "security_rating,sqale_rating&component=org."
    "demo:app&componentKey=org.demo:app"
    "&analysisId=AYan1";
constexpr char kIssuesURL[] =
    "https://sonar.example.com/api/issues/"
    "search?statuses=OPEN&projectKeys=org.demo:app"
    "&ps=250&p=1";
constexpr char kResultsName[] = "SQData_org.demo:app.json";

std::string fixture(const std::string& name) {
  return ReadFile(fs::path(TFD_FIXTURE_DIR) / "sonarqube" / name);
}

std::string taskAnswer(const std::string& status, const std::string& extra = "") {
  return R"({"task":{"id":"AYtask0001","status":")" + status + "\"" + extra + "}}";
}
const std::string kSuccess = taskAnswer("SUCCESS", R"(,"analysisId":"AYan1")");

// Makes a temporary folder the working directory for the test's lifetime.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedWorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

class SonarQubeTest : public testing::Test {
 protected:
  SonarQubeTest() { context_.ContextTrace = (trace_dir_.path() / "trace.log").string(); }

  // Puts the report-task fixture (or `text`) in the working directory.
  std::string ReportTask(const std::optional<std::string>& text = std::nullopt) {
    work_.Write("report-task.txt", text ? *text : fixture("report-task.txt"));
    return "report-task.txt";
  }

  base::Result<SonarqubeData> Collect(const std::string& report_task) {
    return CollectSonarQubeResults(context_, report_task, kToken,
                                   [this](std::chrono::seconds s) { sleeps_.push_back(s); });
  }

  // The three API answers of a successful collection.
  void AnswerQueries() {
    fake_.Answer(200, fixture("quality-gate.json"))
        .Answer(200, fixture("measures.json"))
        .Answer(200, fixture("issues.json"));
  }

  std::vector<std::string> URLs() const {
    std::vector<std::string> urls;
    for (const auto& r : fake_.requests()) urls.push_back(r.URL);
    return urls;
  }

  // Files in the working directory besides the report-task file.
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_.path())) {
      std::string name = entry.path().filename().string();
      if (name != "report-task.txt") names.push_back(name);
    }
    return names;
  }

  TempDir work_;
  TempDir trace_dir_;
  ScopedWorkingDirectory cwd_{work_.path()};
  ScopedEnv ca_{"ADDITIONAL_CA_CERT", std::nullopt};
  kit::trace::ScopedLogger logger_{std::make_unique<kit::trace::NullLogger>()};
  FakeTransport fake_;
  ScopedTransport use_fake_{fake_};
  Context context_;
  std::vector<std::chrono::seconds> sleeps_;
};

TEST(ParseReportTask, ReadsTrimmedKeyValueLines) {
  SonarProperties got = ParseReportTask(
      "projectKey = demo\r\n=x\nno equals sign\n  "
      "url=https://h/?a=b=c  \nk=1\nk=2\n"
      "\xc2\xa0spaced\xe3\x80\x80=\xe2\x80\x83v\xc2\x85\nempty="
      "\nlast=no line end");
  SonarProperties want = {
      {"projectKey", "demo"}, {"url", "https://h/?a=b=c"}, {"k", "2"}, {"spaced", "v"},
      {"empty", ""},          {"last", "no line end"}};
  EXPECT_EQ(got, want);
}

TEST(ParseReportTask, StopsSilentlyAtAnOverlongLine) {
  // "b=" and the value make a line one byte short of the limit.
  std::string longest(kMaxReportTaskLine - 3, 'a');
  EXPECT_EQ(ParseReportTask("a=1\nb=" + longest + "\nc=3\n").size(), 3u);
  SonarProperties got = ParseReportTask("a=1\nb=" + longest + "b\nc=3\n");
  EXPECT_EQ(got, (SonarProperties{{"a", "1"}}));
}

TEST(SonarAuthorization, IsBasicWithTheTokenAsUserName) {
  EXPECT_EQ(SonarAuthorization("tok"), "Basic dG9rOg==");
  EXPECT_EQ(SonarAuthorization(""), "Basic Og==");
}

TEST_F(SonarQubeTest, WaitsForTheTaskThenWritesTheResultsFile) {
  fake_.Answer(200, taskAnswer("PENDING"))
      .Answer(200, taskAnswer("IN_PROGRESS"))
      .Answer(200, kSuccess);
  AnswerQueries();
  base::Result<SonarqubeData> got = Collect(ReportTask());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Path, kResultsName);
  EXPECT_EQ(got->DashboardURL,
            "https://sonar.example.com/"
            "dashboard?id=org.demo%3Aapp&codeScope=overall");
  EXPECT_EQ(URLs(), (std::vector<std::string>{kTaskURL, kTaskURL, kTaskURL, kGateURL, kMeasuresURL,
                                              kIssuesURL}));
  for (const auto& request : fake_.requests()) {
    EXPECT_EQ(request.Method, "GET");
    EXPECT_EQ(request.Authorization, kAuthorization);
    EXPECT_EQ(request.Body, std::nullopt);
  }
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::seconds>(2, std::chrono::seconds(5))));
  EXPECT_EQ(ReadFile(kResultsName), fixture("SQData.golden.json"));
  EXPECT_EQ(Written(), std::vector<std::string>{kResultsName});  // no temporary left behind
#ifndef _WIN32  // Windows files carry no group or others write bits
  fs::perms mode = fs::status(kResultsName).permissions();
  EXPECT_EQ(mode & (fs::perms::owner_read | fs::perms::owner_write),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
#endif
  EXPECT_EQ(ReadFile(trace_dir_.path() / "trace.log").find(kToken), std::string::npos);
}

TEST_F(SonarQubeTest, ReplacesAnEarlierResultsFileAndKeepsTheRecordOrder) {
  work_.Write(kResultsName, "old results, much longer than the new ones will be ............");
  fake_.Answer(200, kSuccess)
      .Answer(200, R"({"projectStatus":{}})")
      .Answer(200, R"({"component":{"measures":[]}})")
      .Answer(200, R"({"issues":[]})");
  ASSERT_TRUE(
      Collect(ReportTask("projectKey=org.demo:app\nserverUrl=https://sonar.example.com\n"
                         "ceTaskUrl=" +
                         std::string(kTaskURL) + "\n")));
  EXPECT_EQ(ReadFile(kResultsName), R"({"qualityGate":{},"ratings":[],"issues":[]})");
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(SonarQubeTest, MissingDashboardGivesAnEmptyLink) {
  fake_.Answer(200, kSuccess);
  AnswerQueries();
  base::Result<SonarqubeData> got =
      Collect(ReportTask("projectKey=org.demo:app\nserverUrl=https://"
                         "sonar.example.com\nceTaskUrl=" +
                         std::string(kTaskURL)));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->DashboardURL, "");
}

TEST_F(SonarQubeTest, TaskThatNeverSucceedsTimesOutAfterTwentyFiveAttempts) {
  for (int i = 0; i < kSonarTaskAttempts; ++i)
    fake_.Answer(200, taskAnswer(i % 2 ? "FAILED" : "CANCELED"));
  base::Result<SonarqubeData> got = Collect(ReportTask());
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error().text(),
      std::string("Timed out waiting Sonarqube analysis to be completed, server ") + kTaskURL);
  EXPECT_EQ(fake_.requests().size(), 25u);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::seconds>(25, std::chrono::seconds(5))));
  EXPECT_TRUE(Written().empty());
}

TEST_F(SonarQubeTest, TaskFailuresEndThePollAtOnce) {
  struct Case {
    const char* name;
    std::optional<int> status;  // nullopt: no answer
    std::string body;
    std::string want;
  };
  const std::string prefix =
      std::string("Failed to query Sonarqube server ") + kTaskURL + " Error: ";
  const Case cases[] = {
      {"bad token", 401, R"({"errors":[{"msg":"Authentication required"}]})",
       prefix + "body: map[errors:[map[msg:Authentication required]]]"},
      {"no answer", std::nullopt, "connection refused", prefix + "connection refused"},
      {"html page", 502, "<html>bad gateway</html>", prefix + "body: map[]"},
      {"no task", 200, R"({"tasks":[]})", prefix + "body: map[tasks:[]]"},
      {"task not an object", 200, R"({"task":"SUCCESS"})", prefix + "body: map[task:SUCCESS]"},
      {"status a number", 200, R"({"task":{"status":1}})",
       prefix + "body: map[task:map[status:1]]"},
      {"success without id", 200, R"({"task":{"status":"SUCCESS"}})",
       prefix + "body: map[task:map[status:SUCCESS]]"},
      {"success with numeric id", 200, R"({"task":{"status":"SUCCESS","analysisId":7}})",
       prefix + "body: map[task:map[analysisId:7 status:SUCCESS]]"},
      {"success with empty id", 200, taskAnswer("SUCCESS", R"(,"analysisId":"")"),
       std::string("Timed out waiting Sonarqube analysis to be completed, server ") + kTaskURL},
  };
  const std::string report_task = ReportTask();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport fake;
    ScopedTransport use(fake);
    if (c.status) {
      fake.Answer(*c.status, c.body);
    } else {
      fake.Fail(c.body);
    }
    fake.Answer(200, kSuccess);  // must not be asked for
    base::Result<SonarqubeData> got = Collect(report_task);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_TRUE(Written().empty());
  }
}

TEST_F(SonarQubeTest, QueryFailuresStopTheCollectionWithTheSameMessage) {
  struct Case {
    const char* name;
    size_t failing;             // 0 quality gate, 1 measures, 2 issues
    std::optional<int> status;  // nullopt: no answer
    std::string body;
    std::string want_reason;
  };
  const Case cases[] = {
      {"gate refused", 0, 404, R"({"errors":[{"msg":"not found"}],"code":404})",
       "body: map[code:404 errors:[map[msg:not found]]]"},
      {"gate unanswered", 0, std::nullopt, "timed out", "timed out"},
      {"gate wrong type", 0, 200, R"({"projectStatus":[]})", "body: map[projectStatus:[]]"},
      {"gate not JSON", 0, 200, "OK", "body: map[]"},
      {"measures refused", 1, 500, "{}", "body: map[]"},
      {"measures unanswered", 1, std::nullopt, "reset", "reset"},
      {"no component", 1, 200, R"({"measures":[]})", "body: map[measures:[]]"},
      {"measures an object", 1, 200, R"({"component":{"measures":{}}})",
       "body: map[component:map[measures:map[]]]"},
      {"issues refused", 2, 403, R"({"x":true})", "body: map[x:true]"},
      {"issues unanswered", 2, std::nullopt, "tls", "tls"},
      {"issues an object", 2, 200, R"({"issues":{}})", "body: map[issues:map[]]"},
      {"issue not an object", 2, 200, R"({"issues":["BUG"]})", "body: map[issues:[BUG]]"},
      {"severity a number", 2, 200,
       R"({"issues":[{"severity":3,"project":"p","component":"c","type":"BUG"}]})",
       "body: map[issues:[map[component:c project:p severity:3 type:BUG]]]"},
      {"type missing", 2, 200, R"({"issues":[{"severity":"MAJOR","project":"p","component":"c"}]})",
       "body: map[issues:[map[component:c project:p severity:MAJOR]]]"},
  };
  const std::string report_task = ReportTask();
  const std::string good[] = {fixture("quality-gate.json"), fixture("measures.json")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport fake;
    ScopedTransport use(fake);
    fake.Answer(200, kSuccess);
    for (size_t i = 0; i < c.failing; ++i) fake.Answer(200, good[i]);
    if (c.status) {
      fake.Answer(*c.status, c.body);
    } else {
      fake.Fail(c.body);
    }
    fake.Answer(200, fixture("measures.json")).Answer(200, fixture("issues.json"));
    base::Result<SonarqubeData> got = Collect(report_task);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Failed to query Sonarqube server(1) Error: " + c.want_reason);
    EXPECT_EQ(fake.requests().size(),
              c.failing + 2);  // the task and the queries up to the failure
    EXPECT_TRUE(Written().empty());
  }
}

TEST_F(SonarQubeTest, KeepsTheFirstPageOfIssuesOnly) {
  std::string issues = R"({"total":300,"issues":[)";
  for (int i = 0; i < 250; ++i) {
    if (i > 0) issues += ',';
    issues += R"({"severity":"MINOR","project":"org.demo:app","component":"f)" + std::to_string(i) +
              R"(","type":"BUG"})";
  }
  issues += "]}";
  fake_.Answer(200, kSuccess)
      .Answer(200, fixture("quality-gate.json"))
      .Answer(200, fixture("measures.json"))
      .Answer(200, issues);
  ASSERT_TRUE(Collect(ReportTask()));
  EXPECT_EQ(URLs().back(), kIssuesURL);
  EXPECT_EQ(fake_.requests().size(), 4u);
  std::string written = ReadFile(kResultsName);
  EXPECT_NE(written.find(R"("component":"f0","type":"BUG"},{"severity":"MINOR")"),
            std::string::npos);
  EXPECT_NE(written.find(R"("component":"f249","type":"BUG"}]})"), std::string::npos);
}

TEST_F(SonarQubeTest, RefusesUnusableReportTasksBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"no key", "serverUrl=https://sonar.example.com\n"},
      {"empty key", "projectKey=  \n"},
      {"slash", "projectKey=../outside\n"},
      {"absolute", "projectKey=/tmp/x\n"},
      {"backslash", "projectKey=..\\outside\n"},
      {"NUL", std::string("projectKey=a\0b\n", 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<SonarqubeData> got = Collect(ReportTask(c.text));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "Failed to read the Sonarqube result file "
              "report-task.txt invalid format");
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SonarQubeTest, AReportTaskThatIsNoFileOrTooLargeIsAReadFailure) {
  work_.Write("large.txt", "projectKey=p\n" + std::string(1024 * 1024, '#'));
  struct Case {
    const char* name;
    const char* reason;
  };
  std::vector<Case> cases = {{"large.txt", "larger than 1 MiB"}};
#ifndef _WIN32  // no FIFOs and no endless device on Windows
  testing_support::MakeFifo(work_.path() / "fifo.txt");
  testing_support::MakeEndlessLink(work_.path() / "zero.txt");
  cases.insert(cases.begin(),
               {{"fifo.txt", "not a regular file"}, {"zero.txt", "not a regular file"}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<SonarqubeData> got = Collect(c.name);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), std::string("Failed to read the Sonarqube result file ") +
                                      c.name + " Error: read " + c.name + ": " + c.reason);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SonarQubeTest, MissingReportTaskFileIsAReadFailure) {
  base::Result<SonarqubeData> got = Collect("missing/report-task.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "Failed to read the Sonarqube result file missing/report-task.txt Error: "
            "open missing/report-task.txt: no such file or directory");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SonarQubeTest, UnwritableResultsFileIsReportedWithoutLeftovers) {
  fs::create_directory(work_.path() / kResultsName);
  fake_.Answer(200, kSuccess);
  AnswerQueries();
  base::Result<SonarqubeData> got = Collect(ReportTask());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), std::string("Failed to write the SQData file,  Error: rename ") +
                                    kResultsName + ": is a directory");
  EXPECT_EQ(Written(), std::vector<std::string>{kResultsName});
}

TEST_F(SonarQubeTest, GetSonarqubeDataReadsTheFlags) {
  fake_.Answer(200, kSuccess);
  AnswerQueries();
  const std::string report_task = ReportTask();
  FlagLookup flags = [&](std::string_view name) -> std::string {
    if (name == "filelocation") return report_task;
    if (name == "sqtoken") return kToken;
    return "";
  };
  base::Result<SonarqubeData> got =
      GetSonarqubeData(flags, context_, [this](std::chrono::seconds s) { sleeps_.push_back(s); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Path, kResultsName);
  EXPECT_EQ(fake_.requests()[0].Authorization, kAuthorization);
}

}  // namespace
}  // namespace tfd

namespace tfd {
namespace {

TEST_F(SonarQubeTest, AWaitLimitBoundsThePollsAndEndsAtAFailedTask) {
  struct Case {
    const char* name;
    int limit;
    std::vector<std::string> states;
    size_t queries;
    size_t sleeps;
    std::string error;
  };
  const std::string timeout =
      std::string("Timed out waiting Sonarqube analysis to be completed, server ") + kTaskURL;
  const Case cases[] = {
      {"no wait", 0, {"PENDING"}, 1, 0, timeout},
      {"two waits", 12, {"PENDING", "PENDING", "IN_PROGRESS"}, 3, 2, timeout},
      {"failed at once",
       600,
       {"PENDING", "FAILED"},
       2,
       1,
       std::string("Sonarqube analysis ended in state FAILED, server ") + kTaskURL},
      {"canceled at once",
       600,
       {"CANCELED"},
       1,
       0,
       std::string("Sonarqube analysis ended in state CANCELED, server ") + kTaskURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport fake;
    ScopedTransport use{fake};
    for (const std::string& state : c.states) fake.Answer(200, taskAnswer(state));
    sleeps_.clear();
    PipelineOptions options;
    options.SonarQubeWaitSeconds = c.limit;
    ScopedPipelineOptions set(options);
    base::Result<SonarqubeData> got = Collect(ReportTask());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(fake.requests().size(), c.queries);
    EXPECT_EQ(sleeps_.size(), c.sleeps);
  }
}

}  // namespace
}  // namespace tfd
