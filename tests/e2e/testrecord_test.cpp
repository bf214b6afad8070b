// SPDX-License-Identifier: Apache-2.0
// End to end: testrecord-publish run as the built tfd against the emulator's lifecycle data
// service and SonarQube server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// Checks testrecord-publish from both ends: the text and exit status the user gets, and the
// records the service receives. A test puts result files into the working folder, may program the
// emulator's replies or add a build, runs the command, usually through Publish, and then reads the
// recorded requests back through Uploads and Member. The emulator keeps its state for the whole of
// a test, so requests add up over several runs, and replies, builds and size limits must be set
// before the run they are meant for. Refused uploads and unreadable files still end with status 0,
// so failure shows in the output and not in the status; a missing required flag gives 1.
const std::string kResultsPath =
    std::string("/kelm/v3/toolchainids/") + kE2EToolchain + "/buildartifacts/app/builds/42/results";
// Expected on stdout after an accepted upload, between its success line and "OK", as long as the
// test has not added the build with AddBuild. It comes once per uploaded file, not once per run.
constexpr char kBuildWarning[] =
    "tfd: warning: A build record has not been published for this build yet. Until the build "
    "record is published, these test results will not show up in the product user interface.\n";

std::string fixture(const std::string& name) {
  return ReadFile(fs::path(TFD_FIXTURE_DIR) / "results" / name);
}

// Paths given to Put are relative to the folder tfd runs in, so the same relative name can be
// passed as the file location and is repeated in the messages.
class TestRecordPublish : public E2ETest {
 protected:
  // Puts a result fixture (or given bytes) into the working folder.
  void Put(const std::string& relative, const std::string& bytes) {
    temp().Write("work/" + relative, bytes);
  }
  // Without a second argument the fixture keeps its own name; a relative path such as
  // "results/a.json" puts it in a subfolder under another name.
  void PutFixture(const std::string& name, const std::string& relative = "") {
    Put(relative.empty() ? name : relative, fixture(name));
  }

  // Sets the app and build that kResultsPath is made of, so replies programmed for that path match
  // these runs. Tests that need other names, or a flag left out, call RunTfd themselves.
  ProcessResult Publish(std::vector<std::string> args) {
    return RunTfd(CommandLine("testrecord-publish",
                              {"--logicalappname", "app", "--buildnumber", "42"}, args));
  }

  // The test record requests, in the order they arrived.
  std::vector<emulator::RecordedRequest> Uploads() {
    std::vector<emulator::RecordedRequest> uploads;
    for (const emulator::RecordedRequest& r : server().Requests()) {
      if (r.Method == "POST" && r.Path.ends_with("/results")) uploads.push_back(r);
    }
    return uploads;
  }

  // A body that is not an object fails the test but yields an empty record, so the caller goes on
  // and its member checks report "<absent>" instead of reading a bad value.
  static json::Object Record(const emulator::RecordedRequest& request) {
    base::Result<json::Value> value = json::Parse(request.Body);
    if (!value || !value->is_object()) {
      ADD_FAILURE() << "not a JSON object: " << request.Body.substr(0, 200);
      return {};
    }
    return value->as_object();
  }
  // "<absent>" keeps a member that was not sent apart from one sent empty: the record of an empty
  // file has contents "", while a type without an environment has no environment_name at all. For
  // string members only.
  static std::string Member(const emulator::RecordedRequest& request, const std::string& name) {
    json::Object record = Record(request);
    auto it = record.find(name);
    return it == record.end() ? "<absent>" : it->second.as_string();
  }
};

