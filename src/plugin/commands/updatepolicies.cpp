// SPDX-License-Identifier: Apache-2.0
// The policies command: fetch the toolchain's state, list the changes, send them.
#include "plugin/commands/updatepolicies.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/os.h"
#include "base/url.h"
#include "kit/trace/trace.h"
#include "plugin/commands/commandsteps.h"
#include "plugin/commands/policyfile.h"
#include "plugin/commands/tables.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;
using kit::trace::Logger;

namespace {

// Stages of the policy file split by how they are sent: Update goes out with PUT, Create with
// POST. Each entry was moved out of the file's list, so it is in exactly one of the two vectors,
// and each vector keeps the file's order.
struct DatasetWork {
  std::vector<CustomDataset> Create;
  std::vector<CustomDataset> Update;
};

// Unlike datasets, both groups are sent with the same PUT to a URL that carries the policy's name.
// The split decides the order of the sends and the wording of the messages, not the request.
struct PolicyWork {
  std::vector<Policy> Create;
  std::vector<Policy> Update;
};

// The request base of a service. TALLYFOLD_CLUSTER_URL, when set and not empty, is used as it is
// and the context's base is not even parsed (it may be anything then).
Result<std::string> serviceBase(std::string_view context_base, std::string_view segment) {
  std::optional<std::string> cluster = base::GetEnv("TALLYFOLD_CLUSTER_URL");
  // The segment is appended only to the cluster address. A context base is returned without it, so
  // that base has to be complete already.
  if (cluster && !cluster->empty()) return *cluster + std::string(segment);
  Result<base::URL> parsed = base::ParseURL(context_base);
  if (!parsed) return parsed.error();
  return parsed->String();
}

Result<std::string> lifecycleStagesURL(const Context& context) {
  Result<std::string> base_url = serviceBase(context.KelmURL, kKelmSegment);
  if (!base_url) return base_url;
  // One URL serves the GET of the list and the POST and PUT of a single stage. No stage name
  // appears in it.
  return *base_url + "/v3/toolchainids/" + context.ToolchainID + "/lifecyclestages";
}

Result<std::string> policiesURL(const Context& context) {
  Result<std::string> base_url = serviceBase(context.GateserviceURL, kGateserviceSegment);
  if (!base_url) return base_url;
  return *base_url + "/api/v5/toolchainids/" + context.ToolchainID + "/policies";
}

Result<std::string> policyURL(const Context& context, std::string_view name) {
  Result<std::string> list_url = policiesURL(context);
  if (!list_url) return list_url;
  // The name is free text from the policy file, so it is escaped to stay a single path segment.
  // Without that, a name such as "a/b" would address a different path.
  return *list_url + "/" + EscapeServicePathSegment(name);
}

// The body as the messages show it: compact JSON with sorted keys, null when it was not an
// object.
std::string bodyText(const std::optional<json::Object>& body) { return json::Write(body); }

Error statusError(int status, const std::string& body) {
  return Error::New("response code: " + std::to_string(status) + " - body: " + body);
}

// The list under `key` of a 200 answer; nullptr when the answer does not hold one.
const json::Array* listIn(const std::optional<json::Object>& body, const std::string& key) {
  // An absent body, a missing key and a value of another type all give nullptr, while an empty
  // array gives a valid pointer. Callers can therefore tell "holds nothing yet" from a malformed
  // answer.
  if (!body) return nullptr;
  auto it = body->find(key);
  if (it == body->end() || !it->second.is_array()) return nullptr;
  // The pointer refers into the caller's body, so the HTTPResponse must outlive every use of it.
  return &it->second.as_array();
}

// Fetches the stages that processCustomDatasets compares the file with. A failed request, a status
// other than 200 and an answer without the list are each logged and returned as an error. An empty
// list is a success, and then every stage in the file counts as new.
Result<std::vector<CustomDataset>> getLifecycleStages(const Context& context) {
  Result<std::string> url = lifecycleStagesURL(context);
  if (!url) return url.error();
  Result<HTTPResponse> answer = HTTPRequest(context, "GET", *url, context.IamToken, std::nullopt);
  if (!answer) {
    Logger().Println("Get Lifecycle Stages failed: ", answer.error());
    return answer.error();
  }
  const std::string body = bodyText(answer->Body);
  if (answer->Status != 200) {
    Logger().Println("Get Lifecycle Stages: Non 200 response, body: ", body);
    return statusError(answer->Status, body);
  }
  // Looked at only after the status check, so an error answer is reported by its status and not as
  // a missing list.
  const json::Array* list = listIn(answer->Body, "lifecycle_stages");
  if (list == nullptr) {
    Logger().Println("Get Lifecycle Stages: no lifecycle_stages list, body: ", body);
    return Error::New(
        "invalid response from the lifecycle data service, no lifecycle_stages "
        "list - body: " +
        body);
  }
  std::vector<CustomDataset> stages;
  stages.reserve(list->size());
  for (const json::Value& element : *list) stages.push_back(DecodeCustomDataset(element));
  return stages;
}

Result<std::vector<Policy>> getPolicies(const Context& context) {
  Result<std::string> url = policiesURL(context);
  if (!url) return url.error();
  Result<HTTPResponse> answer = HTTPRequest(context, "GET", *url, context.IamToken, std::nullopt);
  if (!answer) {
    Logger().Println("Get Policies failed: ", answer.error());
    return answer.error();
  }
  const std::string body = bodyText(answer->Body);
  // This has to come before the general check below, which would also catch a 500. Here the body
  // goes to the log only and the returned error is a fixed sentence, whereas other statuses carry
  // the body in the error.
  if (answer->Status == 500) {
    Logger().Println("Get Policies: Failed with status 500: ", body);
    return Error::New("Internal error while getting policies from service");
  }
  if (answer->Status != 200) {
    Logger().Println("Get Policies: Non 200 response, body: ", body);
    return statusError(answer->Status, body);
  }
  const json::Array* list = listIn(answer->Body, "policies");
  if (list == nullptr) {
    Logger().Println("Get Policies: no list of policies, body: ", body);
    return Error::New("invalid response from the gate service, no list of policies - body: " +
                      body);
  }
  std::vector<Policy> policies;
  policies.reserve(list->size());
  for (const json::Value& element : *list) policies.push_back(DecodePolicy(element));
  return policies;
}

// Letter case counts: a stage that differs only in case is another stage.
const CustomDataset* findStage(const std::vector<CustomDataset>& stages, const std::string& name) {
  for (const CustomDataset& stage : stages) {
    // The result points into the caller's vector and stays valid only while that vector is
    // unchanged. If a name occurs twice, the first entry wins.
    if (stage.LifecycleStage == name) return &stage;
  }
  return nullptr;
}

// Sorts the file's stages into creates and updates and prints one line for each. A stage is
// compared with the service's list only, not with the file's other stages. The file's list is
// taken by value because its entries are moved into the result.
DatasetWork processCustomDatasets(const std::vector<CustomDataset>& service,
                                  std::vector<CustomDataset> file, kit::terminal::UI& ui) {
  DatasetWork work;
  for (CustomDataset& dataset : file) {
    const CustomDataset* existing = findStage(service, dataset.LifecycleStage);
    if (existing == nullptr) {
      // The line is printed before the move, since the dataset's strings can't be relied on once
      // it has been moved from.
      ui.Say("tfd: CREATE: %s", dataset.LifecycleStage);
      work.Create.push_back(std::move(dataset));
      continue;
    }
    if (existing->TypeOfTest != dataset.TypeOfTest) {
      // The service cannot change a stage's type: update the label and keep its type.
      ui.Warn("tfd: UPDATE: %s - Custom Dataset has different types! Type will remain: %s",
              dataset.LifecycleStage, existing->TypeOfTest);
      // The warning above needs both types, so the file's value is replaced only now. With "a" at
      // the service and "b" in the file, the update is sent with "a".
      dataset.TypeOfTest = existing->TypeOfTest;
    } else {
      ui.Say("tfd: UPDATE: %s", dataset.LifecycleStage);
    }
    work.Update.push_back(std::move(dataset));
  }
  return work;
}

// Gives every rule without a text "name" the name stage + position ("unittest2"). A rule that has
// no text "stage" either is left as it is (see processPolicies).
Error setRuleName(Policy& policy) {
  // Rules that are not an array are left untouched. Every path returns an empty Error, so a caller
  // loses nothing by dropping the result.
  if (!policy.Rules.is_array()) return Error();
  json::Array& rules = policy.Rules.as_array();
  for (size_t i = 0; i < rules.size(); ++i) {
    // A skipped element still takes up a position. With a number at position 0 and a rule of stage
    // "unittest" at position 1, the rule becomes "unittest1".
    if (!rules[i].is_object()) continue;
    json::Object& rule = rules[i].as_object();
    const json::Value* name = rules[i].Find("name");
    // Any text counts as a name, even an empty one. A "name" of another type, such as 5, does not,
    // and is overwritten below when the rule has a text "stage".
    if (name != nullptr && name->is_string()) continue;
    const json::Value* stage = rules[i].Find("stage");
    if (stage == nullptr || !stage->is_string()) continue;
    rule["name"] = json::Value(stage->as_string() + std::to_string(i));
  }
  return Error();
}

// Rules that setRuleName could not name: the user should hear of them before anything is sent.
void warnUnnamedRules(const Policy& policy, kit::terminal::UI& ui) {
  // Must run after setRuleName, otherwise it would also warn about rules that are about to get a
  // name. The position shown counts from 0, like the one in the generated names.
  if (!policy.Rules.is_array()) return;
  const json::Array& rules = policy.Rules.as_array();
  for (size_t i = 0; i < rules.size(); ++i) {
    const json::Value* name = rules[i].Find("name");
    if (name != nullptr && name->is_string()) continue;
    ui.Warn(
        "tfd: %s: the rule at position %d has neither a \"name\" nor a \"stage\" text; it "
        "is sent without a name",
        policy.Name, static_cast<int64_t>(i));
  }
}

bool hasPolicy(const std::vector<Policy>& policies, const std::string& name) {
  for (const Policy& policy : policies) {
    if (policy.Name == name) return true;
  }
  return false;
}

PolicyWork processPolicies(const std::vector<Policy>& service, std::vector<Policy> file,
                           kit::terminal::UI& ui) {
  PolicyWork work;
  for (Policy& policy : file) {
    (void)setRuleName(policy);
    // Decided once, while the policy still holds its name. The same flag picks both the printed
    // line and the group, so the two can't disagree.
    const bool update = hasPolicy(service, policy.Name);
    ui.Say(update ? "tfd: UPDATE: %s" : "tfd: CREATE: %s", policy.Name);
    warnUnnamedRules(policy, ui);
    (update ? work.Update : work.Create).push_back(std::move(policy));
  }
  return work;
}

// The run record's entry for one send; its outcome is set when the send is done.
struct Send {
  // The item keeps only the size of the body, so the text to be sent is held beside it.
  DeliveryItem item;
  std::string body;
};

// Builds the request without sending it. sendAll and recordDryRun share this step, so a dry run
// records the same method, URL and byte count as a real send. The only failure is a URL that could
// not be built.
Result<Send> datasetSend(const Context& context, const CustomDataset& dataset,
                         std::string_view method) {
  Result<std::string> url = lifecycleStagesURL(context);
  if (!url) return url.error();
  Send send;
  send.body = WriteCustomDataset(dataset);
  send.item.Kind = "dataset";
  send.item.Name = dataset.LifecycleStage;
  send.item.Method = std::string(method);
  send.item.URL = *url;
  send.item.Bytes = send.body.size();
  return send;
}

// Same role as datasetSend for policies. The method is fixed because creating and updating both
// use PUT on the policy's own URL.
Result<Send> policySend(const Context& context, const Policy& policy) {
  Result<std::string> url = policyURL(context, policy.Name);
  if (!url) return url.error();
  Send send;
  send.body = WritePolicy(policy);
  send.item.Kind = "policy";
  send.item.Name = policy.Name;
  send.item.Method = "PUT";
  send.item.URL = *url;
  send.item.Bytes = send.body.size();
  return send;
}

// Records a failed send (the item is made anew when its URL did not parse).
void recordFailure(Result<Send>& send, std::string_view kind, const std::string& name,
                   std::string message) {
  DeliveryItem item;
  if (send) {
    item = send->item;
    // Reads the count of the latest request, so the record has to be made before the next send
    // starts.
    item.Attempts = CurrentRun().LastAttempts;
  } else {
    item.Kind = std::string(kind);
    item.Name = name;
  }
  // A send that was never built is always "not-sent". It has no URL, method or size either, only
  // the kind and name passed in by the caller.
  item.Outcome = send && item.Attempts ? "failed" : "not-sent";
  item.Message = std::move(message);
  RecordItem(std::move(item));
}

void recordDelivered(Send& send, std::string message) {
  send.item.Attempts = CurrentRun().LastAttempts;
  send.item.Outcome = "delivered";
  send.item.Message = std::move(message);
  RecordItem(std::move(send.item));
}

// Takes the whole Result so that a URL failure and a request failure reach sendAll by the same
// path. An empty Error means delivered, and success therefore implies that the send holds a value.
Error sendCustomDataset(const Context& context, Result<Send>& send, std::string_view method) {
  if (!send) return send.error();
  const std::string& url = *send->item.URL;
  const std::string& body = send->body;
  // Cleared before the request so that the count read afterwards by recordFailure or
  // recordDelivered can't be left over from an earlier send.
  CurrentRun().LastAttempts = 0;
  Result<HTTPResponse> answer =
      HTTPRequest(context, method, url, context.IamToken, std::string_view(body));
  // Stored before the status is judged, so the record of a refused send shows it too. An answer of
  // 503, for example, is recorded with Status 503 and then returned as an error.
  if (answer) send->item.Status = answer->Status;
  if (!answer) {
    Logger().Println(std::string(method) + " Lifecycle Stages failed: ", answer.error());
    return answer.error();
  }
  // Only 200 counts: the lifecycle data service confirms a stored dataset with it.
  if (answer->Status == 200) return Error();
  const std::string answer_body = bodyText(answer->Body);
  Logger().Printf("%s Lifecycle Stages: Non 200 response, body: %s", method, answer_body);
  return statusError(answer->Status, answer_body);
}

Error sendPolicy(const Context& context, Result<Send>& send) {
  if (!send) return send.error();
  const std::string& url = *send->item.URL;
  const std::string& body = send->body;
  CurrentRun().LastAttempts = 0;
  Result<HTTPResponse> answer =
      HTTPRequest(context, "PUT", url, context.IamToken, std::string_view(body));
  if (answer) send->item.Status = answer->Status;
  if (!answer) {
    Logger().Println("PUT Policy failed: ", answer.error());
    return answer.error();
  }
  // Policies accept 201 as well as 200. sendCustomDataset is stricter, so the two checks are not
  // interchangeable.
  if (answer->Status == 200 || answer->Status == 201) return Error();
  const std::string answer_body = bodyText(answer->Body);
  Logger().Println("PUT Policy: Non 200 / 201 response, body: ", answer_body);
  return statusError(answer->Status, answer_body);
}

// Sends the four groups in their fixed order and returns how many sends failed.
int64_t sendAll(const Context& context, const DatasetWork& datasets, const PolicyWork& policies,
                kit::terminal::UI& ui) {
  // One failure does not stop the rest: every entry is tried and the failures are added up over
  // all four groups. With one of two dataset updates and one policy create failing, the result is
  // 2.
  int64_t failed = 0;
  auto dataset_group = [&](const std::vector<CustomDataset>& group, std::string_view method,
                           std::string_view failure, std::string_view success) {
    for (const CustomDataset& dataset : group) {
      Result<Send> send = datasetSend(context, dataset, method);
      if (Error err = sendCustomDataset(context, send, method)) {
        ui.Failed(failure, dataset.LifecycleStage, err.text());
        // The record gets its text from the same format and arguments as the terminal message, so
        // the two read alike. The original entry's name is passed along because a send without a
        // URL has no item to take it from.
        recordFailure(send, "dataset", dataset.LifecycleStage,
                      ShownText(failure, dataset.LifecycleStage, err.text()));
        ++failed;
      } else {
        ui.Say(success, dataset.LifecycleStage);
        // Dereferencing is allowed here because sendCustomDataset returns an error for a send
        // without a value, which leads to the other branch.
        recordDelivered(*send, ShownText(success, dataset.LifecycleStage));
      }
    }
  };
  auto policy_group = [&](const std::vector<Policy>& group, std::string_view failure,
                          std::string_view success) {
    for (const Policy& policy : group) {
      Result<Send> send = policySend(context, policy);
      if (Error err = sendPolicy(context, send)) {
        ui.Failed(failure, policy.Name, err.text());
        recordFailure(send, "policy", policy.Name, ShownText(failure, policy.Name, err.text()));
        ++failed;
      } else {
        ui.Say(success, policy.Name);
        recordDelivered(*send, ShownText(success, policy.Name));
      }
    }
  };
  dataset_group(datasets.Update, "PUT", "tfd: Failed to update Custom Dataset (%s) with error: %s",
                "tfd: Updating Custom Dataset successful: %s");
  dataset_group(datasets.Create, "POST", "tfd: Failed to create Custom Dataset (%s) with error: %s",
                "tfd: Creating Custom Dataset successful: %s");
  policy_group(policies.Update, "tfd: Failed to update Policy (%s) with error: %s",
               "tfd: Updating Policy successful: %s");
  policy_group(policies.Create, "tfd: Failed to create Policy (%s) with error: %s",
               "tfd: Creating Policy successful: %s");
  return failed;
}

// A dry run's record: every send that would have been made.
void recordDryRun(const Context& context, const DatasetWork& datasets, const PolicyWork& policies) {
  auto add = [](Result<Send> send) {
    // An entry whose URL could not be built is left out of the record.
    if (!send) return;
    send->item.Outcome = "dry-run";
    send->item.Message = "not sent: dry run";
    RecordItem(std::move(send->item));
  };
  // The groups follow the same order as in sendAll, so a dry run's record lists the items in the
  // order of a real run.
  for (const CustomDataset& dataset : datasets.Update) add(datasetSend(context, dataset, "PUT"));
  for (const CustomDataset& dataset : datasets.Create) add(datasetSend(context, dataset, "POST"));
  for (const Policy& policy : policies.Update) add(policySend(context, policy));
  for (const Policy& policy : policies.Create) add(policySend(context, policy));
}

}  // namespace

