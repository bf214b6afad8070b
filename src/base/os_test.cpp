// Tests of the operating-system helpers.
#include "base/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/test_support.h"

namespace base {
namespace {

TEST(OsGetEnv, TellsEmptyFromAbsent) {
  {
    testing_support::ScopedEnv unset("TFD_OS_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(GetEnv("TFD_OS_TEST_VARIABLE"), std::nullopt);
  }
  {
    testing_support::ScopedEnv empty("TFD_OS_TEST_VARIABLE", "");
    EXPECT_EQ(GetEnv("TFD_OS_TEST_VARIABLE"), std::optional<std::string>(""));
  }
  {
    testing_support::ScopedEnv set("TFD_OS_TEST_VARIABLE", "a b=c");
    EXPECT_EQ(GetEnv("TFD_OS_TEST_VARIABLE"), std::optional<std::string>("a b=c"));
  }
}

TEST(OsIsTerminal, IsFalseForPipesAndClosedDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_FALSE(IsTerminal(fds[1]));
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(IsTerminal(-1));
}

TEST(OsUserHome, ComesFromTheUserDatabaseNotTheEnvironment) {
  testing_support::ScopedEnv home("HOME", "/nowhere/at/all");
  // The database's own answer, asked directly; the tests run as a user it knows.
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->pw_dir, nullptr);
  ASSERT_STRNE(entry->pw_dir, "");
  EXPECT_EQ(UserHomeFromPasswordDatabase(), entry->pw_dir);
  EXPECT_EQ(PathSeparator(), '/');
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithoutWaiting) {
  testing_support::TempDir dir;
  const std::string d = dir.path().string();
  dir.Write("plain.txt", "text\n");
  dir.Write("big.txt", std::string(2 * 1024, 'x'));
  std::filesystem::create_symlink("plain.txt", dir.path() / "link.txt");
  testing_support::MakeFifo(dir.path() / "fifo");
  testing_support::MakeSocketFile(dir.path() / "socket");
  testing_support::MakeEndlessLink(dir.path() / "zero");
  std::filesystem::create_directory(dir.path() / "folder");
  const struct {
    const char* name;
    uint64_t cap;
    std::string want;
  } kCases[] = {
      {"plain.txt", 0, "text\n"},
      {"link.txt", 5, "text\n"},
      {"big.txt", 2 * 1024, std::string(2 * 1024, 'x')},
      {"big.txt", 1024, "error: read " + d + "/big.txt: larger than 1024 bytes"},
      {"big.txt", 0, std::string(2 * 1024, 'x')},
      {"fifo", 0, "error: read " + d + "/fifo: not a regular file"},
      {"socket", 0, "error: read " + d + "/socket: not a regular file"},
      {"zero", kMiB, "error: read " + d + "/zero: not a regular file"},
      {"folder", 0, "error: read " + d + "/folder: is a directory"},
      {"missing", 0, "error: open " + d + "/missing: no such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::string> read = ReadRegularFile(d + "/" + c.name, c.cap);
    EXPECT_EQ(read ? *read : "error: " + read.error().text(), c.want);
  }
  int error_number = -1;
  EXPECT_FALSE(ReadRegularFile(d + "/big.txt", 1024, &error_number));
  EXPECT_EQ(error_number, EFBIG);
  EXPECT_FALSE(ReadRegularFile(d + "/fifo", 0, &error_number));
  EXPECT_EQ(error_number, EINVAL);
}

TEST(OpenRegularFile, GivesABlockingDescriptor) {
  testing_support::TempDir dir;
  dir.Write("a.txt", "a");
  Result<int> fd = OpenRegularFile((dir.path() / "a.txt").string(), kMiB);
  ASSERT_TRUE(fd);
  EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(*fd);
}

}  // namespace
}  // namespace base
