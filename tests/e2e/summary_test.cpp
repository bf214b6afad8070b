// SPDX-License-Identifier: Apache-2.0
// End to end: where the summary goes. A regular file (or nothing) is replaced atomically or,
// with TFD_SUMMARY_APPEND, gains the run under a lock; anything else at the path is written in
// place and never replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

class Summary : public E2ETest {
 protected:
  ProcessResult Build() { return RunTfd(BuildRecordCommandLine()); }

  // The commands of the runs a version 2 summary holds; "not a summary" otherwise.
  static std::vector<std::string> Runs(const std::string& text) {
    base::Result<json::Value> parsed = json::Parse(text);
    if (!parsed || !parsed->is_object() || parsed->Find("version") == nullptr ||
        json::Write(*parsed->Find("version")) != "2") {
      return {"not a summary: " + text};
    }
    std::vector<std::string> commands;
    for (const json::Value& run : parsed->Find("runs")->as_array()) {
      if (run.Find("version") != nullptr) commands.push_back("with a version");
      commands.push_back(run.Find("command")->as_string());
    }
    return commands;
  }
};

TEST_F(Summary, RunsOfOneJobGatherInOneFile) {
  const fs::path path = temp().path() / "summary.json";
  temp().Write("summary.json", "");  // as mktemp leaves it
  SetEnv("TFD_SUMMARY", path.string());
  SetEnv("TFD_SUMMARY_APPEND", "1");
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  server().AddPolicy(kE2EToolchain, "gold", R"({"rules":[{"stage":"unittest"}]})");
  ExpectRan(Build());
  ExpectRan(RunTfd(CommandLine("gate-evaluate", {"-P", "gold", "-L", "app", "-N", "42"})));
  ExpectRan(Build());
  EXPECT_EQ(Runs(ReadFile(path)), (std::vector<std::string>{"buildrecord-publish", "gate-evaluate",
                                                            "buildrecord-publish"}));
  if (!TestsWindowsBinary()) {  // POSIX modes only
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(Summary, AVersionOneFileBecomesTheFirstRun) {
  const fs::path path = temp().path() / "summary.json";
  SetEnv("TFD_SUMMARY", path.string());
  ProcessResult first = Build();
  ExpectRan(first);
  const std::string version_one = ReadFile(path);
  ASSERT_TRUE(version_one.find("\"version\":1") != std::string::npos) << version_one;
  SetEnv("TFD_SUMMARY_APPEND", "true");
  ProcessResult second = Build();
  ExpectRan(second);
  EXPECT_EQ(second.Stderr, "");
  EXPECT_EQ(Runs(ReadFile(path)),
            (std::vector<std::string>{"buildrecord-publish", "buildrecord-publish"}));
  // The first run is the version 1 object as it was, without its version.
  base::Result<json::Value> parsed = json::Parse(ReadFile(path));
  json::Value was = *json::Parse(version_one);
  was.as_object().erase("version");
  EXPECT_EQ(json::Write(parsed->Find("runs")->as_array()[0]), json::Write(was));
}

TEST_F(Summary, TwoRunsAtOnceBothLand) {
  TFD_SKIP_FOR_WINDOWS_BINARY("started together through a POSIX shell");
  const fs::path path = temp().path() / "summary.json";
  SetEnv("TFD_SUMMARY", path.string());
  SetEnv("TFD_SUMMARY_APPEND", "1");
  std::string one;
  for (const std::string& a : TfdCommand(BuildRecordCommandLine())) one += " '" + a + "'";
  ProcessResult both = Run({"/bin/sh", "-c", one + " & " + one + " & wait"});
  ExpectRan(both);
  EXPECT_EQ(both.Stderr, "");
  EXPECT_EQ(Runs(ReadFile(path)),
            (std::vector<std::string>{"buildrecord-publish", "buildrecord-publish"}));
}

TEST_F(Summary, ARunWaitsTenSecondsForTheLockThenLeavesTheFileAlone) {
  TFD_SKIP_FOR_WINDOWS_BINARY("the lock is held with flock");
  const fs::path path = temp().path() / "summary.json";
  temp().Write("summary.json", "");
  SetEnv("TFD_SUMMARY", path.string());
  SetEnv("TFD_SUMMARY_APPEND", "1");
  const std::string lock = path.string() + ".lock";
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ProcessResult result = Build();
  ::close(held);
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stderr, "tfd: warning: summary not written: " + path.string() +
                               ": another run held " + lock + " for 10 s\n");
  EXPECT_EQ(ReadFile(path), "");
  // The lock file left behind does not stop the next run.
  ProcessResult next = Build();
  ExpectRan(next);
  EXPECT_EQ(next.Stderr, "");
  EXPECT_EQ(Runs(ReadFile(path)), (std::vector<std::string>{"buildrecord-publish"}));
}

TEST_F(Summary, AFileThatIsNoSummaryIsNeverOverwritten) {
  const char* contents[] = {"build log\n", R"({"version":3,"runs":[]})", R"({"version":2})",
                            "[1,2]"};
  const fs::path path = temp().path() / "notes.txt";
  SetEnv("TFD_SUMMARY", path.string());
  SetEnv("TFD_SUMMARY_APPEND", "1");
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    temp().Write("notes.txt", content);
    ProcessResult result = Build();
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stderr, "tfd: warning: summary not written: " + path.string() +
                                 " is not a tfd summary; it was left as it is\n");
    EXPECT_EQ(ReadFile(path), content);
  }
}

