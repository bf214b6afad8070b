// SPDX-License-Identifier: Apache-2.0
// Tests of reading a home folder from a password file's text.
#include "base/passwd.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct PasswdCase {
  const char* name;
  const char* entries;
  uint64_t uid;
  const char* home;
};

TEST(HomeFromPasswordEntries, FindsTheFirstEntryOfTheUid) {
  const PasswdCase cases[] = {
      {"the entry of the uid", "root:x:0:0:root:/root:/bin/sh\nci:x:1001:1001::/home/ci:/bin/sh\n",
       1001, "/home/ci"},
      {"the first of two entries", "a:x:7:7::/first:/bin/sh\nb:x:7:7::/second:/bin/sh\n", 7,
       "/first"},
      {"no newline at the end", "ci:x:1001:1001::/home/ci:/bin/sh", 1001, "/home/ci"},
      {"a Windows line end", "ci:x:1001:1001::/home/ci:/bin/sh\r\n", 1001, "/home/ci"},
      {"a comment and blank lines", "# ci:x:5:5::/c:/bin/sh\n\nci:x:5:5::/home/ci:\n", 5,
       "/home/ci"},
      {"an include marker", "+ci:x:5:5::/nis:/bin/sh\n-ci:x:5:5::/x:\nci:x:5:5::/h:\n", 5, "/h"},
      {"too few fields", "ci:x:5:5:/home/ci:/bin/sh\n", 5, ""},
      {"too many fields", "ci:x:5:5::/home/ci:/bin/sh:extra\n", 5, ""},
      {"an id that is no number", "ci:x:5a:5::/a:\nci:x: 5:5::/b:\nci:x::5::/c:\n", 5, ""},
      {"an id that only starts alike", "ci:x:10:10::/ten:\n", 1, ""},
      {"an empty home folder", "ci:x:5:5:::/bin/sh\n", 5, ""},
      {"no entry of the uid", "root:x:0:0:root:/root:/bin/sh\n", 1001, ""},
      {"an empty file", "", 0, ""},
      {"a large id", "ci:x:4294967294:1::/big:\n", 4294967294u, "/big"},
  };
  for (const PasswdCase& c : cases) {
    EXPECT_EQ(HomeFromPasswordEntries(c.entries, c.uid), c.home) << c.name;
  }
}

}  // namespace
}  // namespace base
