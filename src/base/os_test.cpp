// Tests of the operating-system helpers.
#include "base/os.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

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

}  // namespace
}  // namespace base
