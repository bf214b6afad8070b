// SPDX-License-Identifier: Apache-2.0
// End to end: the built tfd answers a metadata request with the exact bytes, from any home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;

std::string golden() {
  return testing_support::ReadFile(std::string(TFD_FIXTURE_DIR) + "/metadata/metadata.golden.json");
}

ProcessResult runTfd(std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> env) {
  ProcessOptions options;
  options.Argv = testing_support::TfdCommand(args);
  options.Env = testing_support::TfdEnvironment(std::move(env));
  options.Timeout = std::chrono::seconds(20);
  return testing_support::RunProcess(options);
}

void expectMetadata(const ProcessResult& result) {
  ASSERT_EQ(result.Error, "");
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.Stdout, golden());
}

TEST(SendMetadata, WritesTheGoldenBytesTwiceAlikeAndTouchesNoConfiguration) {
  std::string want = golden();
  ASSERT_FALSE(want.empty());
  ASSERT_NE(want.back(), '\n');
  testing_support::TempDir home;
  std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()},
                                                          {"PATH", "/usr/bin:/bin"}};
  ProcessResult first = runTfd({"SendMetadata"}, env);
  expectMetadata(first);
  ProcessResult second = runTfd({"SendMetadata"}, env);
  expectMetadata(second);
  EXPECT_EQ(first.Stdout, second.Stdout);
  // Not signed in, no configuration folder: none is read or created.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(SendMetadata, NeedsNoHomeAtAll) {
  expectMetadata(runTfd({"SendMetadata"}, {{"PATH", "/usr/bin:/bin"}}));
  expectMetadata(runTfd({"SendMetadata"}, {}));
}

TEST(SendMetadata, OtherSpellingsAreNoMetadataRequest) {
  testing_support::TempDir home;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"sendmetadata"}, {"SendMetadata", "extra"}, {"SENDMETADATA"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult result = runTfd(args, {{"HOME", home.path().string()}});
    ASSERT_EQ(result.Error, "");
    EXPECT_NE(result.ExitStatus, 0);
    EXPECT_EQ(result.Stdout.find("\"SDKVersion\""), std::string::npos);
  }
}

}  // namespace
