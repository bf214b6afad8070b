// SPDX-License-Identifier: Apache-2.0
// Tests of the policy file: its checks in order, the records it yields, and how they are written.
#include "plugin/commands/policyfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/support/test_support.h"

namespace tfd::commands {
namespace {

using testing_support::TempDir;

// Tests the policy file functions through their public results: ParsePolicyFile on texts built
// here, the decoder and validatePolicy on single values, readJSONFile on fixtures and on files
// made in a temporary folder, and the two writers on whole output texts. WithPolicies and
// WithRules wrap a fragment in valid surroundings, so that the checks before it pass and the
// fragment itself is judged. Refusals are compared with the complete message, which pins both the
// wording and which defect is reported first.
const std::filesystem::path kFixtures = std::filesystem::path(TFD_FIXTURE_DIR) / "policies";

// The messages are spelled out here again, not shared with policyfile.cpp, so a change of wording
// there makes these tests fail.
constexpr char kIncompleteDataset[] =
    "Invalid JSON Format - invalid custom dataset, need values for \"lifecycle_stage\", "
    "\"type_of_test\" and \"label\"";
constexpr char kBadTypeOfTest[] =
    "Invalid JSON Format - unsupported type_of_test value in custom dataset, valid values are "
    "\"test\" and \"code\"";
constexpr char kNoDatasets[] = "Unsupported JSON Format - missing custom_datasets array";
constexpr char kNoPolicies[] = "Unsupported JSON Format - missing policies array";
constexpr char kNoName[] = "Invalid JSON Format - policy name missing";
constexpr char kNoRules[] = "Invalid JSON Format - policy rules not specified";
constexpr char kUnreadable[] = "Invalid JSON Format - Failed while reading the policies";
constexpr char kNoRule[] = "Invalid JSON Format - minimum one rule should be defined for a policy";
constexpr char kRegression[] = "Invalid JSON Format - regressionCheck must be of type boolean";

std::string Positive(const std::string& key) {
  return "Invalid JSON Format - value of " + key + " must be a positive integer";
}

// A file with valid datasets and the given policies.
std::string WithPolicies(const std::string& policies) {
  // The one dataset is valid, because datasets are judged before policies and a defect there would
  // hide the one under test.
  return R"({"custom_datasets": [{"lifecycle_stage": "a", "type_of_test": "test", "label": "A"}],
             "policies": )" +
         policies + "}";
}

// A file with one policy "p" holding the given rules.
std::string WithRules(const std::string& rules) {
  // The name is not empty, because validatePolicy looks at it before the rules.
  return WithPolicies(R"([{"name": "p", "rules": )" + rules + "}]");
}

struct BadFile {
  std::string content;
  std::string want;
};

TEST(ParsePolicyFile, RefusesTheFirstDefectWithItsMessage) {
  // Some texts have two defects, and `want` is then the one met first. A dataset of type "unit"
  // followed by one that has only a lifecycle stage gives the message for the type, since each
  // dataset is judged fully before the next. Likewise an unnamed policy in a text without datasets
  // is reported as missing datasets.
  const std::vector<BadFile> cases = {
      // The top level.
      {"null", kNoDatasets},
      {R"({"policies": [{"name": ""}]})", kNoDatasets},
      {R"({"CUSTOM_DATASETS": [], "policies": []})", kNoDatasets},
      {R"({"custom_datasets": {}, "policies": []})", kNoDatasets},
      {R"({"custom_datasets": null, "policies": []})", kNoDatasets},
      // Datasets, checked wholly before the policies.
      {R"({"custom_datasets": [{"lifecycle_stage": "a", "type_of_test": "test"}]})",
       kIncompleteDataset},
      {R"({"custom_datasets": [{"lifecycle_stage": "a", "type_of_test": "test", "label": 5}],
           "policies": []})",
       kIncompleteDataset},
      {R"({"custom_datasets": [42], "policies": []})", kIncompleteDataset},
      {R"({"custom_datasets": [{"lifecycle_stage": "", "type_of_test": "test", "label": "A"}],
           "policies": []})",
       kIncompleteDataset},
      {R"({"custom_datasets": [{"lifecycle_stage": "a", "type_of_test": "Test", "label": "A"}],
           "policies": []})",
       kBadTypeOfTest},
      {R"({"custom_datasets": [{"lifecycle_stage": "a", "type_of_test": "unit", "label": "A"},
                               {"lifecycle_stage": "b"}], "policies": []})",
       kBadTypeOfTest},
      // Policies.
      {R"({"custom_datasets": []})", kNoPolicies},
      {R"({"custom_datasets": [], "policies": {}})", kNoPolicies},
      {R"({"custom_datasets": [], "Policies": []})", kNoPolicies},
      {WithPolicies(R"([{"name": ""}])"), kNoName},
      {WithPolicies(R"([{"name": 7, "rules": [{}]}])"), kNoName},
      {WithPolicies(R"(["gold"])"), kNoName},
      {WithPolicies(R"([{"name": "p"}])"), kNoRules},
      {WithRules("null"), kNoRules},
      {WithRules("{}"), kUnreadable},
      {WithRules(R"("rule")"), kUnreadable},
      {WithRules("[]"), kNoRule},
      {WithRules("[42]"), kUnreadable},
      {WithRules(R"([{"stage": "a"}, []])"), kUnreadable},
      {WithRules(R"([{"percentPass": 90.5}])"), Positive("percentPass")},
      {WithRules(R"([{"percentPass": -1}])"), Positive("percentPass")},
      {WithRules(R"([{"percentPass": "90"}])"), Positive("percentPass")},
      {WithRules(R"([{"percentPass": null}])"), Positive("percentPass")},
      {WithRules(R"([{"codeCoverage": 0.5}])"), Positive("codeCoverage")},
      {WithRules(R"([{"highSeverity": true}])"), Positive("highSeverity")},
      {WithRules(R"([{"mediumSeverity": [1]}])"), Positive("mediumSeverity")},
      {WithRules(R"([{"lowSeverity": -0.5}])"), Positive("lowSeverity")},
      {WithRules(R"([{"regressionCheck": "true"}])"), kRegression},
      {WithRules(R"([{"regressionCheck": 1}])"), kRegression},
      {WithRules(R"([{"stage": "a"}, {"percentPass": 1.25}])"), Positive("percentPass")},
      {WithRules(R"([{"highSeverity": 4503599627370495.5}])"), Positive("highSeverity")},
      {WithPolicies(R"([{"name": "ok", "rules": [{}]}, {"name": "p", "rules": []}])"), kNoRule},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.content);
    base::Result<PolicyFileContent> got = ParsePolicyFile(c.content);
    // An assertion that ends the test, since the next line asks the result for its error.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ParsePolicyFile, RefusesATextThatIsNotOneJSONObjectWithTheReadersError) {
  // These errors come from the JSON reader and must arrive unchanged. The byte order mark is EF BB
  // BF and is not skipped: the message names its first byte, 0xEF, as ï, the character with that
  // code.
  const std::vector<BadFile> cases = {
      {"", "unexpected end of JSON input"},
      {R"({"custom_datasets": [], "policies": []} x)",
       "invalid character 'x' after top-level value"},
      {"[]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {R"("text")", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
      {"\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.content);
    base::Result<PolicyFileContent> got = ParsePolicyFile(c.content);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ParsePolicyFile, AcceptsEmptyListsAndWholeNumbers) {
  // Covers the edges of the number check: 90.0 and 1e2 are whole however they are spelled, 0 and
  // -0 are not negative, and 9007199254740993, which is 2^53 + 1, has no double of its own but is
  // still whole once rounded. The others show that a repeated list key is accepted, that
  // "percentPass" is not checked inside another key's object, and that a dataset's keys match in
  // any letter case.
  const std::vector<std::string> cases = {
      R"({"custom_datasets": [], "policies": []})",
      R"({"custom_datasets": [], "policies": [], "custom_datasets": []})",
      WithRules(R"([{"percentPass": 90.0, "codeCoverage": 0, "highSeverity": 1e2,
                     "mediumSeverity": -0, "lowSeverity": 5, "regressionCheck": false}])"),
      WithRules(R"([{"percentPass": 9007199254740993, "codeCoverage": 1e300}])"),
      WithRules(R"([{"stage": "s", "name": 3, "anything": {"percentPass": "free"}}])"),
      R"({"custom_datasets": [{"lifecycle_stage": "a", "TYPE_OF_TEST": "test", "label": "A"}],
          "policies": []})",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    base::Result<PolicyFileContent> got = ParsePolicyFile(content);
    // The text after << is evaluated only when the expectation fails, so a good result is not
    // asked for its error.
    EXPECT_TRUE(got) << got.error().text();
  }
}