TEST_F(Summary, ALongNameStillGetsItsSummary) {
  const std::string name = std::string(246, 's') + ".json";  // 251 bytes
  const fs::path path = temp().path() / name;
  SetEnv("TFD_SUMMARY", path.string());
  ProcessResult plain = Build();
  ExpectRan(plain);
  EXPECT_EQ(plain.Stderr, "");
  EXPECT_NE(ReadFile(path).find("\"version\":1"), std::string::npos);
  SetEnv("TFD_SUMMARY_APPEND", "1");
  ProcessResult added = Build();
  ExpectRan(added);
  EXPECT_EQ(added.Stderr, "");
  EXPECT_EQ(Runs(ReadFile(path)),
            (std::vector<std::string>{"buildrecord-publish", "buildrecord-publish"}));
  // Nothing but the summary and its lock is left beside it.
  int entries = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(temp().path())) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) ADD_FAILURE() << e.path();
    ++entries;
  }
  EXPECT_LE(entries, 5) << "home, work, the summary, its lock";
}

TEST_F(Summary, WhatIsNotARegularFileIsWrittenInPlace) {
  TFD_SKIP_FOR_WINDOWS_BINARY("FIFOs, device nodes and POSIX links");
  const fs::path dir = temp().path() / "places";
  fs::create_directories(dir);
  // A link to a log: the log gains the summary at its end; the link stays.
  temp().Write("places/job.log", "earlier output\n");
  fs::create_symlink(dir / "job.log", dir / "link");
  SetEnv("TFD_SUMMARY", (dir / "link").string());
  ProcessResult linked = Build();
  ExpectRan(linked);
  EXPECT_EQ(linked.Stderr, "");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  const std::string log = ReadFile(dir / "job.log");
  EXPECT_TRUE(log.starts_with("earlier output\n{\"command\":\"buildrecord-publish\"")) << log;
  EXPECT_TRUE(log.ends_with("\"version\":1}\n")) << log;

  // With TFD_SUMMARY_APPEND the link gets the run alone, in the format of a summary per job.
  SetEnv("TFD_SUMMARY_APPEND", "1");
  ExpectRan(Build());
  const std::string more = ReadFile(dir / "job.log").substr(log.size());
  EXPECT_EQ(Runs(more.substr(0, more.size() - 1)),
            (std::vector<std::string>{"buildrecord-publish"}));
  UnsetEnv("TFD_SUMMARY_APPEND");

  // A FIFO with a reader gets the summary; one without a reader is not waited for.
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  SetEnv("TFD_SUMMARY", fifo.string());
  ProcessResult no_reader = Build();
  ExpectRan(no_reader);
  EXPECT_EQ(no_reader.ExitStatus, 0);
  EXPECT_EQ(no_reader.Stderr, "tfd: warning: summary not written: open " + fifo.string() +
                                  ": no such device or address\n");
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ProcessResult read = Build();
  ExpectRan(read);
  EXPECT_EQ(read.Stderr, "");
  std::string got(1 << 16, '\0');
  ssize_t n = ::read(reader, got.data(), got.size());
  ::close(reader);
  ASSERT_GT(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_TRUE(got.starts_with("{\"command\":\"buildrecord-publish\"") && got.ends_with("}\n"))
      << got;
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

  // A device node of our own (the null device's numbers), as root can make one.
  const fs::path device = dir / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    // Without the right to make one, a link to the machine's: written through, never renamed.
    fs::create_symlink("/dev/null", device);
  }
  SetEnv("TFD_SUMMARY", device.string());
  ProcessResult nulled = Build();
  ExpectRan(nulled);
  EXPECT_EQ(nulled.Stderr, "");
  struct stat info {};
  ASSERT_EQ(::stat(device.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  // A folder gets the usual warning.
  SetEnv("TFD_SUMMARY", dir.string());
  ProcessResult folder = Build();
  ExpectRan(folder);
  EXPECT_EQ(folder.ExitStatus, 0);
  EXPECT_EQ(folder.Stderr,
            "tfd: warning: summary not written: open " + dir.string() + ": is a directory\n");
  EXPECT_TRUE(fs::is_directory(dir));
}

}  // namespace
}  // namespace testing_support
