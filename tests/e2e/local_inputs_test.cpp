// SPDX-License-Identifier: Apache-2.0
// End to end: odd local inputs and hostile answers as the built tfd meets them. Entries that are
// not regular files, configurations that cannot be used or written back, a missing home folder,
// a trace file over thousands of requests, and answers that try to drive the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

const std::string kResultsPath =
    std::string("/kelm/v3/toolchainids/") + kE2EToolchain + "/buildartifacts/app/builds/42/results";
constexpr char kBuildWarning[] =
    "tfd: warning: A build record has not been published for this build yet. Until the build "
    "record is published, these test results will not show up in the product user interface.\n";

class LocalInputs : public E2ETest {
 protected:
  std::vector<std::string> Publish(const std::string& pattern) {
    return CommandLine("testrecord-publish",
                       {"--logicalappname", "app", "--buildnumber", "42", "-T", "unittest"},
                       {"-F", pattern});
  }
  int Uploads() {
    int count = 0;
    for (const emulator::RecordedRequest& r : server().Requests()) {
      if (r.Method == "POST" && r.Path == kResultsPath) ++count;
    }
    return count;
  }
  // The entries of `dir` other than folders (the host's second record lives in one).
  std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_directory()) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(LocalInputs, APatternUploadsTheRegularFilesAndRefusesTheRestWithoutWaiting) {
  TFD_SKIP_FOR_WINDOWS_BINARY("FIFOs and socket files exist on POSIX systems only");
  temp().Write("work/r/a.json", "{}");
  MakeFifo(workdir() / "r" / "b.json");
  MakeSocketFile(workdir() / "r" / "c.json");
  MakeEndlessLink(workdir() / "r" / "d.json");
  temp().Write("work/r/e.json", "[1]");

  ProcessResult r = RunTfd(Publish("r/*.json"), std::chrono::seconds(20));

  ExpectRan(r);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stdout, std::string("tfd: Successfully uploaded r/a.json\n") + kBuildWarning +
                          "OK\ntfd: Successfully uploaded r/e.json\n" + kBuildWarning + "OK\n");
  std::string want;
  for (const char* name : {"b.json", "c.json", "d.json"}) {
    const std::string path = std::string("r/") + name;
    want += "FAILED\nFailed to read the file " + path + " Error: read " + path +
            ": not a regular file\n\n";
  }
  EXPECT_EQ(r.Stderr, want);
  EXPECT_EQ(Uploads(), 2);
}

TEST_F(LocalInputs, AConfigurationThatIsNoFileIsAConfigurationErrorAndStays) {
  TFD_SKIP_FOR_WINDOWS_BINARY("FIFOs exist on POSIX systems only");
  const fs::path config = home() / ".nimbra" / "config.json";
  fs::remove(config);
  MakeFifo(config);

  ProcessResult r = RunTfd({"help"}, std::chrono::seconds(20));

  ExpectRan(r);
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr, "configuration error: read " + config.string() + ": not a regular file\n");
  EXPECT_EQ(r.Stdout, "");
  EXPECT_TRUE(fs::is_fifo(config));
  EXPECT_EQ(NamesIn(config.parent_path()), std::vector<std::string>{"config.json"});
}

// The configuration behind a link to a file in a folder nobody can write (not even the
// superuser): it is not JSON, so it is to be replaced, and that cannot complete.
TEST_F(LocalInputs, AWriteBackThatCannotCompleteLeavesNoCopiesRunAfterRun) {
  TFD_SKIP_FOR_WINDOWS_BINARY("the unwritable folder is /proc, a Linux one");
  const fs::path config = home() / ".nimbra" / "config.json";
  fs::remove(config);
  fs::create_symlink("/proc/version", config);

  for (int run = 0; run < 2; ++run) {
    ProcessResult r = RunTfd({"help"});
    ExpectRan(r);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_TRUE(r.Stderr.starts_with("configuration error: create temporary file in /proc: "))
        << r.Stderr;
  }
  EXPECT_EQ(NamesIn(config.parent_path()), std::vector<std::string>{"config.json"});
}

