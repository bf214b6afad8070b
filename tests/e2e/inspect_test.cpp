// SPDX-License-Identifier: Apache-2.0
// End to end: TFD_INSPECT (why a file was refused and where, what a JUnit report holds, the lcov
// check, empty reports) and TFD_CI_OUTPUT (the CI's own channels), with reports as real tools
// write them.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// Output with the paths a pattern expanded to written with "/", as on POSIX systems.
std::string slashes(std::string text) {
  // Every backslash in the text is turned, not just those in paths, so an escaped line break shown
  // as \n would become /n. Tests that expect such an escape compare the output directly.
  if (TestsWindowsBinary()) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  return text;
}

// A fixture is read from its folder below TFD_FIXTURE_DIR. Tests then write the bytes into the
// work folder under a name of their own choosing.
std::string fixture(const std::string& folder, const std::string& name) {
  return ReadFile(fs::path(TFD_FIXTURE_DIR) / folder / name);
}

// Base for the tests here. Each test puts reports in the work folder, sets the variables it needs,
// runs the command through Publish and compares its streams, the summary file and the requests the
// server recorded.
class Inspect : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    // Publish names the same app and build number, so the two must change together.
    server().AddBuild(kE2EToolchain, "app", "42", "pass");
  }

  void Put(const std::string& relative, const std::string& bytes) {
    temp().Write("work/" + relative, bytes);
  }
  void PutFixture(const std::string& name, const std::string& relative) {
    // JSON fixtures come from the "results" folder, except broken.json and empty-list.json, which
    // lie in "inspect" with the XML and lcov ones. A new JSON fixture placed in "inspect" has to
    // join the exceptions, or it is looked for in the wrong folder.
    Put(relative,
        fixture(name.ends_with(".json") && name != "broken.json" && name != "empty-list.json"
                    ? "results"
                    : "inspect",
                name));
  }

  ProcessResult Publish(const std::string& pattern, const std::string& type) {
    return RunTfd(CommandLine("testrecord-publish",
                              {"--logicalappname", "app", "--buildnumber", "42", "--filelocation",
                               pattern, "--type", type, "--env", "qa"}));
  }

  // The summary's item `index`, with the run's varying members left out.
  json::Object SummaryItem(size_t index) {
    // The caller must have set TFD_SUMMARY to summary.json before the run, as the name is fixed
    // here.
    base::Result<json::Value> summary = json::Parse(ReadFile(workdir() / "summary.json"));
    if (!summary || !summary->is_object()) {
      // ASSERT macros return without a value and so cannot be used in a function that returns an
      // object. The failure is recorded and an empty object goes back to the caller.
      ADD_FAILURE() << "no summary";
      return {};
    }
    const json::Array& items = summary->as_object().at("items").as_array();
    if (index >= items.size()) {
      ADD_FAILURE() << "no item " << index;
      return {};
    }
    // A copy, because the parsed document ends with this function and because a member is erased
    // next.
    json::Object item = items[index].as_object();
    item.erase("url");
    return item;
  }

  size_t Uploads() {
    size_t n = 0;
    for (const emulator::RecordedRequest& r : server().Requests()) {
      // Counts over the whole life of the server, so a test that publishes twice sees the sum of
      // both runs.
      if (r.Method == "POST" && r.Path.ends_with("/results")) ++n;
    }
    return n;
  }
};