TEST(ParsePolicyFile, KeepsFileOrderAndEveryKeyOfTheRules) {
  // The policies stand before the datasets here, although they are checked after them: the order
  // of the top-level keys plays no part. The unknown keys "other" and "unknown" must not make the
  // records fail.
  base::Result<PolicyFileContent> got = ParsePolicyFile(R"({
    "policies": [
      {"NAME": "second", "Rules": [{"stage": "x", "extra": {"b": 1, "a": null}}], "other": 1},
      {"name": "first", "description": "d <&>", "rules": [{"name": "n"}]}
    ],
    "custom_datasets": [
      {"lifecycle_stage": "z", "type_of_test": "code", "label": "Z", "unknown": true},
      {"Lifecycle_Stage": "a", "type_of_test": "test", "LABEL": "A"}
    ]})");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->CustomDatasets.size(), 2u);
  EXPECT_EQ(got->CustomDatasets[0].LifecycleStage, "z");
  EXPECT_EQ(got->CustomDatasets[0].TypeOfTest, "code");
  EXPECT_EQ(got->CustomDatasets[0].Label, "Z");
  // Found under "Lifecycle_Stage", and the label under "LABEL", which would be missing datasets'
  // keys if letter case counted.
  EXPECT_EQ(got->CustomDatasets[1].LifecycleStage, "a");
  EXPECT_EQ(got->CustomDatasets[1].Label, "A");
  ASSERT_EQ(got->Policies.size(), 2u);
  EXPECT_EQ(got->Policies[0].Name, "second");
  // An absent description is no defect and is left empty.
  EXPECT_EQ(got->Policies[0].Description, "");
  // Compared as written text, because that shows every key that was kept, the nested ones and the
  // null included. The writer sorts keys at each depth, so "extra" comes before "stage" and "a"
  // before "b", unlike in the input.
  EXPECT_EQ(base::json::Write(got->Policies[0].Rules),
            R"([{"extra":{"a":null,"b":1},"stage":"x"}])");
  EXPECT_EQ(got->Policies[1].Name, "first");
  EXPECT_EQ(got->Policies[1].Description, "d <&>");
}