TEST_F(TestRecordPublish, UploadsEachFileAndGoesOnAfterAFailure) {
  PutFixture("summary.json", "results/a.json");
  PutFixture("lcov.info", "results/b.info");
  // The reply is used up by the first upload. The pattern's matches go out in name order, so
  // a.json meets the 500 and b.info gets the emulator's ordinary handling.
  server().Program("POST", kResultsPath,
                   {.Status = 500, .Body = R"({"status":"Internal Server Error"})", .Times = 1});

  ProcessResult r = Publish({"--filelocation", "results/*", "--type", "fvt", "--env", "qa",
                             "--drilldownurl", "https://ci.example.com/run/7?x=<1>&y=2"});

  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, testing_support::TfdPaths("FAILED\ntfd: Failed to upload results/a.json to "
                                                "KELM, Error: Internal Server Error\n\n"));
  EXPECT_EQ(r.Stdout, testing_support::TfdPaths("tfd: Successfully uploaded results/b.info\n") +
                          kBuildWarning + "OK\n");
  std::vector<emulator::RecordedRequest> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].Path, kResultsPath);
  EXPECT_EQ(uploads[0].Header("Authorization"), server().AccessToken());
  EXPECT_EQ(uploads[0].Header("Content-Type"), "application/json");
  // One connection serves the broker call and both uploads.
  EXPECT_EQ(uploads[0].Connection, uploads[1].Connection);
  EXPECT_EQ(server().ConnectionCount(), 1);

  const std::string& body = uploads[1].Body;
  const std::string contents = base::Base64Encode(fixture("lcov.info"));
  const std::string head = R"({"contents":")" + contents +
                           R"(","contents_type":"text/plain","custom_metadata":{"event_source":)"
                           R"("TFD_CLI"},"drilldownurl":"https://ci.example.com/run/7?x=\u003c1)"
                           R"(\u003e\u0026y=2","environment_name":"qa","lifecycle_stage":"fvt",)"
                           R"("test_artifact":"b.info","timestamp":")";
  ASSERT_TRUE(body.starts_with(head)) << body;
  // The local time to whole seconds, with its offset: 2024-05-01T12:34:56+02:00 or ...Z.
  std::string stamp = body.substr(head.size());
  ASSERT_TRUE(stamp.ends_with("\"}")) << stamp;
  // Cuts the closing quote and brace. The date and time take 19 characters; "Z" makes 20 and an
  // offset such as "+02:00" makes 25.
  stamp.resize(stamp.size() - 2);
  EXPECT_TRUE(stamp.size() == 20 || stamp.size() == 25) << stamp;
  EXPECT_EQ(stamp[10], 'T') << stamp;

  // Two uploads arrived but one is stored: the programmed 500 took the place of storing a.json.
  // BuildExisted is false because no build was added, which is also why the warning is expected.
  std::vector<emulator::StoredResult> stored = server().Results(kE2EToolchain);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Artifact, "b.info");
  EXPECT_FALSE(stored[0].BuildExisted);
}

TEST_F(TestRecordPublish, ReportsRefusalsAndStillExitsWithZero) {
  PutFixture("summary.json");
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  // The two programmed replies are consumed in this order, one per run. A 201 counts as a refusal
  // even though it is a 2xx status, and its status text becomes the error.
  server().Program("POST", kResultsPath,
                   {.Status = 201, .Body = R"({"status":"Created","id":1})", .Times = 1});
  server().Program("POST", kResultsPath, {.Status = 400, .Body = R"({"status":400})", .Times = 1});

  ProcessResult created = Publish({"-F", "summary.json", "-T", "unittest"});
  ProcessResult numeric = Publish({"-F", "summary.json", "-T", "unittest"});
  // The limit is set only after both programmed replies are used. The fixed members of a record
  // already exceed 100 bytes, so the upload is too large whatever the fixture holds; the limit
  // must be raised again before the last run.
  server().SetMaxBodyBytes(100);
  ProcessResult too_large = Publish({"-F", "summary.json", "-T", "unittest"});
  server().SetMaxBodyBytes(1 << 20);
  ProcessResult accepted = Publish({"-F", "summary.json", "-T", "unittest"});

  EXPECT_EQ(created.Stderr,
            "FAILED\ntfd: Failed to upload summary.json to KELM, Error: Created\n\n");
  // A status that is a number and not a string is printed the way Go's fmt shows a number given to
  // %s.
  EXPECT_EQ(numeric.Stderr,
            "FAILED\ntfd: Failed to upload summary.json to KELM, Error: %!s(float64=400)\n\n");
  EXPECT_EQ(too_large.Stderr,
            "FAILED\ntfd: Failed to upload summary.json to KELM, Error: payload too large.\n\n");
  for (const ProcessResult* r : {&created, &numeric, &too_large}) {
    EXPECT_EQ(r->ExitStatus, 0);
    EXPECT_EQ(r->Stdout, "");
  }
  EXPECT_EQ(accepted.ExitStatus, 0);
  EXPECT_EQ(accepted.Stderr, "");
  // The build is known: no warning.
  EXPECT_EQ(accepted.Stdout, "tfd: Successfully uploaded summary.json\nOK\n");
}