TEST_F(Inspect, CountsTheTestCasesOfEachReportAndTheirTotal) {
  PutFixture("googletest.xml", "results/googletest.xml");
  PutFixture("pytest.xml", "results/pytest.xml");
  PutFixture("surefire.xml", "results/surefire.xml");
  // One text serves both runs: "@" marks the lines that appear only with TFD_INSPECT. The total
  // adds up the three reports: 4+5+6 = 15 tests, 1+1+1 = 3 failed, 0+1+2 = 3 errors, 2+1+1 = 4
  // skipped and 0+0+1 = 1 flaky.
  const std::string uploads =
      "tfd: Successfully uploaded results/googletest.xml\n"
      "@tfd: results/googletest.xml: 4 tests, 1 failed, 0 errors, 2 skipped, 0 flaky\n"
      "OK\n"
      "tfd: Successfully uploaded results/pytest.xml\n"
      "@tfd: results/pytest.xml: 5 tests, 1 failed, 1 errors, 1 skipped, 0 flaky\n"
      "OK\n"
      "tfd: Successfully uploaded results/surefire.xml\n"
      "@tfd: results/surefire.xml: 6 tests, 1 failed, 2 errors, 1 skipped, 1 flaky\n"
      "OK\n"
      "@tfd: 3 files, 15 tests, 3 failed, 3 errors, 4 skipped, 1 flaky\n";
  // Without the variable nothing changes; with it, the counts follow the upload lines.
  ProcessResult plain = Publish("results/*.xml", "unittest");
  ExpectRan(plain);
  // Drops each marked line together with its line break, leaving the upload and OK lines. The
  // second run below removes only the marker and keeps the line.
  EXPECT_EQ(slashes(plain.Stdout), std::regex_replace(uploads, std::regex("@[^\n]*\n"), ""));
  EXPECT_EQ(plain.Stderr, "");

  SetEnv("TFD_INSPECT", "1");
  SetEnv("TFD_SUMMARY", "summary.json");
  ProcessResult result = Publish("results/*.xml", "unittest");
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(slashes(result.Stdout), std::regex_replace(uploads, std::regex("@"), ""));
  EXPECT_EQ(result.Stderr, "");
  // Three files in each of two runs: inspection neither holds back nor repeats an upload.
  EXPECT_EQ(Uploads(), 6u);
  // Index 2 is surefire.xml, the third by name.
  json::Object item = SummaryItem(2);
  // Compared as text, so the order of the members and the absence of spaces matter as well as the
  // numbers.
  EXPECT_EQ(json::Write(item.at("tests")),
            R"({"errors":2,"failed":1,"flaky":1,"skipped":1,"total":6})");
  EXPECT_TRUE(item.at("reason").is_null());
  EXPECT_TRUE(item.at("line").is_null());
  EXPECT_TRUE(item.at("column").is_null());
  EXPECT_EQ(item.at("outcome").as_string(), "delivered");
}

TEST_F(Inspect, NamesTheReasonAndPlaceOfARefusal) {
  // Each row publishes one fixture under a given name and type. `message` is the middle of the
  // refusal line, and `reason` is the place and cause as stderr shows them. html-page.info appears
  // twice to show that the type, not the file name, decides whether the lcov check applies.
  const struct {
    std::string fixture;
    std::string file;
    std::string type;
    std::string message;
    std::string reason;  // "" when the file is sent
    const char* outcome;
  } cases[] = {
      {"bom.json", "bom.json", "fvt", "is not a valid JSON file",
       "line 1, column 1: a byte-order mark before the JSON text", "ignored"},
      {"broken.json", "broken.json", "fvt", "is not a valid JSON file",
       "line 5, column 28: unexpected '}'", "invalid"},
      {"jest-control.xml", "junit.xml", "unittest", "is not a valid XML file",
       "line 7, column 11: control character U+001B in text", "invalid"},
      {"html-page.info", "lcov.info", "code", "is not a valid lcov file",
       "line 1, column 1: neither KEY:value nor end_of_record", "invalid"},
      {"html-page.info", "lcov.info", "fvt", "", "", "delivered"},  // not coverage: unchecked
      {"coverage.info", "lcov.info", "code", "", "", "delivered"},
  };
  SetEnv("TFD_INSPECT", "1");
  SetEnv("TFD_SUMMARY", "summary.json");
  for (const auto& c : cases) {
    // All rows run through the same assertions, so a failure needs the fixture and type to tell
    // which row it came from.
    SCOPED_TRACE(c.fixture + " as " + c.type);
    fs::remove_all(workdir() / "r");
    PutFixture(c.fixture, "r/" + c.file);
    ProcessResult result = Publish("r/" + c.file, c.type);
    ExpectRan(result);
    // A refused file does not change the exit status here, as strict mode is off.
    EXPECT_EQ(result.ExitStatus, 0);
    json::Object item = SummaryItem(0);
    EXPECT_EQ(item.at("outcome").as_string(), c.outcome);
    // Rows that are sent end here. An lcov file gets no line of test counts even with TFD_INSPECT
    // set, so the upload line and OK are the whole output.
    if (c.reason.empty()) {
      EXPECT_EQ(result.Stdout, "tfd: Successfully uploaded r/" + c.file + "\nOK\n");
      EXPECT_EQ(result.Stderr, "");
      EXPECT_TRUE(item.at("reason").is_null());
      continue;
    }
    EXPECT_EQ(result.Stdout, "");
    // The refusal comes first and the place on a line of its own after it, all on stderr and
    // closed by an empty line.
    EXPECT_EQ(result.Stderr, "FAILED\ntfd: The specified file: r/" + c.file + " " + c.message +
                                 ". File ignored.\ntfd: r/" + c.file + ": " + c.reason + "\n\n");
    EXPECT_EQ(item.at("message").as_string(),
              "tfd: The specified file: r/" + c.file + " " + c.message + ". File ignored.");
    // The summary keeps line, column and cause as separate members, so they are joined again to
    // compare with the one string in the table. Writing the numbers as JSON gives their plain
    // digits.
    EXPECT_EQ("line " + json::Write(item.at("line")) + ", column " +
                  json::Write(item.at("column")) + ": " + item.at("reason").as_string(),
              c.reason);
  }
}