TEST(DecodeCustomDataset, LeavesAWrongTypedFieldEmptyAndTakesTheOthers) {
  // The label of the wrong kind stands before "type_of_test", so the test also shows that decoding
  // goes on after a value it cannot use.
  base::Result<base::json::Value> element =
      base::json::Parse(R"({"lifecycle_stage": "a", "label": 5, "type_of_test": "code"})");
  ASSERT_TRUE(element);
  CustomDataset dataset = DecodeCustomDataset(*element);
  EXPECT_EQ(dataset.LifecycleStage, "a");
  EXPECT_EQ(dataset.TypeOfTest, "code");
  EXPECT_EQ(dataset.Label, "");

  // An element that is no object is no error at this level; it gives an empty record.
  CustomDataset none = DecodeCustomDataset(base::json::Value("text"));
  EXPECT_EQ(none.LifecycleStage, "");
}

TEST(ValidatePolicy, ChecksNameBeforeRulesAndIgnoresTheDescription) {
  // Name and rules are both defective here, so the message shows which is examined first.
  EXPECT_EQ(validatePolicy("", "anything", base::json::Value()).text(), kNoName);
  EXPECT_EQ(validatePolicy("p", "", base::json::Value()).text(), kNoRules);
  base::Result<base::json::Value> rules = base::json::Parse(R"([{"stage": "a"}])");
  ASSERT_TRUE(rules);
  // An Error is true when it holds a defect, so false means that the policy passed.
  EXPECT_FALSE(validatePolicy("p", "", *rules));
}

TEST(ReadJSONFile, ReadsAValidFile) {
  base::Result<PolicyFileContent> got = readJSONFile((kFixtures / "valid.json").string());
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->CustomDatasets.size(), 2u);
  EXPECT_EQ(got->CustomDatasets[1].LifecycleStage, "code_scan");
  EXPECT_EQ(got->CustomDatasets[1].TypeOfTest, "code");
  ASSERT_EQ(got->Policies.size(), 2u);
  EXPECT_EQ(got->Policies[1].Name, "release/candidate 1");

  // Empty lists are valid content and must not be mistaken for missing ones.
  base::Result<PolicyFileContent> empty = readJSONFile((kFixtures / "empty-lists.json").string());
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->CustomDatasets.empty());
  EXPECT_TRUE(empty->Policies.empty());
}

