// SPDX-License-Identifier: Apache-2.0
// The policy file: reading, checking, and writing its records for the services.
#include "plugin/commands/policyfile.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/os.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;

namespace {

// Turns the text of a policy file into checked datasets and policies, and writes single records as
// compact JSON. readJSONFile reads the file within a size limit and passes the text to
// ParsePolicyFile, which takes the top-level members and runs readDatasets and then readPolicies
// on them. Both decode an element leniently and judge it at once, so the first bad element of a
// list ends the work with its message. No partial content is returned: both lists must pass before
// either is handed over.
constexpr std::string_view kMissingDatasets =
    "Unsupported JSON Format - missing custom_datasets array";
constexpr std::string_view kIncompleteDataset =
    "Invalid JSON Format - invalid custom dataset, need values for \"lifecycle_stage\", "
    "\"type_of_test\" and \"label\"";
constexpr std::string_view kUnsupportedTypeOfTest =
    "Invalid JSON Format - unsupported type_of_test value in custom dataset, valid values are "
    "\"test\" and \"code\"";
constexpr std::string_view kMissingPolicies = "Unsupported JSON Format - missing policies array";
constexpr std::string_view kNameMissing = "Invalid JSON Format - policy name missing";
constexpr std::string_view kRulesMissing = "Invalid JSON Format - policy rules not specified";
constexpr std::string_view kUnreadablePolicies =
    "Invalid JSON Format - Failed while reading the policies";
constexpr std::string_view kNoRule =
    "Invalid JSON Format - minimum one rule should be defined for a policy";
constexpr std::string_view kRegressionCheckType =
    "Invalid JSON Format - regressionCheck must be of type boolean";

// The keys whose values checkRule wants whole and not negative. They are optional: a rule without
// them passes.
constexpr std::string_view kWholeNumberKeys[] = {"percentPass", "codeCoverage", "highSeverity",
                                                 "mediumSeverity", "lowSeverity"};

bool isWholeNumberKey(std::string_view key) {
  for (std::string_view k : kWholeNumberKeys) {
    if (k == key) return true;
  }
  return false;
}

// Whole means that rounding leaves the value as it is; zero passes. Tested without the maths
// library, which the release then need not load: every double from 2^53 up is whole, and below
// that the conversion to an integer drops exactly the fraction.
bool isWholeAndNotNegative(const json::Value& value) {
  if (!value.is_number()) return false;
  const double n = value.as_number();
  // NaN is not below 0 and infinity is above 2^53, so without the finite test both would get
  // through or reach the cast. -0 passes, because -0.0 < 0 is false.
  if (!std::isfinite(n) || n < 0) return false;
  // 90.5 becomes 90 and then 90.0, which differs, so it is refused. The comparison with 2^53 must
  // stay first: it keeps values such as 1e300, which do not fit an int64_t, away from a conversion
  // that would be undefined.
  return n >= 0x1p53 || static_cast<double>(static_cast<int64_t>(n)) == n;
}

// Looks only at the rule's own keys: an unknown key passes whatever it holds, even an object with
// a "percentPass" of its own inside.
Error checkRule(const json::Value& rule) {
  if (!rule.is_object()) return Error::New(std::string(kUnreadablePolicies));
  for (const auto& [key, value] : rule.as_object()) {
    if (isWholeNumberKey(key) && !isWholeAndNotNegative(value)) {
      return Error::New("Invalid JSON Format - value of " + key + " must be a positive integer");
    }
    if (key == "regressionCheck" && !value.is_bool()) {
      return Error::New(std::string(kRegressionCheckType));
    }
  }
  return Error();
}

// The value of an exactly named top-level key; the last one wins, as in a decoded object.
const json::Value* topLevel(const json::Members& members, std::string_view key) {
  // Points into `members`, so it is good only as long as they are. Null means that the key is
  // absent; a key with a JSON null gives a pointer to that null.
  const json::Value* found = nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) found = &value;
  }
  return found;
}

Result<std::vector<CustomDataset>> readDatasets(const json::Members& members) {
  const json::Value* list = topLevel(members, "custom_datasets");
  if (list == nullptr || !list->is_array()) return Error::New(std::string(kMissingDatasets));
  std::vector<CustomDataset> datasets;
  datasets.reserve(list->as_array().size());
  for (const json::Value& element : list->as_array()) {
    CustomDataset dataset = DecodeCustomDataset(element);
    // An empty field covers several defects at once: a key that is absent, a value of the wrong
    // kind, an empty string, or an element that is no object. This comes before the check of the
    // type, so that a missing type is reported as incomplete and not as unsupported.
    if (dataset.LifecycleStage.empty() || dataset.TypeOfTest.empty() || dataset.Label.empty()) {
      return Error::New(std::string(kIncompleteDataset));
    }
    if (dataset.TypeOfTest != "test" && dataset.TypeOfTest != "code") {
      return Error::New(std::string(kUnsupportedTypeOfTest));
    }
    datasets.push_back(std::move(dataset));
  }
  return datasets;
}