TEST_F(TestRecordPublish, ChecksEachFileAndSendsOnlyTheValidOnes) {
  for (const char* name :
       {"bad-utf8.xml", "bom.json", "empty.info", "empty.json", "mismatched-tags.xml",
        "report.JSON", "undeclared-entity.xml", "windows-1252.xml"}) {
    PutFixture(name, std::string("r/") + name);
  }
  // A folder whose name matches the pattern is reported when it is read and does not stop the
  // files after it.
  fs::create_directories(workdir() / "r" / "folder.xml");

  ProcessResult r = Publish({"-F", "r/*", "-T", "code"});

  EXPECT_EQ(r.ExitStatus, 0);
  // Messages follow the name order of the matches: seven of the nine entries are refused. The
  // extension is matched by case, so report.JSON is unsupported even though .json is accepted.
  EXPECT_EQ(r.Stderr,
            testing_support::TfdPaths(
                "FAILED\ntfd: The specified file: r/bad-utf8.xml is not a valid XML file. File "
                "ignored.\n\n"
                "FAILED\ntfd: The specified file: r/bom.json is not a valid JSON file. File "
                "ignored.\n\n"
                "FAILED\ntfd: The specified file: r/empty.json is not a valid JSON file. File "
                "ignored.\n\n"
                "FAILED\nFailed to read the file r/folder.xml Error: read r/folder.xml: is a "
                "directory\n\n"
                "FAILED\ntfd: The specified file: r/mismatched-tags.xml is not a valid XML file. "
                "File ignored.\n\n"
                "FAILED\nThe format(mime) of the file r/report.JSON is not supported\n\n"
                "FAILED\ntfd: The specified file: r/undeclared-entity.xml is not a valid XML file. "
                "File ignored.\n\n"));
  // An empty .info file is accepted where an empty .json is not, since only JSON and XML are
  // checked for being well formed here. Each accepted file has its own warning and "OK".
  EXPECT_EQ(r.Stdout,
            testing_support::TfdPaths("tfd: Successfully uploaded r/empty.info\n") + kBuildWarning +
                testing_support::TfdPaths("OK\ntfd: Successfully uploaded r/windows-1252.xml\n") +
                kBuildWarning + "OK\n");
  std::vector<emulator::RecordedRequest> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(Member(uploads[0], "contents"), "");
  EXPECT_EQ(Member(uploads[0], "contents_type"), "text/plain");
  // The XML in another encoding is sent with its original bytes, not converted to UTF-8.
  EXPECT_EQ(Member(uploads[1], "contents"), base::Base64Encode(fixture("windows-1252.xml")));
  EXPECT_EQ(Member(uploads[1], "contents_type"), "application/xml");
}

TEST_F(TestRecordPublish, LocationProblemsArePrintedWithoutRequests) {
  fs::create_directories(workdir() / "results");
  ProcessResult folder = Publish({"-F", "results", "-T", "fvt"});
  ProcessResult nothing = Publish({"-F", "results/*.xml", "-T", "fvt"});
  // The unclosed bracket makes the pattern itself invalid, which is reported differently from a
  // valid pattern that matches nothing.
  ProcessResult malformed = Publish({"-F", "results/[", "-T", "fvt"});

  EXPECT_EQ(folder.Stderr,
            "FAILED\nFailed to read the file results Error: read results: is a directory\n\n");
  EXPECT_EQ(nothing.Stderr,
            "FAILED\nNo file(s) found at specified file location results/*.xml\n\n");
  EXPECT_EQ(malformed.Stderr,
            "FAILED\nFailed to read the file(s) from results/[ Error: syntax error in pattern\n\n");
  for (const ProcessResult* r : {&folder, &nothing, &malformed}) {
    EXPECT_EQ(r->ExitStatus, 0);
    EXPECT_EQ(r->Stdout, "");
  }
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(TestRecordPublish, AnEmptyRequiredFlagShowsTheHelpAndExitsWithOne) {
  // Leaves out the type flag. Unlike a refused upload this stops the run with status 1, and the
  // help goes to stdout while the error goes to stderr.
  ProcessResult r =
      RunTfd(CommandLine("testrecord-publish", {"-F", "x.json", "-L", "app", "-N", "42"}));
  EXPECT_EQ(r.ExitStatus, 1);
  EXPECT_TRUE(r.Stderr.starts_with("FAILED\ntfd: type flag not specified\n\n")) << r.Stderr;
  EXPECT_NE(r.Stdout.find("testrecord-publish"), std::string::npos) << r.Stdout;
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(TestRecordPublish, SendsTheEnvironmentOnlyForTypesThatTakeOne) {
  PutFixture("summary.json");
  // The second value says whether environment_name is expected. Types are compared by case:
  // "unittest" drops the environment, but "Unittest" is treated like any custom type and keeps it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"unittest", false}, {"code", false},    {"staticsecurityscan", false},
      {"fvt", true},       {"Unittest", true}, {"my-dataset", true}};
  for (const auto& [type, sent] : cases) {
    ProcessResult r = Publish({"-F", "summary.json", "-T", type, "-E", "prod-eu"});
    EXPECT_EQ(r.ExitStatus, 0) << type;
  }
  std::vector<emulator::RecordedRequest> uploads = Uploads();
  // One upload per run is what lets uploads[i] be matched with cases[i] below; a missing one would
  // shift the rest, so the test stops here.
  ASSERT_EQ(uploads.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(Member(uploads[i], "lifecycle_stage"), cases[i].first);
    EXPECT_EQ(Member(uploads[i], "environment_name"), cases[i].second ? "prod-eu" : "<absent>");
  }
}

TEST_F(TestRecordPublish, EscapesTheNamesAndHonoursTheClusterURL) {
  PutFixture("summary.json");
  SetEnv("TALLYFOLD_CLUSTER_URL", server().BaseURL());
  ProcessResult r = RunTfd(CommandLine(
      "testrecord-publish", {"-F", "summary.json", "-T", "fvt", "-L", "my app/x", "-N", ".."}));
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, "");
  std::vector<emulator::RecordedRequest> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // A slash inside a name must become %2F or it would split the path into another segment. The
  // build ".." is sent as %2E%2E, because URL handling may resolve a plain ".." segment to its
  // parent and so change the path.
  EXPECT_EQ(uploads[0].Path, std::string("/kelm/v3/toolchainids/") + kE2EToolchain +
                                 "/buildartifacts/my%20app%2Fx/builds/%2E%2E/results");
}