TEST_F(Inspect, ALargeFileNamesAFaultInItsSecondPartInTheWholeFile) {
  // Both are read in two parts on two threads; the fault lies well after the middle.
  std::string json_text = "[\n";
  std::string lcov_text;
  constexpr int kLines = 400000;
  for (int i = 0; i < kLines; ++i) {
    json_text += i == 300000 ? "  {\"n\": 1,, \"ok\": true},\n" : "  {\"n\": 1, \"ok\": true},\n";
    lcov_text += i == 300000 ? "DA:1,1\nda:2,2\n" : "DA:1,1\nLF:1\n";
  }
  // The last element has no comma after it, which keeps the rest of the array valid and leaves the
  // doubled comma as the only fault.
  json_text += "  {}\n]\n";
  Put("big/big.json", json_text);
  Put("big/big.info", lcov_text);
  SetEnv("TFD_INSPECT", "1");
  ProcessResult json_run = Publish("big/big.json", "fvt");
  ExpectRan(json_run);
  EXPECT_EQ(json_run.Stderr,
            "FAILED\ntfd: The specified file: big/big.json is not a valid JSON file. File "
            "ignored.\ntfd: big/big.json: line 300002, column 11: unexpected ','\n\n");
  ProcessResult lcov_run = Publish("big/big.info", "code");
  ExpectRan(lcov_run);
  EXPECT_EQ(lcov_run.Stderr,
            "FAILED\ntfd: The specified file: big/big.info is not a valid lcov file. File "
            "ignored.\ntfd: big/big.info: line 600002, column 1: neither KEY:value nor "
            "end_of_record\n\n");
  EXPECT_EQ(Uploads(), 0u);
}