TEST(ReadJSONFile, ReportsFilesThatCannotBeReadOrDecoded) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  // A folder gets past the opening and fails at the read, hence "read" and not "open" in its
  // message.
  const std::string folder = dir.path().string();
  // Four bytes over the limit: 64 MiB of x, and a bracket and a quote on either side. The message
  // for its size shows that it was refused before the JSON reader could object to an array.
  const std::string huge =
      dir.Write("huge.json", "[\"" + std::string(64 * 1024 * 1024, 'x') + "\"]").string();
  struct Case {
    std::string path;
    std::string want;
  };
  std::vector<Case> cases = {
      {missing, "open " + missing + ": no such file or directory"},
      {folder, "read " + folder + ": is a directory"},
      {huge, "read " + huge + ": larger than 64 MiB"},
      {(kFixtures / "empty.json").string(), "unexpected end of JSON input"},
      {(kFixtures / "byte-order-mark.json").string(),
       "invalid character 'ï' looking for beginning of value"},
      {(kFixtures / "bad-type-of-test.json").string(), kBadTypeOfTest},
  };
#ifndef _WIN32  // no FIFOs and no endless device on Windows
  // Opening a FIFO normally waits for a writer, and none comes here, so a reader that opened it
  // the plain way would hang the test.
  const std::string fifo = (dir.path() / "fifo.json").string();
  testing_support::MakeFifo(fifo);
  const std::string endless = (dir.path() / "zero.json").string();
  testing_support::MakeEndlessLink(endless);
  // Both must be refused for their kind and not for their size: neither has a length that could be
  // held against the limit beforehand.
  cases.push_back({fifo, "read " + fifo + ": not a regular file"});
  cases.push_back({endless, "read " + endless + ": not a regular file"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    base::Result<PolicyFileContent> got = readJSONFile(c.path);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ReadJSONFile, LeavesNoFileOpen) {
  // Copies of our own: other test processes read the shared fixtures at the same time, and on
  // Windows the probe cannot tell their handles from ours.
  TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (const char* name :
       {"valid.json", "empty.json", "byte-order-mark.json", "bad-type-of-test.json"}) {
    // The files cover a good one, an empty one, one the JSON reader refuses and one the checks
    // refuse, so each way out of readJSONFile is taken after the file was read.
    paths.push_back(dir.path() / name);
    std::filesystem::copy_file(kFixtures / name, paths.back());
  }
  // Added last, because paths[0] has to be a file that can be opened for the probe's own check.
  paths.push_back(dir.path());
  // Without an answer from the probe the counts below would prove nothing, so the test is skipped.
  if (!testing_support::TimesHeldOpen(paths[0])) GTEST_SKIP() << "open files cannot be told here";
  {
    std::ifstream held(paths[0]);  // the probe sees a file that is open
    // Shows that the probe does count an open file; otherwise the zeros below could come from a
    // probe that sees nothing. `held` closes with the block, before those counts are taken.
    EXPECT_EQ(testing_support::TimesHeldOpen(paths[0]), 1);
  }
  for (const std::filesystem::path& path : paths) {
    SCOPED_TRACE(path.string());
    (void)readJSONFile(path.string());
    // Counted after each call whatever its result, since a failed read must close its file too.
    EXPECT_EQ(testing_support::TimesHeldOpen(path), 0);
  }
}

TEST(WriteRecords, WritesDeclaredFieldsInOrderAndRuleKeysSorted) {
  EXPECT_EQ(WriteCustomDataset({"unit<test>", "test", "A & B"}),
            R"({"lifecycle_stage":"unit\u003ctest\u003e","type_of_test":"test",)"
            R"("label":"A \u0026 B"})");
  // The keys are given in another order than the one expected: sorting goes by bytes, and a
  // capital N comes before the small p and s.
  base::Result<base::json::Value> rules =
      base::json::Parse(R"([{"stage": "b", "percentPass": 100.0, "Name": "x"}])");
  ASSERT_TRUE(rules);
  // The empty description is still written, as "", and not left out.
  EXPECT_EQ(WritePolicy({"gold", "", *rules}),
            R"({"name":"gold","description":"","rules":[{"Name":"x","percentPass":100,)"
            R"("stage":"b"}]})");
}

}  // namespace
}  // namespace tfd::commands