Result<std::vector<Policy>> readPolicies(const json::Members& members) {
  const json::Value* list = topLevel(members, "policies");
  if (list == nullptr || !list->is_array()) return Error::New(std::string(kMissingPolicies));
  std::vector<Policy> policies;
  policies.reserve(list->as_array().size());
  for (const json::Value& element : list->as_array()) {
    Policy policy = DecodePolicy(element);
    // An element that is no object was decoded to an empty policy, so it is refused here for its
    // missing name.
    if (Error err = validatePolicy(policy.Name, policy.Description, policy.Rules)) return err;
    policies.push_back(std::move(policy));
  }
  return policies;
}

}  // namespace

CustomDataset DecodeCustomDataset(const json::Value& element) {
  CustomDataset dataset;
  if (!element.is_object()) return dataset;
  json::RecordDecoder decoder("CustomDataset");
  decoder.Text("lifecycle_stage", &dataset.LifecycleStage)
      .Text("type_of_test", &dataset.TypeOfTest)
      .Text("label", &dataset.Label);
  // A wrong-typed value only leaves its field empty; the file's checks judge the record.
  (void)decoder.DecodeObject(element.as_object());
  return dataset;
}

Policy DecodePolicy(const json::Value& element) {
  Policy policy;
  if (!element.is_object()) return policy;
  json::RecordDecoder decoder("Policy");
  // The rules are taken whatever their kind, unlike the two texts, so that validatePolicy can tell
  // absent rules from rules that are not a list.
  decoder.Text("name", &policy.Name)
      .Text("description", &policy.Description)
      .Any("rules", &policy.Rules);
  (void)decoder.DecodeObject(element.as_object());
  return policy;
}

Result<PolicyFileContent> ParsePolicyFile(std::string_view content) {
  Result<std::optional<json::Members>> parsed = json::ParseMembers(content);
  if (!parsed) return parsed.error();
  // A top-level null holds no lists at all.
  const json::Members none;
  // Refers into `parsed` or to `none`, which both live until the return. With `none` the search
  // for "custom_datasets" finds nothing, so a file holding just null gets the message for missing
  // datasets.
  const json::Members& members = parsed->has_value() ? **parsed : none;

  PolicyFileContent file;
  Result<std::vector<CustomDataset>> datasets = readDatasets(members);
  if (!datasets) return datasets.error();
  Result<std::vector<Policy>> policies = readPolicies(members);
  if (!policies) return policies.error();
  file.CustomDatasets = std::move(*datasets);
  file.Policies = std::move(*policies);
  return file;
}

// A policy file is read whole; one this large is not one.
constexpr uint64_t kMaxPolicyFileBytes = 64 * base::kMiB;

Result<PolicyFileContent> readJSONFile(const std::string& path) {
  Result<std::string> content = base::ReadRegularFile(path, kMaxPolicyFileBytes);
  if (!content) return content.error();
  return ParsePolicyFile(*content);
}

Error validatePolicy(std::string_view name, std::string_view description,
                     const json::Value& rules) {
  (void)description;
  if (name.empty()) return Error::New(std::string(kNameMissing));
  // Must come before the test for a list: null is no list either, and would otherwise get the
  // message for unreadable policies.
  if (rules.is_null()) return Error::New(std::string(kRulesMissing));
  if (!rules.is_array()) return Error::New(std::string(kUnreadablePolicies));
  if (rules.as_array().empty()) return Error::New(std::string(kNoRule));
  // A rule without any keys passes, so [{}] is enough where [] is not.
  for (const json::Value& rule : rules.as_array()) {
    if (Error err = checkRule(rule)) return err;
  }
  return Error();
}

std::string WriteCustomDataset(const CustomDataset& dataset) {
  json::ObjectWriter writer;
  writer.Field("lifecycle_stage", std::string_view(dataset.LifecycleStage))
      .Field("type_of_test", std::string_view(dataset.TypeOfTest))
      .Field("label", std::string_view(dataset.Label));
  return writer.Finish();
}

// Numbers in the rules keep their value but not their spelling: 100.0 is written as 100.
std::string WritePolicy(const Policy& policy) {
  json::ObjectWriter writer;
  writer.Field("name", std::string_view(policy.Name))
      .Field("description", std::string_view(policy.Description))
      .Field("rules", policy.Rules);
  return writer.Finish();
}

}  // namespace tfd::commands