TEST_F(Inspect, WarnsOfEmptyReportsAndStrictModeCountsThem) {
  // Four ways to be empty: a JUnit report without tests, an lcov file without records, a file of
  // zero bytes and an empty JSON list. All four are still uploaded.
  PutFixture("empty-testsuites.xml", "results/a.xml");
  PutFixture("no-records.info", "results/b.info");
  Put("results/c.info", "");
  PutFixture("empty-list.json", "results/d.json");
  // Only the XML report has a count line. With a single counted report no total line follows,
  // unlike the runs with two or three.
  const std::string stdout_text =
      "tfd: Successfully uploaded results/a.xml\n"
      "tfd: results/a.xml: 0 tests, 0 failed, 0 errors, 0 skipped, 0 flaky\nOK\n"
      "tfd: Successfully uploaded results/b.info\nOK\n"
      "tfd: Successfully uploaded results/c.info\nOK\n"
      "tfd: Successfully uploaded results/d.json\nOK\n";
  SetEnv("TFD_INSPECT", "1");
  SetEnv("TFD_SUMMARY", "summary.json");
  // The plain run must come first, because TFD_STRICT stays set once the second pass has set it.
  for (bool strict : {false, true}) {
    if (strict) SetEnv("TFD_STRICT", "1");
    ProcessResult result = Publish("results/*", "code");
    ExpectRan(result);
    // Strict mode changes the exit status and adds one line to stderr. The uploads and stdout stay
    // the same.
    EXPECT_EQ(result.ExitStatus, strict ? 1 : 0);
    EXPECT_EQ(slashes(result.Stdout), stdout_text);
    EXPECT_EQ(
        slashes(result.Stderr),
        "tfd: warning: results/a.xml holds no test results\n"
        "tfd: warning: results/b.info holds no test results\n"
        "tfd: warning: results/c.info holds no test results\n"
        "tfd: warning: results/d.json holds no test results\n" +
            std::string(strict ? "tfd: strict mode: 4 of 4 items not delivered or empty\n" : ""));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(SummaryItem(i).at("outcome").as_string(), "empty");
  }
  // A scanner's empty list means no findings.
  UnsetEnv("TFD_STRICT");
  // The same d.json that was just reported as empty: with this type it gives no warning and counts
  // as delivered.
  ProcessResult scan = Publish("results/d.json", "staticsecurityscan");
  ExpectRan(scan);
  EXPECT_EQ(scan.Stderr, "");
  EXPECT_EQ(SummaryItem(0).at("outcome").as_string(), "delivered");
}

// ---- the CI's own channels ------------------------------------------------------------------

class CIOutput : public Inspect {
 protected:
  // The base set-up has to run first, since it prepares the server and the work folder. The three
  // files then cover one outcome each: delivered with failing tests, invalid and empty. Each test
  // sets the variable that selects its CI.
  void SetUp() override {
    Inspect::SetUp();
    PutFixture("pytest.xml", "results/a.xml");
    PutFixture("broken.json", "results/b.json");
    PutFixture("empty-testsuites.xml", "results/c.xml");
    SetEnv("TFD_INSPECT", "1");
    SetEnv("TFD_CI_OUTPUT", "1");
  }

  // The usual output of the run over results/*, before any CI line.
  static constexpr char kUsual[] =
      "tfd: Successfully uploaded results/a.xml\n"
      "tfd: results/a.xml: 5 tests, 1 failed, 1 errors, 1 skipped, 0 flaky\nOK\n"
      "tfd: Successfully uploaded results/c.xml\n"
      "tfd: results/c.xml: 0 tests, 0 failed, 0 errors, 0 skipped, 0 flaky\nOK\n"
      "tfd: 2 files, 5 tests, 1 failed, 1 errors, 1 skipped, 0 flaky\n";
  // The refused b.json shows up only here and is left out of the "2 files" total on stdout. The CI
  // lines are added to stdout, so this text is expected unchanged with them.
  static constexpr char kUsualErr[] =
      "FAILED\ntfd: The specified file: results/b.json is not a valid JSON file. File ignored.\n"
      "tfd: results/b.json: line 5, column 28: unexpected '}'\n\n"
      "tfd: warning: results/c.xml holds no test results\n";
};

