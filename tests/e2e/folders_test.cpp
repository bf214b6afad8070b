// SPDX-License-Identifier: Apache-2.0
// End to end: TFD_FOLDERS, a --filelocation folder standing for the result files in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace json = base::json;

constexpr char kXML[] = "<testsuite tests=\"1\"><testcase name=\"a\"/></testsuite>";

class Folders : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    server().AddBuild(kE2EToolchain, "app", "42", "pass");
    // What a coverage tool leaves: reports, a page, and a folder of its own.
    temp().Write("work/coverage/lcov.info", "TN:\nSF:a.c\nDA:1,1\nend_of_record\n");
    temp().Write("work/coverage/b.xml", kXML);
    temp().Write("work/coverage/a.json", R"({"total":1})");
    temp().Write("work/coverage/index.html", "<html></html>");
    temp().Write("work/coverage/html/c.xml", kXML);
    SetEnv("TFD_FOLDERS", "1");
    SetEnv("TFD_STRICT", "1");
  }

  ProcessResult Tests(const std::string& location) {
    return RunTfd(
        CommandLine("testrecord-publish", {"-L", "app", "-N", "42", "-T", "code", "-F", location}));
  }

  std::vector<std::string> Stored() {
    std::vector<std::string> names;
    for (const emulator::StoredResult& r : server().Results(kE2EToolchain)) {
      names.push_back(r.Artifact);
    }
    return names;
  }
};

TEST_F(Folders, AFolderIsItsResultFiles) {
  const std::filesystem::path summary = temp().path() / "summary.json";
  SetEnv("TFD_SUMMARY", summary.string());
  ProcessResult result = Tests("coverage");
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.Stdout, TfdPaths("tfd: Successfully uploaded coverage/a.json\nOK\n"
                                    "tfd: Successfully uploaded coverage/b.xml\nOK\n"
                                    "tfd: skipped the folder coverage/html\n"
                                    "tfd: skipped coverage/index.html: not a result file\n"
                                    "tfd: Successfully uploaded coverage/lcov.info\nOK\n"));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"a.json", "b.xml", "lcov.info"}));
  base::Result<json::Value> parsed = json::Parse(ReadFile(summary));
  ASSERT_TRUE(parsed && parsed->is_object());
  std::vector<std::string> outcomes;
  for (const json::Value& item : parsed->Find("items")->as_array()) {
    outcomes.push_back(item.Find("outcome")->as_string());
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"delivered", "delivered", "skipped", "skipped",
                                                "delivered"}));
}

TEST_F(Folders, WithGlobstarTheFilesBelowToo) {
  SetEnv("TFD_GLOBSTAR", "1");
  ProcessResult result = Tests("coverage");
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_EQ(result.Stdout, TfdPaths("tfd: Successfully uploaded coverage/a.json\nOK\n"
                                    "tfd: Successfully uploaded coverage/b.xml\nOK\n"
                                    "tfd: Successfully uploaded coverage/html/c.xml\nOK\n"
                                    "tfd: skipped coverage/index.html: not a result file\n"
                                    "tfd: Successfully uploaded coverage/lcov.info\nOK\n"));
}

TEST_F(Folders, AFolderAPatternMatchesIsSkippedNotFailed) {
  ProcessResult result = Tests("coverage/*.xml");
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  temp().Write("work/coverage/more.xml/d.xml", kXML);  // a folder with a result's name
  server().ClearRequests();
  ProcessResult with_folder = Tests("coverage/*.xml");
  ExpectRan(with_folder);
  EXPECT_EQ(with_folder.ExitStatus, 0) << with_folder.Stderr;
  EXPECT_EQ(with_folder.Stdout, TfdPaths("tfd: Successfully uploaded coverage/b.xml\nOK\n"
                                         "tfd: skipped the folder coverage/more.xml\n"));
  EXPECT_EQ(with_folder.Stderr, "");
}

TEST_F(Folders, AFolderWithNothingToTakeMatchedNothing) {
  temp().Write("work/empty/readme.txt", "nothing here");
  ProcessResult result = Tests("empty");
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Stdout, TfdPaths("tfd: skipped empty/readme.txt: not a result file\n"));
  EXPECT_EQ(result.Stderr,
            "FAILED\nNo file(s) found at specified file location empty\n\n"
            "tfd: strict mode: 1 of 1 items not delivered\n");
  EXPECT_TRUE(ServiceRequests(server()).empty());
}

}  // namespace
}  // namespace testing_support
