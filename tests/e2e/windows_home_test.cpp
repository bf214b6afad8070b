// SPDX-License-Identifier: Apache-2.0
// End to end, Windows binaries only: without a home of the tool's own, the configuration lives
// under the Windows home folder (HOMEDRIVE and HOMEPATH), which the launcher sets to the user's
// folder inside its prefix.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// The launcher's folder for the user's Windows home ("C:\users\<name>"); empty when unknown.
fs::path WindowsHomeUnderLauncher() {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  fs::path root = prefix != nullptr && *prefix != '\0' ? fs::path(prefix)
                  : home != nullptr                    ? fs::path(home) / ".wine"
                                                       : fs::path();
  const passwd* user = ::getpwuid(::geteuid());
  if (root.empty() || user == nullptr) return {};
  return root / "drive_c" / "users" / user->pw_name;
}

class WindowsHome : public E2ETest {};

TEST_F(WindowsHome, WithoutAHomeOfItsOwnTheWindowsHomeFolderHoldsTheConfiguration) {
  TFD_ONLY_FOR_WINDOWS_BINARY();
  const fs::path windows_home = WindowsHomeUnderLauncher();
  if (windows_home.empty() || !fs::is_directory(windows_home)) {
    GTEST_SKIP() << "the launcher's home folder is not at " << windows_home;
  }
  const fs::path made = windows_home / ".cirrane";
  if (fs::exists(windows_home / ".nimbra") || fs::exists(made)) {
    GTEST_SKIP() << "a configuration is there already: " << windows_home;
  }
  UnsetEnv("HOME");
  ProcessResult r = RunTfd({"help"});
  const bool created = fs::exists(made / "config.json");
  fs::remove_all(made);

  ASSERT_EQ(r.Error, "");
  EXPECT_EQ(r.ExitStatus, 1);  // a fresh configuration: nobody is signed in
  EXPECT_NE(r.Stderr.find("You are not logged in"), std::string::npos) << r.Stderr;
  EXPECT_TRUE(created) << "no configuration under " << windows_home;
  EXPECT_FALSE(fs::exists(home() / ".cirrane"));  // not the home the test made
}

}  // namespace
}  // namespace testing_support