Error UpdatePolicies::Run(const base::cli::Context& flags, tfd::Context& context) {
  return RunInTerminal(*this, flags, context);
}

// Runs the steps in a fixed order: start, read the file, fetch both lists, list the changes, then
// send or record. An error in any step up to the fetches ends the run with that error before
// anything is sent. Once the listings begin, the result is an empty Error, even if sends fail.
Error UpdatePolicies::Run(const base::cli::Context& flags, tfd::Context& context,
                          kit::terminal::UI& ui) {
  // The trace, and the policy file must be named.
  if (Error err = StartRun(kPoliciesUpdate, flags, context, ui)) return err;

  // The whole file is read and checked before anything is asked of the services.
  Result<PolicyFileContent> file = readJSONFile(flags.String("file"));
  if (!file) {
    ui.Failed("tfd: Error reading the JSON File: %s", file.error().text());
    return file.error();
  }

  // What the toolchain holds now.
  Result<std::vector<CustomDataset>> stages = getLifecycleStages(context);
  if (!stages) {
    ui.Failed("tfd: Error getting the lifecycle stages: %s", stages.error().text());
    return stages.error();
  }
  // Both lists are fetched before the first send, so a failure here leaves the datasets unsent as
  // well.
  Result<std::vector<Policy>> policies = getPolicies(context);
  if (!policies) {
    ui.Failed("tfd: Error getting policies %s", policies.error().text());
    return policies.error();
  }

  // The listings.
  ui.Say("\ntfd: List of Custom Dataset modifications:");
  // The file's lists are moved out here and for the policies below, so file must not be read for
  // them afterwards.
  DatasetWork dataset_work = processCustomDatasets(*stages, std::move(file->CustomDatasets), ui);
  ui.Say("\ntfd: List of Policy modifications:");
  PolicyWork policy_work = processPolicies(*policies, std::move(file->Policies), ui);

  // The sends, unless this is a dry run.
  int64_t failed = 0;
  // Either setting is enough: leaving out the flag does not switch off a dry run set in the
  // pipeline. The two GET requests above are made in a dry run too, since the listings depend on
  // them.
  if (flags.Bool("dryrun") || Pipeline().DryRun) {
    recordDryRun(context, dataset_work, policy_work);
  } else {
    ui.Say("\ntfd: Sending data to service:");
    failed = sendAll(context, dataset_work, policy_work, ui);
  }

  // Failed sends are reported, not turned into an exit status.
  if (failed == 0) {
    // A dry run also ends here, because failed stays 0 when nothing is sent.
    ui.Ok();
  } else {
    ui.Say("tfd: Number of failed operations: %d", failed);
  }
  return Error();
}

}  // namespace tfd::commands
