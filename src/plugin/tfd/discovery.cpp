// SPDX-License-Identifier: Apache-2.0
// Endpoint discovery: the toolchain id, the broker's answer and the service URLs kept from it.
#include "plugin/tfd/discovery.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/os.h"
#include "base/url.h"
#include "build_settings.h"
#include "kit/trace/trace.h"
#include "plugin/tfd/exchange.h"

namespace tfd {
namespace {

namespace json = base::json;
namespace trace = kit::trace;

std::string brokerBase(const Context& context) {
  // A private installation, the emulator or a test points every environment elsewhere.
  std::string override_base = base::GetEnv("TFD_BROKER_URL").value_or("");
  if (!override_base.empty()) return override_base;
  if (context.GetEnv() == "dev") return settings::kBrokerURLDev;
  if (context.GetEnv() == "staging") return settings::kBrokerURLStaging;
  return settings::kBrokerURLProd;
}

// Copies the six service URLs only when all of them are texts, so a bad answer changes nothing.
bool storeServiceURLs(const std::optional<json::Object>& body, Context& context) {
  if (!body) return false;
  auto urls = body->find("service_urls");
  if (urls == body->end() || !urls->second.is_object()) return false;
  const std::array<std::pair<const char*, std::string*>, 6> fields = {{
      {"kelm", &context.KelmURL},
      {"gateservice", &context.GateserviceURL},
      {"vornbroker", &context.VornbrokerURL},
      {"cfapi", &context.CfAPIURL},
      {"controlcenter", &context.ControlCenterURL},
      {"envid", &context.EnvID},
  }};
  for (const auto& [key, field] : fields) {
    const json::Value* value = urls->second.Find(key);
    if (value == nullptr || !value->is_string()) return false;
  }
  for (const auto& [key, field] : fields) *field = urls->second.Find(key)->as_string();
  return true;
}

// A service URL from a broker reached over https that would carry the access token in clear:
// plain http to a host other than this machine. The first one found, or "".
std::string insecureServiceURL(std::string_view broker_url, const Context& context) {
  base::Result<base::URL> broker = base::ParseURL(broker_url);
  if (!broker || broker->Scheme != "https") return "";
  for (const std::string* service : {&context.KelmURL, &context.GateserviceURL}) {
    base::Result<base::URL> parsed = base::ParseURL(*service);
    if (parsed && parsed->Scheme == "http" && !base::IsLoopbackHost(parsed->Hostname())) {
      return *service;
    }
  }
  return "";
}

}  // namespace

base::Error AuthorizeUser(const FlagLookup& flags, Context& context) {
  std::string toolchain = flags("toolchainid");
  if (!toolchain.empty()) context.ToolchainID = toolchain;
  if (context.ToolchainID.empty()) return base::Error::New("toolchain ID value not provided");
  if (base::Error err = GetTallyfoldServerDetails(context)) {
    return base::Error::New("Failed " + err.text());
  }
  return {};
}

base::Error AuthorizeUser(const base::cli::Context& flags, Context& context) {
  return AuthorizeUser([&flags](std::string_view name) { return flags.String(name); }, context);
}

base::Error GetTallyfoldServerDetails(Context& context) {
  trace::SetLogger(trace::NewLogger(context.ContextTrace));
  trace::Logger().Println("GetTallyfoldServerDetails called");

  std::string url = brokerBase(context) + "/globalauth/toolchainids/" + context.ToolchainID;
  base::Result<HTTPResponse> answer =
      HTTPRequest(context, "GET", url, context.IamToken, std::nullopt);
  // HTTPRequest has put a fresh printer in place; the lines below go to it.
  trace::Printer& log = trace::Logger();
  if (!answer) {
    log.Println("GetTallyfoldServerDetails: ", answer.error());
    return answer.error();
  }
  const std::optional<json::Object>& body = answer->Body;
  switch (answer->Status) {
    case 403:
      log.Println("GetTallyfoldServerDetails: Failed with status 403: ", body);
      return base::Error::New("You do not have access to the toolchain");
    case 401:
      log.Println("GetTallyfoldServerDetails: Failed with 401: ", body);
      return base::Error::New("Authentication failed, try nimbra login");
    case 200:
      if (!storeServiceURLs(body, context)) {
        log.Println("GetTallyfoldServerDetails: Incomplete service_urls, body: ", body);
        return base::Error::New(std::string(kIncompleteBrokerAnswer));
      }
      if (std::string insecure = insecureServiceURL(url, context); !insecure.empty()) {
        std::string shown = base::MaskUserinfo(insecure);
        log.Println("GetTallyfoldServerDetails: plain http service URL refused: ", shown);
        return base::Error::New("refusing to send the access token over plain http to \"" + shown +
                                "\", a service URL from the toolchain broker");
      }
      return {};
    default:
      log.Println("GetTallyfoldServerDetails: Non 200 response, body: ", body);
      return base::Error::New("response code: " + std::to_string(answer->Status) +
                              "body: " + base::fmt::Notation(body));
  }
}

}  // namespace tfd
