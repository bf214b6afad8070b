// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes as a policy file. Reading must never crash; a file that passes
// yields records that are written as valid JSON and read back to the same records.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "plugin/commands/policyfile.h"

namespace {

using namespace tfd::commands;

void check(bool ok) {
  if (!ok) std::abort();
}

// Written records must read back as valid JSON. Text that is not UTF-8 is written as U+FFFD,
// so the first writing may differ from the input; from then on writing and reading are stable.
template <class Record, class Write, class Decode>
void checkRoundTrip(const Record& record, Write write, Decode decode) {
  const std::string first = write(record);
  base::Result<base::json::Value> read1 = base::json::Parse(first);
  check(read1.has_value());
  const std::string second = write(decode(*read1));
  base::Result<base::json::Value> read2 = base::json::Parse(second);
  check(read2.has_value());
  check(write(decode(*read2)) == second);
}

void checkDataset(const CustomDataset& dataset) {
  check(!dataset.LifecycleStage.empty() && !dataset.Label.empty());
  check(dataset.TypeOfTest == "test" || dataset.TypeOfTest == "code");
  checkRoundTrip(dataset, WriteCustomDataset, DecodeCustomDataset);
}

void checkPolicy(const Policy& policy) {
  check(!validatePolicy(policy.Name, policy.Description, policy.Rules));
  checkRoundTrip(policy, WritePolicy, DecodePolicy);
  base::Result<base::json::Value> read = base::json::Parse(WritePolicy(policy));
  check(read.has_value());
  const Policy back = DecodePolicy(*read);
  check(!validatePolicy(back.Name, back.Description, back.Rules));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  base::Result<PolicyFileContent> file = ParsePolicyFile(bytes);
  if (!file) {
    check(!file.error().text().empty());
    return 0;
  }
  for (const CustomDataset& dataset : file->CustomDatasets) checkDataset(dataset);
  for (const Policy& policy : file->Policies) checkPolicy(policy);
  return 0;
}
