// SPDX-License-Identifier: Apache-2.0
// The summary's lock and the kinds of entries it is written to.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/os.h"
#include "tests/support/test_support.h"

namespace base {
namespace {

// Checks locking, entry kinds and opening for append against real entries in a temporary folder, a
// new one for each test. One process can play both lock holders because each LockFileExclusive
// call opens the file anew, and the lock belongs to that opening. errno is compared right after
// the call under test, before another call can change it.
TEST(LockFileExclusive, ASecondHolderWaitsThenGivesUp) {
  testing_support::TempDir dir;
  const std::string path = PathToUTF8(dir.path() / "summary.json.lock");
  const int first = LockFileExclusive(path, 0);
  ASSERT_GE(first, 0) << SystemErrorText(errno);
  errno = 0;
  EXPECT_EQ(LockFileExclusive(path, 50), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(CloseDescriptor(first), 0);
  // The file left behind blocks nobody.
  const int second = LockFileExclusive(path, 0);
  ASSERT_GE(second, 0) << SystemErrorText(errno);
  EXPECT_EQ(CloseDescriptor(second), 0);
}

TEST(KindOfEntry, NamesWhatIsThere) {
  testing_support::TempDir dir;
  dir.Write("file", "x");
  EXPECT_EQ(KindOfEntry(PathToUTF8(dir.path() / "file")), EntryKind::kRegular);
  EXPECT_EQ(KindOfEntry(PathToUTF8(dir.path())), EntryKind::kDirectory);
  // Starts as 0, so ENOENT can only come from the call.
  int error_number = 0;
  EXPECT_EQ(KindOfEntry(PathToUTF8(dir.path() / "none"), &error_number), EntryKind::kMissing);
  EXPECT_EQ(error_number, ENOENT);
}

TEST(OpenExistingForAppend, NeverCreates) {
  testing_support::TempDir dir;
  // Cleared so that a value left by earlier calls cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(OpenExistingForAppend(PathToUTF8(dir.path() / "none")), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(OpenExistingForAppend(PathToUTF8(dir.path())), -1);
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
}  // namespace base