TEST_F(TestRecordPublish, SonarqubeWaitsForTheAnalysisAndUploadsItsResults) {
  emulator::SonarAnalysis analysis;
  analysis.ProjectKey = "org.demo:app";
  // The first query for the task answers PENDING and the second SUCCESS, so tfd has to ask again;
  // the count of two task queries at the end proves that it did.
  analysis.TaskStates = {"PENDING", "SUCCESS"};
  server().AddSonarAnalysis(analysis);
  Put("report-task.txt", server().ReportTaskText(analysis));

  ProcessResult r =
      Publish({"-F", "report-task.txt", "-T", "sonarqube", "-K", emulator::kDemoSonarToken, "-E",
               "prod", "-U", "https://given.example.com"});

  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(r.Stdout, std::string("tfd: Successfully uploaded SQData_org.demo:app.json\n") +
                          kBuildWarning + "OK\n");
  std::string written = ReadFile(workdir() / "SQData_org.demo:app.json");
  ASSERT_FALSE(written.empty());
  base::Result<json::Value> payload = json::Parse(written);
  ASSERT_TRUE(payload && payload->is_object());
  EXPECT_TRUE(written.starts_with(R"({"qualityGate":{)")) << written;
  ASSERT_NE(payload->Find("issues"), nullptr);
  EXPECT_EQ(payload->Find("issues")->as_array().size(), 3u);

  std::vector<emulator::RecordedRequest> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The record holds exactly the bytes of the SQData file left in the working folder, so the file
  // and the upload cannot differ.
  EXPECT_EQ(Member(uploads[0], "contents"), base::Base64Encode(written));
  EXPECT_EQ(Member(uploads[0], "contents_type"), "application/json");
  EXPECT_EQ(Member(uploads[0], "lifecycle_stage"), "sonarqube");
  EXPECT_EQ(Member(uploads[0], "environment_name"), "<absent>");
  EXPECT_EQ(Member(uploads[0], "test_artifact"), "SQData_org.demo:app.json");
  const std::string task = server().ReportTaskText(analysis);
  const size_t at = task.find("dashboardUrl=");
  ASSERT_NE(at, std::string::npos) << task;
  const size_t from = at + std::string("dashboardUrl=").size();
  // Takes the value up to the end of its line. If it were the last line with no line break, npos
  // minus from is still larger than what remains, and substr stops at the end of the text.
  const std::string dashboard = task.substr(from, task.find_first_of("\r\n", from) - from);
  EXPECT_EQ(Member(uploads[0], "drilldownurl"), dashboard);
  size_t task_queries = 0;
  for (const emulator::RecordedRequest& request : server().Requests()) {
    if (request.Path.ends_with("/api/ce/task")) ++task_queries;
  }
  EXPECT_EQ(task_queries, 2u);
}

