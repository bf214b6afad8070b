// SPDX-License-Identifier: Apache-2.0
// The policy file: its custom datasets and policies, how they are read and checked, and how one
// of each is written for the services.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tfd::commands {

/// A lifecycle stage of a toolchain with the kind of results it holds.
struct CustomDataset {
  std::string LifecycleStage;  // "lifecycle_stage"
  std::string TypeOfTest;      // "type_of_test": "test" or "code" in a valid file
  std::string Label;           // "label"
};

/// A gate policy. `Rules` is kept exactly as decoded (every key of every rule), because the
/// whole value goes to the gate service; null when the key was absent.
struct Policy {
  std::string Name;         // "name"
  std::string Description;  // "description"
  base::json::Value Rules;  // "rules"
};

/// What a valid policy file holds, in file order.
struct PolicyFileContent {
  std::vector<CustomDataset> CustomDatasets;
  std::vector<Policy> Policies;
};

/// Reads the record from a decoded element. Keys match without regard to letter case (an exact
/// match wins); a value of the wrong kind leaves its field empty; other keys are dropped; an
/// element that is not an object gives an empty record.
CustomDataset DecodeCustomDataset(const base::json::Value& element);
Policy DecodePolicy(const base::json::Value& element);

/// Checks the content of a policy file and returns its two lists, or the first defect met:
/// the JSON reader's error for a text that is not one JSON object, then
///   "Unsupported JSON Format - missing custom_datasets array",
///   "Invalid JSON Format - invalid custom dataset, need values for \"lifecycle_stage\",
///    \"type_of_test\" and \"label\"" (on one line),
///   "Invalid JSON Format - unsupported type_of_test value in custom dataset, valid values are
///    \"test\" and \"code\"" (on one line),
///   "Unsupported JSON Format - missing policies array",
/// and validatePolicy's errors, datasets wholly before policies. The top-level keys
/// "custom_datasets" and "policies" are matched exactly.
base::Result<PolicyFileContent> ParsePolicyFile(std::string_view content);

/// Opens and reads the file at `path` (absolute or relative to the working directory) and checks
/// it with ParsePolicyFile. A file that cannot be opened or read fails with
/// "open <path>: <reason>" or "read <path>: <reason>". The file is never written, and it is
/// closed whatever the outcome.
base::Result<PolicyFileContent> readJSONFile(const std::string& path);

/// Checks one policy (the description is not examined), in this order:
///   "Invalid JSON Format - policy name missing" (empty name),
///   "Invalid JSON Format - policy rules not specified" (rules absent or null),
///   "Invalid JSON Format - Failed while reading the policies" (rules not a list),
///   "Invalid JSON Format - minimum one rule should be defined for a policy" (empty list),
/// then for each rule: "Invalid JSON Format - Failed while reading the policies" when it is not
/// an object; "Invalid JSON Format - value of <key> must be a positive integer" when one of
/// percentPass, codeCoverage, highSeverity, mediumSeverity, lowSeverity is not a whole number
/// of at least 0; "Invalid JSON Format - regressionCheck must be of type boolean". The keys of
/// one rule are checked in ascending byte order, so the first of them in that order is named.
base::Error validatePolicy(std::string_view name, std::string_view description,
                           const base::json::Value& rules);

/// {"lifecycle_stage":...,"type_of_test":...,"label":...}: compact, fields in this order.
std::string WriteCustomDataset(const CustomDataset& dataset);
/// {"name":...,"description":...,"rules":...}: compact, fields in this order, the rules with
/// their keys in ascending byte order.
std::string WritePolicy(const Policy& policy);

}  // namespace tfd::commands