TEST_F(CIOutput, GitHubActionsGetsCommandsAStepSummaryAndOutputs) {
  SetEnv("GITHUB_ACTIONS", "true");
  // Both files start with a line from an earlier step, which must still be there after the run:
  // the command has to append, not overwrite.
  Put("ci/summary.md", "# earlier step\n");
  Put("ci/output", "earlier=1\n");
  SetEnv("GITHUB_STEP_SUMMARY", (workdir() / "ci" / "summary.md").string());
  SetEnv("GITHUB_OUTPUT", (workdir() / "ci" / "output").string());
  ProcessResult result = Publish("results/*", "unittest");
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  // The annotations follow the usual output. The place, a separate line on stderr, is put in
  // parentheses at the end of the message so that each annotation stays on one line.
  EXPECT_EQ(slashes(result.Stdout),
            std::string(kUsual) +
                "::error file=results/b.json,title=tfd::tfd: The specified file: results/b.json "
                "is not a valid JSON file. File ignored. (line 5, column 28: unexpected '}')\n"
                "::warning file=results/c.xml,title=tfd::tfd: results/c.xml holds no test "
                "results\n");
  EXPECT_EQ(slashes(result.Stderr), kUsualErr);
  // The Failed column adds failures and errors, so a.xml with 1 failed and 1 error shows 2. The
  // refused file was not counted and has blank cells, while the empty report shows zeros.
  EXPECT_EQ(slashes(ReadFile(workdir() / "ci" / "summary.md")),
            "# earlier step\n"
            "### tfd testrecord-publish\n\n"
            "| Item | Outcome | Tests | Failed | Skipped | Message |\n"
            "| --- | --- | --- | --- | --- | --- |\n"
            "| results/a.xml | delivered | 5 | 2 | 1 | tfd: Successfully uploaded results/a.xml |\n"
            "| results/b.json | invalid |  |  |  | tfd: The specified file: results/b.json is not "
            "a valid JSON file. File ignored. (line 5, column 28: unexpected '}') |\n"
            "| results/c.xml | empty | 0 | 0 | 0 | tfd: results/c.xml holds no test results |\n\n");
  // The empty c.xml counts as delivered, which makes 2 with a.xml, and b.json is the 1 failed.
  // Failed tests are again 1 failure plus 1 error.
  EXPECT_EQ(ReadFile(workdir() / "ci" / "output"),
            "earlier=1\ntfd_delivered=2\ntfd_failed=1\ntfd_tests=5\ntfd_tests_failed=2\n");
}

TEST_F(CIOutput, AFileNameCannotStartAWorkflowCommand) {
  TFD_SKIP_FOR_WINDOWS_BINARY("a file name holds a line break");
  // Removes the files of the set-up, so that the only item is the one with the hostile name.
  fs::remove_all(workdir() / "results");
  // The name holds characters that mean something in one channel or another: a line break, "::",
  // "|", "<", "%" and a comma. The content is a lone brace, so the file is refused at column 2,
  // where the text ends.
  Put("results/x\n::set-env name=EVIL::1|<b>%,.json", "{");
  // A valid file, to check the upload line too. If its line break were printed as it is, the rest
  // of the name would begin a line of its own with "##vso[".
  Put("ok/y\n##vso[task.setvariable variable=EVIL]1.json", "{\"a\":1}");
  SetEnv("GITHUB_ACTIONS", "true");
  SetEnv("GITHUB_STEP_SUMMARY", (workdir() / "summary.md").string());
  ProcessResult sent = Publish("ok/*", "unittest");
  ExpectRan(sent);
  EXPECT_EQ(sent.Stdout,
            "tfd: Successfully uploaded ok/y\\n##vso[task.setvariable variable=EVIL]1.json\nOK\n");
  // The step summary is appended to, so the first run's table must go before the second run's can
  // be compared whole.
  fs::remove(workdir() / "summary.md");
  ProcessResult result = Publish("results/*", "unittest");
  ExpectRan(result);
  // Two encodings in one line. The file property encodes "%", the line break, ":" and "," as %25,
  // %0A, %3A and %2C. The message encodes only "%", as its line break is already written as a
  // backslash and n.
  EXPECT_EQ(result.Stdout,
            "::error file=results/x%0A%3A%3Aset-env name=EVIL%3A%3A1|<b>%25%2C.json,title=tfd::"
            "tfd: The specified file: results/x\\n::set-env name=EVIL::1|<b>%25,.json is not a "
            "valid JSON file. File ignored. (line 1, column 2: unexpected end of text)\n");
  // On stderr only the line break is escaped. The percent sign and the rest of the name stay as
  // they are.
  EXPECT_EQ(result.Stderr,
            "FAILED\ntfd: The specified file: results/x\\n::set-env name=EVIL::1|<b>%,.json is "
            "not a valid JSON file. File ignored.\ntfd: results/x\\n::set-env "
            "name=EVIL::1|<b>%,.json: line 1, column 2: unexpected end of text\n\n");
  // In the table the Item cell turns the line break into a space, as a row must stay on one line.
  // In both cells "|" gets a backslash, or it would end the cell, and the angle brackets become
  // entities.
  EXPECT_EQ(ReadFile(workdir() / "summary.md"),
            "### tfd testrecord-publish\n\n"
            "| Item | Outcome | Tests | Failed | Skipped | Message |\n"
            "| --- | --- | --- | --- | --- | --- |\n"
            "| results/x ::set-env name=EVIL::1\\|&lt;b&gt;%,.json | invalid |  |  |  | tfd: The "
            "specified file: results/x\\n::set-env name=EVIL::1\\|&lt;b&gt;%,.json is not a valid "
            "JSON file. File ignored. (line 1, column 2: unexpected end of text) |\n\n");

  // The same name in the other CIs' commands.
  UnsetEnv("GITHUB_ACTIONS");
  SetEnv("TF_BUILD", "True");
  ProcessResult azure = Publish("results/*", "unittest");
  // Here "%" is written as %AZP25 and the line break in sourcepath as %0A, while colons and the
  // comma stay.
  EXPECT_EQ(azure.Stdout,
            "##vso[task.logissue type=error;sourcepath=results/x%0A::set-env "
            "name=EVIL::1|<b>%AZP25,.json]tfd: The specified file: results/x\\n::set-env "
            "name=EVIL::1|<b>%AZP25,.json is not a valid JSON file. File ignored. (line 1, "
            "column 2: unexpected end of text)\n"
            "##vso[task.setvariable variable=tfd.failed]1\n");
  UnsetEnv("TF_BUILD");
  SetEnv("TEAMCITY_VERSION", "2024.1");
  ProcessResult teamcity = Publish("results/*", "unittest");
  // The escape character of this format is "|", so the one in the name is doubled. Only the start
  // is compared, because the identity that follows is a digest of the name.
  EXPECT_TRUE(teamcity.Stdout.starts_with(
      "##teamcity[buildProblem description='tfd: The specified file: results/x\\n::set-env "
      "name=EVIL::1||<b>%,.json is not a valid JSON file. File ignored. (line 1, column 2: "
      "unexpected end of text)' identity='"))
      << teamcity.Stdout;
}