TEST_F(LocalInputs, WithoutAnyHomeFolderTheRunAsksForTheConfigurationFolder) {
  TFD_SKIP_FOR_WINDOWS_BINARY("user ids and the password database are POSIX matters");
  // A user without a password-database entry, and no home variable.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs the superuser to run as an unknown user";
  }
  UnsetEnv("HOME");
  fs::permissions(workdir(), fs::perms::all);
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321",
                                   "--clear-groups"};
  for (const std::string& word : TfdCommand({"help"})) argv.push_back(word);
  ProcessResult r = Run(argv);

  ExpectRan(r);
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr,
            "configuration error: no home directory found: set NIMBRA_CONFIG_HOME to the folder "
            "for the configuration\n");
  EXPECT_EQ(r.Stdout, "");
  EXPECT_TRUE(fs::is_empty(workdir()));  // nothing made in the working folder
}

TEST_F(LocalInputs, ATraceFileOverMoreRequestsThanDescriptorsAllowed) {
  TFD_SKIP_FOR_WINDOWS_BINARY("the descriptor limit (ulimit -n) is a POSIX one");
  const fs::path trace = temp().path() / "trace.log";
  SetHostConfig({.IAMToken = server().AccessToken(), .Trace = trace.string()});
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i)
    temp().Write("work/many/" + std::to_string(1000 + i) + ".json", "{}");

  // Far fewer descriptors than requests: each request replaces the trace printer.
  std::string command = "ulimit -n 48 && exec";
  for (const std::string& arg : TfdCommand(Publish("many/*.json"))) command += " '" + arg + "'";
  ProcessResult r = Run({"/bin/sh", "-c", command}, std::chrono::seconds(120));

  ExpectRan(r);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, "");
  EXPECT_TRUE(r.Stdout.ends_with("OK\n"));
  EXPECT_EQ(Uploads(), kFiles);
  const std::string traced = ReadFile(trace);
  size_t requests = 0;
  for (size_t at = traced.find("* REQUEST *"); at != std::string::npos;
       at = traced.find("* REQUEST *", at + 1)) {
    ++requests;
  }
  EXPECT_GE(requests, static_cast<size_t>(kFiles)) << traced.substr(0, 2000);
}

// A file name can neither drive the terminal nor add a line of its own (from which a CI system
// would take a command) to the output; the record still carries the name as it is.
TEST_F(LocalInputs, FileNamesAreShownWithTheirControlsAndLineBreaksEscaped) {
  TFD_SKIP_FOR_WINDOWS_BINARY("Windows file names hold no control characters");
  const std::string set_variable = "x\n##vso[task.setvariable variable=owned]yes.json";
  temp().Write("work/r/a\x1b]0;owned\x07\x1b[2J.json", "{}");
  temp().Write("work/r/b\r\n::set-output name=a::b.json", "not JSON");
  temp().Write("work/r/" + set_variable, "{}");

  ProcessResult r = RunTfd(Publish("r/*.json"));

  ExpectRan(r);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stdout,
            std::string("tfd: Successfully uploaded r/a\\x1b]0;owned\\x07\\x1b[2J.json\n") +
                kBuildWarning +
                "OK\ntfd: Successfully uploaded "
                "r/x\\n##vso[task.setvariable variable=owned]yes.json\n" +
                kBuildWarning + "OK\n");
  EXPECT_EQ(r.Stderr,
            "FAILED\ntfd: The specified file: r/b\\r\\n::set-output name=a::b.json is not a valid "
            "JSON file. File ignored.\n\n");
  std::vector<std::string> artifacts;
  for (const emulator::RecordedRequest& request : server().Requests()) {
    if (request.Method != "POST" || request.Path != kResultsPath) continue;
    base::Result<base::json::Value> record = base::json::Parse(request.Body);
    ASSERT_TRUE(record && record->is_object());
    const base::json::Value* name = record->Find("test_artifact");
    ASSERT_TRUE(name != nullptr && name->is_string());
    artifacts.push_back(name->as_string());
  }
  EXPECT_EQ(artifacts, (std::vector<std::string>{"a\x1b]0;owned\x07\x1b[2J.json", set_variable}));
}

TEST_F(LocalInputs, ControlCharactersInAnswersAreShownAsEscapes) {
  temp().Write("work/a.json", "{}");
  server().Program("POST", kResultsPath,
                   {.Status = 500,
                    .Body = R"({"status":"\u001b]0;owned\u0007\u001b[2J\u009b8m gone"})",
                    .Times = 1});

  ProcessResult r = RunTfd(Publish("a.json"));

  ExpectRan(r);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr,
            "FAILED\ntfd: Failed to upload a.json to KELM, Error: "
            "\\x1b]0;owned\\x07\\x1b[2J\\u009b8m gone\n\n");
}

}  // namespace
}  // namespace testing_support
