// SPDX-License-Identifier: Apache-2.0
// Tests of the metadata records' names and their JSON form, and of the metadata answer.
#include "kit/plugin/metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/plugin/start.h"

namespace kit::plugin {
namespace {

TEST(VersionType, StringJoinsTheNumbersWithPoints) {
  EXPECT_EQ((VersionType{0, 3, 1}).String(), "0.3.1");
  // The fields are int64_t: 9000000000 does not fit in 32 bits, so a narrower field or conversion
  // would change the text. The -1 shows that a negative number is printed as it is, with no range
  // check.
  EXPECT_EQ((VersionType{12, -1, 9000000000}).String(), "12.-1.9000000000");
  // Pins the kit's version, so raising Version means changing this line and the SDKVersion text
  // expected in the MetadataAnswer test.
  EXPECT_EQ(Version, (VersionType{0, 3, 0}));
}

TEST(NameAndAliases, NameThenAliasesOrTheSingleAlias) {
  Command command;
  command.Name = "cmd";
  command.Alias = "c";
  EXPECT_EQ(command.NameAndAliases(), (std::vector<std::string>{"cmd", "c"}));
  // The list is now present but empty, which must still fall back to Alias just as an absent list
  // does.
  command.Aliases.emplace();
  EXPECT_EQ(command.NameAndAliases(), (std::vector<std::string>{"cmd", "c"}));
  // Alias still holds "c" here, yet it is not in the result: a filled Aliases replaces Alias
  // rather than adding to it.
  command.Aliases = std::vector<std::string>{"x", "y"};
  EXPECT_EQ(command.NameAndAliases(), (std::vector<std::string>{"cmd", "x", "y"}));
  // With both gone, the name stands alone; an empty Alias must not become an empty second name.
  command.Alias.clear();
  command.Aliases.reset();
  EXPECT_EQ(command.NameAndAliases(), (std::vector<std::string>{"cmd"}));

  Namespace space;
  space.Name = "ns";
  space.Aliases = std::vector<std::string>{"n"};
  EXPECT_EQ(space.NameAndAliases(), (std::vector<std::string>{"ns", "n"}));

  PluginMetadata metadata;
  metadata.Name = "plug";
  EXPECT_EQ(metadata.NameAndAliases(), (std::vector<std::string>{"plug"}));
}

// SDKVersion stays at zeros because EncodeMetadata writes what the record holds and does not fill
// in the kit's version itself.
TEST(EncodeMetadata, EmptyRecordHasEveryFieldWithNullForAbsentLists) {
  EXPECT_EQ(EncodeMetadata(PluginMetadata{}),
            R"({"Name":"","Aliases":null,"Version":{"Major":0,"Minor":0,"Build":0},)"
            R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},"Namespaces":null,)"
            R"("Commands":null,"SDKVersion":{"Major":0,"Minor":0,"Build":0},)"
            R"("DelegateBashCompletion":false})");
}

TEST(EncodeMetadata, WritesFieldsInOrderEmptyListsAsArraysAndEscapedTexts) {
  PluginMetadata metadata;
  metadata.Name = "p<&>\"q\"";
  metadata.Aliases = std::vector<std::string>{};
  // The three versions use nine different numbers, so a swapped version or component shows in the
  // expected text.
  metadata.Version = {1, 2, 3};
  metadata.MinCliVersion = {4, 5, 6};
  Namespace space{"parent", "ns", std::vector<std::string>{"n1"}, "Desc\n", "beta"};
  metadata.Namespaces = std::vector<Namespace>{space};
  Command command;
  command.Namespace = "ns";
  command.Name = "run";
  command.Alias = "r";
  command.Description = "Runs";
  command.Usage = "host ns run";
  command.Flags = std::vector<Flag>{{"all, A", "Everything", false, true}};
  command.Hidden = true;
  // The default second command checks the comma between records and that unset fields are still
  // written, its Flags as null beside the first one's array.
  metadata.Commands = std::vector<Command>{command, Command{}};
  metadata.SDKVersion = {7, 8, 9};
  metadata.DelegateBashCompletion = true;
  EXPECT_EQ(EncodeMetadata(metadata),
            R"({"Name":"p\u003c\u0026\u003e\"q\"","Aliases":[],)"
            R"("Version":{"Major":1,"Minor":2,"Build":3},)"
            R"("MinCliVersion":{"Major":4,"Minor":5,"Build":6},)"
            R"("Namespaces":[{"ParentName":"parent","Name":"ns","Aliases":["n1"],)"
            R"("Description":"Desc\n","Stage":"beta"}],)"
            R"("Commands":[{"Namespace":"ns","Name":"run","Alias":"r","Aliases":null,)"
            R"("Description":"Runs","Usage":"host ns run",)"
            R"("Flags":[{"Name":"all, A","Description":"Everything","HasValue":false,)"
            R"("Hidden":true}],"Hidden":true,"Stage":""},)"
            R"({"Namespace":"","Name":"","Alias":"","Aliases":null,"Description":"","Usage":"",)"
            R"("Flags":null,"Hidden":false,"Stage":""}],)"
            R"("SDKVersion":{"Major":7,"Minor":8,"Build":9},"DelegateBashCompletion":true})");
}

class FixedPlugin : public Plugin {
 public:
  PluginMetadata GetMetadata() override {
    ++metadata_calls;
    PluginMetadata metadata;
    metadata.Name = "fixed";
    // Differs from the kit's 0.3.0 on purpose, so the test can tell that the answer does not carry
    // the plug-in's own value.
    metadata.SDKVersion = {9, 9, 9};
    return metadata;
  }
  base::ExitStatus Run(PluginContext&, const std::vector<std::string>&) override {
    return base::ExitStatus::kFailure;
  }
  int metadata_calls = 0;
};

TEST(MetadataAnswer, CarriesTheKitVersionAsSDKVersion) {
  FixedPlugin plugin;
  std::string answer = MetadataAnswer(plugin);
  // Checked before the second MetadataAnswer call below, which may raise the count again.
  EXPECT_EQ(plugin.metadata_calls, 1);
  EXPECT_NE(answer.find(R"("SDKVersion":{"Major":0,"Minor":3,"Build":0})"), std::string::npos)
      << answer;
  EXPECT_EQ(answer, MetadataAnswer(plugin));
}

}  // namespace
}  // namespace kit::plugin
