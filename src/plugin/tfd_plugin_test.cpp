// SPDX-License-Identifier: Apache-2.0
// Tests of the tfd plug-in's metadata: the exact bytes the host reads.
#include "plugin/tfd_plugin.h"

#include <gtest/gtest.h>

#include "kit/plugin/start.h"
#include "tests/support/test_support.h"

namespace tfd {
namespace {

TEST(TfdPlugin, MetadataAnswerMatchesTheGoldenFile) {
  TfdPlugin plugin;
  std::string golden =
      testing_support::ReadFile(std::string(TFD_FIXTURE_DIR) + "/metadata/metadata.golden.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(kit::plugin::MetadataAnswer(plugin), golden);
}

TEST(TfdPlugin, GetMetadataLeavesTheSDKVersionToTheStartRoutine) {
  TfdPlugin plugin;
  kit::plugin::PluginMetadata metadata = plugin.GetMetadata();
  EXPECT_EQ(metadata.SDKVersion, (kit::plugin::VersionType{0, 0, 0}));
  EXPECT_EQ(metadata.Version, (kit::plugin::VersionType{0, 3, 1}));
  EXPECT_EQ(metadata.MinCliVersion, (kit::plugin::VersionType{0, 3, 1}));
  EXPECT_FALSE(metadata.Aliases);
  ASSERT_TRUE(metadata.Namespaces);
  ASSERT_EQ(metadata.Namespaces->size(), 1u);
  EXPECT_FALSE(metadata.Namespaces->front().Aliases);
  ASSERT_TRUE(metadata.Commands);
  std::vector<std::string> names;
  for (const kit::plugin::Command& command : *metadata.Commands) names.push_back(command.Name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"buildrecord-publish", "testrecord-publish",
                                      "deployrecord-publish", "gate-evaluate", "policies-update"}));
  // With the kit's version filled in, as the start routine does, the record is the golden file.
  metadata.SDKVersion = kit::plugin::Version;
  EXPECT_EQ(
      kit::plugin::EncodeMetadata(metadata),
      testing_support::ReadFile(std::string(TFD_FIXTURE_DIR) + "/metadata/metadata.golden.json"));
}

}  // namespace
}  // namespace tfd
