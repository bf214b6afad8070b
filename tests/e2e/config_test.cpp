// SPDX-License-Identifier: Apache-2.0
// The host configuration as the built tfd leaves it: created when missing, damaged files kept
// aside, never torn by two runs at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/e2e.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public E2ETest {
 protected:
  fs::path config_dir() const { return home() / ".nimbra"; }
  fs::path config_file() const { return config_dir() / "config.json"; }

  static unsigned Mode(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  std::vector<fs::path> DamagedCopies() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(config_dir())) {
      if (entry.path().filename().string().rfind("config.json.damaged-", 0) == 0) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
};

TEST_F(ConfigTest, MissingConfigurationIsCreatedWithEveryHostKeyOwnerOnly) {
  // Without a ".nimbra" folder the host tool's older folder name is the one used.
  fs::remove_all(config_dir());
  const fs::path dir = home() / ".cirrane";
  const fs::path file = dir / "config.json";

  ProcessResult r = RunTfd({"help"});

  EXPECT_EQ(r.ExitStatus, 1);  // nobody is signed in in a fresh configuration
  EXPECT_NE(r.Stderr.find("You are not logged in"), std::string::npos) << r.Stderr;
  ASSERT_TRUE(fs::exists(file));
  if (!TestsWindowsBinary()) {  // modes are a POSIX matter; Windows keeps the file private by ACL
    EXPECT_EQ(Mode(dir), 0700u);
    EXPECT_EQ(Mode(file), 0600u);
  }
  base::Result<base::json::Value> written = base::json::Parse(ReadFile(file));
  ASSERT_TRUE(written.has_value()) << ReadFile(file);
  ASSERT_TRUE(written->is_object());
  for (const char* key : {"APIEndpoint", "Account", "ColorEnabled", "IAMToken", "Locale", "LoginAt",
                          "PluginRepos", "ResourceGroup", "SDKVersion", "Trace"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(written->Find(key), nullptr);
  }
}

TEST_F(ConfigTest, DamagedConfigurationIsSavedAsideThenRewritten) {
  const std::string damaged = "{\"IAMToken\": \"Bearer x\", \"Locale\": ";  // cut off mid-write
  temp().Write("home/.nimbra/config.json", damaged);

  ProcessResult r = RunTfd({"help"});

  EXPECT_EQ(r.ExitStatus, 1);  // the cut-off file held no usable token
  std::vector<fs::path> copies = DamagedCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadFile(copies[0]), damaged);
  if (!TestsWindowsBinary()) {  // POSIX modes only
    EXPECT_EQ(Mode(copies[0]), 0600u);
  }
  EXPECT_TRUE(base::json::Parse(ReadFile(config_file())).has_value());
}

TEST_F(ConfigTest, ConcurrentRunsLeaveValidJSON) {
  fs::remove(config_file());
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < 6; ++i) {
    runs.push_back(std::async(std::launch::async, [this] { return RunTfd({"help"}); }));
  }
  for (auto& run : runs) {
    ProcessResult r = run.get();
    EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
    EXPECT_EQ(r.Stderr.find("configuration error"), std::string::npos) << r.Stderr;
  }
  EXPECT_TRUE(base::json::Parse(ReadFile(config_file())).has_value()) << ReadFile(config_file());
  EXPECT_TRUE(DamagedCopies().empty());
  // No temporary file is left behind by an interrupted or lost race.
  for (const auto& entry : fs::directory_iterator(config_dir())) {
    EXPECT_TRUE(entry.path().filename() == "config.json" || entry.is_directory()) << entry.path();
  }
}

}  // namespace
}  // namespace testing_support