TEST_F(CIOutput, AzureTeamCityAndGitLabGetTheirOwnLines) {
  const std::string error =
      "tfd: The specified file: results/b.json is not a valid JSON file. File ignored. (line 5, "
      "column 28: unexpected '}')";
  SetEnv("TF_BUILD", "True");
  ProcessResult azure = Publish("results/*", "unittest");
  ExpectRan(azure);
  // The refused file gives an error and the empty one a warning. The variable holds the number of
  // refused files, 1.
  EXPECT_EQ(slashes(azure.Stdout),
            std::string(kUsual) + "##vso[task.logissue type=error;sourcepath=results/b.json]" +
                error +
                "\n##vso[task.logissue type=warning;sourcepath=results/c.xml]tfd: "
                "results/c.xml holds no test results\n"
                "##vso[task.setvariable variable=tfd.failed]1\n");
  EXPECT_EQ(slashes(azure.Stderr), kUsualErr);
  UnsetEnv("TF_BUILD");

  SetEnv("TEAMCITY_VERSION", "2024.1");
  ProcessResult teamcity = Publish("results/*", "unittest");
  ExpectRan(teamcity);
  // The identity: the first 16 hex digits of the SHA-256 of "test:results/b.json", the path as
  // the system writes it.
  const std::string identity = TestsWindowsBinary() ? "5c50616a2cfc38b3" : "88158aa6bf11f94b";
  // An apostrophe would end the value, so '}' in the message becomes |'}|'. The failed statistic
  // is 2, one failure plus one error.
  EXPECT_EQ(slashes(teamcity.Stdout),
            std::string(kUsual) + "##teamcity[buildProblem description='" +
                std::regex_replace(error, std::regex("'"), "|'") + "' identity='" + identity +
                "']\n"
                "##teamcity[message text='tfd: results/c.xml holds no test results' "
                "status='WARNING']\n"
                "##teamcity[buildStatisticValue key='tfd.tests' value='5']\n"
                "##teamcity[buildStatisticValue key='tfd.tests.failed' value='2']\n");
  // Each CI's variable is removed before the next is set, so that only one CI is selected in a
  // run.
  UnsetEnv("TEAMCITY_VERSION");

  SetEnv("GITLAB_CI", "true");
  ProcessResult gitlab = Publish("results/*", "unittest");
  ExpectRan(gitlab);
  // The section marks carry a time that differs from run to run. The digits are replaced by T, and
  // $1 keeps "start" or "end", so section_start:123: becomes section_start:T:.
  const std::string stamps = std::regex_replace(
      slashes(gitlab.Stdout), std::regex("section_(start|end):[0-9]+:"), "section_$1:T:");
  // Here the usual output lies inside a section, so a line precedes it as well as follows it. In
  // the closing counts c.xml appears twice, as one of the 2 delivered and as the 1 empty.
  EXPECT_EQ(stamps,
            "\x1b[0Ksection_start:T:tfd_testrecord_publish[collapsed=false]\r\x1b[0Ktfd "
            "testrecord-publish\n" +
                std::string(kUsual) +
                "tfd: 2 delivered, 1 not delivered, 1 empty, 5 tests, 2 failed\n"
                "\x1b[0Ksection_end:T:tfd_testrecord_publish\r\x1b[0K\n");
}