TEST_F(TestRecordPublish, SonarqubeRefusalsArePrintedWithoutUpload) {
  emulator::SonarAnalysis analysis;
  server().AddSonarAnalysis(analysis);
  Put("report-task.txt", server().ReportTaskText(analysis));

  // Without a token the run ends with a message about the flag; with a wrong one it gets as far as
  // the task query and reports the server's answer.
  ProcessResult no_token = Publish({"-F", "report-task.txt", "-T", "sonarqube"});
  ProcessResult bad_token =
      Publish({"-F", "report-task.txt", "-T", "sonarqube", "-K", "wrong-token"});

  EXPECT_EQ(no_token.Stderr,
            "FAILED\ntfd: testrecord-publish failed, sqtoken flag required for type=sonarqube\n\n");
  const std::string task_url = server().SonarURL() + "/api/ce/task?id=" + analysis.TaskID;
  // Only the start is compared, up to where the server's own message begins; the map[...] form is
  // how Go prints a decoded JSON object.
  EXPECT_TRUE(bad_token.Stderr.starts_with(
      "FAILED\ntfd: testrecord-publish failed, error: Failed to query Sonarqube server " +
      task_url + " Error: body: map[errors:[map[msg:"))
      << bad_token.Stderr;
  for (const ProcessResult* r : {&no_token, &bad_token}) {
    EXPECT_EQ(r->ExitStatus, 0);
    EXPECT_EQ(r->Stdout, "");
  }
  EXPECT_TRUE(Uploads().empty());
  // A refused analysis must not leave a result file behind either.
  EXPECT_FALSE(fs::exists(workdir() / ("SQData_" + analysis.ProjectKey + ".json")));
}

// A large result file goes out whole with memory that does not grow with it.
TEST_F(TestRecordPublish, StreamsALargeFileWithBoundedMemory) {
  TFD_SKIP_FOR_WINDOWS_BINARY("/usr/bin/time measures a POSIX process, not one under a launcher");
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is needed to measure memory";
  constexpr size_t kSize = 96u << 20;
  {
    std::ofstream out(workdir() / "big.info", std::ios::binary);
    std::string line = "DA:1234,5678 abcdefghijklmnopqrstuvwxyz\n";
    for (size_t written = 0; written < kSize; written += line.size()) out << line;
  }
  const uint64_t file_size = fs::file_size(workdir() / "big.info");
  const fs::path rss_file = temp().path() / "rss.txt";

  // time has to be the parent of tfd to measure it, so the command is built with TfdCommand and
  // started with Run. -o sends the figure to a file, which keeps stderr empty for the check below.
  std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", rss_file.string()};
  for (const std::string& word :
       TfdCommand({"testrecord-publish", "--toolchainid", kE2EToolchain, "-F", "big.info", "-T",
                   "fvt", "-L", "app", "-N", "42"})) {
    argv.push_back(word);
  }
  ProcessResult r = Run(argv, std::chrono::seconds(120));

  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "");
  std::vector<emulator::RecordedRequest> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The 13 bytes before the Base64 text. The body must be longer than these plus the encoded file,
  // here 134217760 bytes, and by less than 300 bytes, the room left for the remaining members.
  // This shows the file went out whole without comparing its contents.
  const uint64_t prefix = std::string(R"({"contents":")").size();
  EXPECT_GT(uploads[0].BodySize, prefix + base::Base64EncodedLength(file_size));
  EXPECT_LT(uploads[0].BodySize, prefix + base::Base64EncodedLength(file_size) + 300);
  std::vector<emulator::StoredResult> stored = server().Results(kE2EToolchain);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Artifact, "big.info");
  EXPECT_EQ(stored[0].BodySize, uploads[0].BodySize);
  // Maximum resident set in KiB: far below the file's 96 MiB (and its 128 MiB of Base64).
  long max_rss_kib = std::stol(ReadFile(rss_file));
  // Recorded before the skips below, which return from the test, so the figure is kept even where
  // the bound is not checked.
  RecordProperty("max_rss_kib", std::to_string(max_rss_kib));
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine (up to 256 MiB), so the resident set says
  // nothing about what tfd holds; the release build checks the bound.
  GTEST_SKIP() << "memory bound not meaningful under AddressSanitizer (" << max_rss_kib << " KiB)";
#endif
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's shadow grows with the memory each thread touches, and a large file is read
  // on one thread per core, each with a buffer of its own; the release build checks the bound.
  GTEST_SKIP() << "memory bound not meaningful under ThreadSanitizer (" << max_rss_kib << " KiB)";
#endif
  if (!TfdLauncher().empty()) {
    // The resident set is the launcher's (an emulator's translated code and its own heap).
    GTEST_SKIP() << "memory bound not meaningful through a launcher (" << max_rss_kib << " KiB)";
  }
  // 49152 KiB is 48 MiB, half the size of the file, so a tfd that held the whole file or its
  // Base64 text in memory would fail here.
  EXPECT_LT(max_rss_kib, 48 * 1024) << "tfd held " << max_rss_kib << " KiB";
}

}  // namespace
}  // namespace testing_support
