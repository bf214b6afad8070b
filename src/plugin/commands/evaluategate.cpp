// SPDX-License-Identifier: Apache-2.0
// The gate command: the decision URL, the one POST, and the decision block or
// the refusal.
#include "plugin/commands/evaluategate.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/url.h"
#include "plugin/commands/actions.h"
#include "plugin/commands/commandsteps.h"
#include "plugin/commands/tables.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;

namespace {

constexpr std::string_view kStars =
    "******************************************"
    "************************************";
static_assert(kStars.size() == 78);

// The query of the decision URL: none without a rule type, else the gate base
// URL's own parameters with lifecycle_stage_names set, re-encoded in key order.
std::string decisionQuery(const base::URL& gateservice, const std::string& rule_type) {
  if (rule_type.empty()) return "";
  base::QueryValues values = base::ParseQuery(gateservice.RawQuery);
  base::SetQueryValue(values, "lifecycle_stage_names", rule_type);
  return "?" + base::EncodeQuery(values);
}

Result<std::string> decisionURL(const Context& context, const base::URL& gateservice,
                                const base::cli::Context& flags) {
  Result<std::string> base_url = ServiceBaseURL(context.GateserviceURL, kGateserviceSegment);
  if (!base_url) return base_url;
  return *base_url + "/api/v5/toolchainids/" + context.ToolchainID + "/buildartifacts/" +
         EscapeServicePathSegment(context.LogicalAppName) + "/builds/" +
         EscapeServicePathSegment(context.BuildNumber) + "/policies/" +
         EscapeServicePathSegment(flags.String("policy")) + "/decisions" +
         decisionQuery(gateservice, flags.String("ruletype"));
}

// What a 200 answer decided. An answer without a boolean contents.proceed and a
// text decision_id decides nothing.
struct Decision {
  bool Proceed = false;
  std::string ID;
};

std::optional<Decision> readDecision(const std::optional<json::Object>& body) {
  if (!body) return std::nullopt;
  auto contents = body->find("contents");
  auto id = body->find("decision_id");
  if (contents == body->end() || id == body->end() || !id->second.is_string()) {
    return std::nullopt;
  }
  const json::Value* proceed = contents->second.Find("proceed");
  if (proceed == nullptr || !proceed->is_bool()) return std::nullopt;
  return Decision{proceed->as_bool(), id->second.as_string()};
}

// The refusal: the answer's "error" member (null when it has none), and under
// forcedecision an exit status of 1 without the help.
Error refuse(const Result<HTTPResponse>& answer, bool force, DeliveryItem item,
             kit::terminal::UI& ui) {
  const std::optional<json::Object>& body = answer->Body;
  json::Value error;
  if (body) {
    if (auto it = body->find("error"); it != body->end()) error = it->second;
  }
  ui.Failed("tfd: Failed to evaluate gate, %s", error);
  RecordExchange(std::move(item), answer, false,
                 ShownText("tfd: Failed to evaluate gate, %s", error));
  if (force) return Error::New(std::string(kNoHelpError));
  return {};
}

// The report link always uses https and the console's host name, whatever its
// scheme, port and path.
Result<std::string> reportLink(const base::URL& console, const Decision& decision,
                               const Context& context) {
  Result<base::URL> link = base::ParseURL("https://" + console.Hostname());
  if (!link) return link.error();
  link->Path = "/devops/tallyfold/decisionreport";
  link->RawPath.clear();
  link->RawQuery =
      base::EncodeQuery({{"reportId", decision.ID}, {"toolchainId", context.ToolchainID}});
  link->ForceQuery = false;
  link->Fragment.clear();
  link->RawFragment.clear();
  return link->String();
}

}  // namespace

Error EvaluateGate::Run(const base::cli::Context& flags, tfd::Context& context) {
  return RunInTerminal(*this, flags, context);
}

Error EvaluateGate::Run(const base::cli::Context& flags, tfd::Context& context,
                        kit::terminal::UI& ui) {
  // The trace, and the required flags.
  if (Error err = StartRun(kGateEvaluate, flags, context, ui)) return err;
  const bool force = flags.Bool("forcedecision");

  // The build's identity travels in the URL.
  context.LogicalAppName = flags.String("logicalappname");
  context.BuildNumber = flags.String("buildnumber");

  // The gate base must parse, even when the cluster URL replaces it.
  Result<base::URL> gateservice = base::ParseURL(context.GateserviceURL);
  Result<std::string> url = gateservice ? decisionURL(context, *gateservice, flags)
                                        : Result<std::string>(gateservice.error());
  DeliveryItem item;
  item.Kind = "gate";
  item.Name = flags.String("policy");
  if (!url) {
    FailItem(std::move(item), "not-sent", ui, "tfd: Internal error invalid Gateservice URL");
    return {};
  }
  item.Method = "POST";
  item.URL = *url;
  if (DryRunInsteadOfSending(item, 0, ui)) return {};

  // One POST without a body. No answer is never a failing status, forced or not.
  Result<HTTPResponse> response =
      HTTPRequest(context, "POST", *url, context.IamToken, std::nullopt);
  if (!response) {
    ui.Failed("tfd: Failed to evaluate gate decision %s", response.error().text());
    RecordExchange(std::move(item), response, false,
                   ShownText("tfd: Failed to evaluate gate decision %s", response.error().text()));
    return {};
  }

  // Anything but a 200 answer with a usable decision is a refusal.
  std::optional<Decision> decision;
  if (response->Status == 200) decision = readDecision(response->Body);
  if (!decision) return refuse(response, force, std::move(item), ui);
  // A decision either way is an answer: the gate was evaluated.
  RecordExchange(
      std::move(item), response, true,
      std::string("Gate decision to proceed is:  ") + (decision->Proceed ? "true" : "false"));
  CurrentRun().Gate = GateOutcome{decision->Proceed, decision->ID, std::nullopt};

  // The link to the decision's report in the console.
  Result<base::URL> console = base::ParseURL(context.ControlCenterURL);
  if (!console) {
    ui.Failed("tfd: Internal error invalid ControlCenter URL");
    return {};
  }
  Result<std::string> link = reportLink(*console, *decision, context);
  if (!link) {
    ui.Failed("tfd: Internal error failed to parse ControlCenter URL");
    return {};
  }

  CurrentRun().Gate->ReportURL = *link;

  // The decision block, then the verdict.
  ui.Say(kStars);
  ui.Say("Check Gate report here -  %s", *link);
  ui.Say("Gate decision to proceed is:  %s", decision->Proceed ? "true" : "false");
  ui.Say(kStars);
  if (force && !decision->Proceed) {
    ui.Failed("tfd: Failed");
    return Error::New(std::string(kExitError));
  }
  ui.Ok();
  return {};
}

}  // namespace tfd::commands