TEST_F(CIOutput, AFileTheCIMayNotWriteGivesOneWarning) {
  SetEnv("GITHUB_ACTIONS", "true");
  // Two targets fail for different reasons: this one is a folder, the next lies in a folder that
  // does not exist.
  SetEnv("GITHUB_STEP_SUMMARY", workdir().string());  // a folder
  SetEnv("GITHUB_OUTPUT", (workdir() / "missing" / "output").string());
  ProcessResult result = Publish("results/a.xml", "unittest");
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_TRUE(result.Stderr.starts_with("tfd: warning: CI output not written: ")) << result.Stderr;
  // The first line break is also the last character, so stderr holds exactly one line although
  // both targets failed.
  EXPECT_EQ(result.Stderr.find('\n'), result.Stderr.size() - 1) << result.Stderr;
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

TEST_F(CIOutput, ALineBreakInAnAnswerIsShownEscaped) {
  // Has to match the path the command posts to for the toolchain, app and build of the set-up, or
  // the programmed answer is not the one it gets.
  const std::string results = std::string("/kelm/v3/toolchainids/") + kE2EToolchain +
                              "/buildartifacts/app/builds/42/results";
  // In the raw string \n is two characters, a JSON escape. It becomes a real line break only when
  // the command parses the body.
  server().Program("POST", results,
                   {.Status = 500, .Body = R"({"status":"busy\n::set-env name=EVIL::1"})"});
  SetEnv("GITHUB_ACTIONS", "true");
  ProcessResult result = Publish("results/a.xml", "unittest");
  ExpectRan(result);
  // The line break from the answer is printed as a backslash and n, so the text after it cannot
  // begin a line.
  EXPECT_EQ(result.Stderr,
            "FAILED\ntfd: Failed to upload results/a.xml to KELM, Error: busy\\n::set-env "
            "name=EVIL::1\n\n");
  // The annotation writes the same line break as %0A, unlike one in a file name, which its message
  // shows as a backslash and n.
  EXPECT_EQ(result.Stdout,
            "::error file=results/a.xml,title=tfd::tfd: Failed to upload results/a.xml to KELM, "
            "Error: busy%0A::set-env name=EVIL::1\n");
  // Without the channels the answer's text is shown as it always was.
  UnsetEnv("TFD_CI_OUTPUT");
  ProcessResult plain = Publish("results/a.xml", "unittest");
  EXPECT_EQ(plain.Stderr,
            "FAILED\ntfd: Failed to upload results/a.xml to KELM, Error: busy\n::set-env "
            "name=EVIL::1\n\n");
}

}  // namespace
}  // namespace testing_support
