// Endpoint discovery, the authenticated HTTP exchange with its trace dumps, the job link and
// the service base rule.
#include "plugin/tfd/utils.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/url.h"
#include "build_settings.h"
#include "kit/terminal/output.h"
#include "kit/trace/trace.h"
#include "plugin/tfd/pipeline.h"
#include "plugin/tfd/retry.h"

namespace tfd {
namespace {

namespace json = base::json;
namespace trace = kit::trace;

std::string getEnv(const char* name) { return base::GetEnv(name).value_or(""); }

// ---- trace dumps ---------------------------------------------------------------------------

constexpr size_t kTraceChunk = 64 * 1024;

// Reads a streamed body through `sink` piece by piece; stops quietly when the source fails
// (the send that follows reports that failure).
template <class Sink>
void readProducer(const kit::net::BodyProducer& body, Sink sink) {
  if (!body.Open) return;
  kit::net::BodyChunkReader reader = body.Open();
  std::vector<char> buffer(kTraceChunk);
  uint64_t left = body.Size;
  while (left > 0) {
    size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
    base::Result<size_t> got = reader(buffer.data(), want);
    if (!got || *got == 0 || *got > want) return;
    sink(std::string_view(buffer.data(), *got));
    left -= *got;
  }
}

// The "Body: " line of a streamed body, byte for byte what Println("Body: ", bytes) writes, but
// without ever holding the body whole when the printer writes to a stream.
void traceStreamedBody(trace::Printer& log, const kit::net::BodyProducer& body) {
  if (dynamic_cast<trace::NullLogger*>(&log) != nullptr) return;
  auto* stream_logger = dynamic_cast<trace::loggerImpl*>(&log);
  if (stream_logger != nullptr && stream_logger->Prefix().empty() && stream_logger->Flags() == 0) {
    std::ostream& out = stream_logger->Writer();
    out << "Body:  ";
    readProducer(body, [&out](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    out << '\n';
    out.flush();
    return;
  }
  std::string whole;
  readProducer(body, [&whole](std::string_view piece) { whole.append(piece); });
  log.Println("Body: ", whole);
}

void traceRequest(trace::Printer& log, std::string_view method, std::string_view url,
                  const std::optional<std::string_view>* bytes,
                  const kit::net::BodyProducer* producer) {
  log.Println("\n****************** REQUEST **********************");
  log.Println("Method: ", method);
  log.Println("Url: ", base::MaskUserinfo(url));
  if (producer != nullptr) {
    traceStreamedBody(log, *producer);
  } else if (bytes != nullptr && bytes->has_value()) {
    log.Println("Body: ", **bytes);
  } else {
    log.Println("Body: ", "<nil>");
  }
  // The credential itself never reaches the trace.
  log.Println("Header.Authorization: *****");
  log.Println("Header.Content-Type: ", "application/json");
  log.Println("*************************************************\n");
}

// ---- extra trusted certificates ------------------------------------------------------------

// A certificate bundle of this size is not one; nothing that is not a regular file is read.
constexpr uint64_t kMaxCertificateFileBytes = 16 * base::kMiB;

base::Result<std::string> readWholeFile(const std::string& path) {
  return base::ReadRegularFile(path, kMaxCertificateFileBytes);
}

// The certificates of ADDITIONAL_CA_CERT (read again on every call), with its trace lines.
std::vector<std::string> extraRootCertificates(trace::Printer& log) {
  std::string path = getEnv("ADDITIONAL_CA_CERT");
  if (path.empty()) return {};
  log.Println("Additional cert provided, using: ", base::ShownPath(path));
  std::string content;
  base::Result<std::string> read = readWholeFile(path);
  if (read) {
    content = std::move(*read);
  } else {
    log.Printf("Failed to append %q to RootCAs: %v", path, read.error().text());
  }
  std::vector<std::string> certificates = kit::net::CertificatesFromPEM(content);
  if (certificates.empty()) log.Printf("No certs appended, using system certs only");
  return certificates;
}

// ---- decoding ------------------------------------------------------------------------------

// The one answer that is a bare JSON array: the gate service's policy list.
bool isPolicyList(std::string_view method, std::string_view url) {
  return method == "GET" && url.ends_with("/policies") &&
         url.find("gateservice") != std::string_view::npos;
}

// Only the first JSON value of the answer counts; anything that is not the expected kind
// leaves the body absent (or the list null).
std::optional<json::Object> decodeBody(std::string_view text, bool policy_list) {
  base::Result<json::Value> value = json::ParseFirst(text);
  if (policy_list) {
    json::Object wrapped;
    wrapped["policies"] = value && value->is_array() ? std::move(*value) : json::Value(nullptr);
    return wrapped;
  }
  if (value && value->is_object()) return std::move(value->as_object());
  return std::nullopt;
}

void traceResponse(trace::Printer& log, const HTTPResponse& response, bool policy_list) {
  log.Println("****************** RESPONSE **********************");
  log.Println("StatusCode: ", response.Status);
  const json::Value* list = nullptr;
  if (policy_list && response.Body) {
    auto it = response.Body->find("policies");
    if (it != response.Body->end()) list = &it->second;
  }
  if (list != nullptr && list->is_null()) {
    // A list that was never decoded shows as an empty list.
    log.Println("Body: ", "map[policies:[]]");
  } else {
    log.Println("Body: ", response.Body);
  }
  log.Println("*************************************************\n");
}

// "1.5": a wait in seconds to one decimal.
std::string secondsText(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(wait.count()) / 1000.0);
  return text;
}

// Sends `request`, and under TFD_RETRIES sends it again while its outcome allows and the budget
// lasts. Each retry is announced on the error stream; the last outcome is returned.
base::Result<kit::net::TransportResponse> sendWithRetries(kit::net::TransportRequest& request,
                                                          trace::Printer& log) {
  using Clock = std::chrono::steady_clock;
  const PipelineOptions& options = Pipeline();
  RunRecord& run = CurrentRun();
  if (!run.FirstAttempt) run.FirstAttempt = Clock::now();
  static std::mt19937_64 random(std::random_device{}());

  SendFailure failure = SendFailure::kOther;
  request.Failure = &failure;
  for (int attempt = 1;; ++attempt) {
    failure = SendFailure::kOther;
    base::Result<kit::net::TransportResponse> sent = kit::net::CurrentTransport().Send(request);
    run.LastAttempts = attempt;
    int retry = attempt;  // the number of the retry that would follow
    if (retry > options.Retries) return sent;
    AttemptOutcome outcome;
    if (sent) {
      outcome.Status = sent->Status;
      outcome.RetryAfter = sent->RetryAfter;
    } else {
      outcome.Failure = failure;
    }
    if (!IsRetryable(request.Method, outcome)) return sent;

    std::optional<std::chrono::milliseconds> wait;
    if (sent && !sent->RetryAfter.empty()) {
      wait = ParseRetryAfter(sent->RetryAfter, std::chrono::system_clock::now());
    }
    if (!wait) wait = JitteredBackoff(retry, random);
    // No wait may end after the budget.
    auto budget_end = *run.FirstAttempt + std::chrono::seconds(options.RetryBudgetSeconds);
    if (Clock::now() + *wait > budget_end) return sent;

    std::string reason = sent ? std::to_string(sent->Status) : sent.error().text();
    std::string line = "tfd: " + std::string(request.Method) + " " + MaskURLPassword(request.URL) +
                       " failed (" + reason + "); retry " + std::to_string(retry) + " of " +
                       std::to_string(options.Retries) + " in " + secondsText(*wait) + "s";
    log.Println(line);
    kit::terminal::ErrOutput() << line + "\n";
    CurrentRetrySleep()(*wait);
  }
}

base::Result<HTTPResponse> exchange(const Context& context, std::string_view method,
                                    std::string_view url, std::string_view authorization,
                                    const std::optional<std::string_view>* bytes,
                                    const kit::net::BodyProducer* producer) {
  trace::SetLogger(trace::NewLogger(context.ContextTrace));
  trace::Printer& log = trace::Logger();
  traceRequest(log, method, url, bytes, producer);

  kit::net::TransportRequest request;
  request.Method = method;
  request.URL = url;
  request.Authorization = authorization;
  if (bytes != nullptr) request.Body = *bytes;
  request.Producer = producer;
  request.ExtraRootCertificates = extraRootCertificates(log);

  base::Result<kit::net::TransportResponse> sent = sendWithRetries(request, log);
  if (!sent) {
    log.Println("****************** ERROR RESPONSE **********************");
    log.Println("Error: " + sent.error().text());
    log.Println("********************************************************");
    return sent.error();
  }

  bool policy_list = isPolicyList(method, url);
  HTTPResponse response;
  response.Status = sent->Status;
  response.Body = decodeBody(sent->Body, policy_list);
  traceResponse(log, response, policy_list);
  return response;
}

// ---- endpoint discovery --------------------------------------------------------------------

std::string brokerBase(const Context& context) {
  // A private installation, the emulator or a test points every environment elsewhere.
  std::string override_base = getEnv("TFD_BROKER_URL");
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

base::Result<HTTPResponse> HTTPRequest(const Context& context, std::string_view method,
                                       std::string_view url, std::string_view authorization,
                                       std::optional<std::string_view> body) {
  return exchange(context, method, url, authorization, &body, nullptr);
}

base::Result<HTTPResponse> HTTPRequest(const Context& context, std::string_view method,
                                       std::string_view url, std::string_view authorization,
                                       const kit::net::BodyProducer& body) {
  return exchange(context, method, url, authorization, nullptr, &body);
}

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

std::string GetJobUrl(const FlagLookup& flags, const Context& context) {
  std::string explicit_url = flags("joburl");
  if (!explicit_url.empty()) return explicit_url;

  for (const char* name : {"QVS_URL", "PIPELINE_ID", "PIPELINE_STAGE_ID", "QVS_JOB_ID"}) {
    if (getEnv(name).empty()) return "";
  }
  std::string stage_execution = getEnv("PIPELINE_STAGE_EXECUTION_ID");
  std::string task = getEnv("TASK_ID");

  base::Result<base::URL> console = base::ParseURL(context.ControlCenterURL);
  if (!console) {
    trace::Logger().Println("Failed to parse control center url to build the joburl: ",
                            console.error());
    return "";
  }
  // The values go in as they are: the ids come from the pipeline and are not escaped.
  std::string link = console->Scheme + "://" + console->Host + "/devops/pipelines/" +
                     getEnv("PIPELINE_ID") + "/" + getEnv("PIPELINE_STAGE_ID") + "/" +
                     getEnv("QVS_JOB_ID");
  if (!task.empty()) link += "/" + stage_execution + "/" + task;
  return link + "?env_id=" + context.EnvID;
}

std::string GetJobUrl(const base::cli::Context& flags, const Context& context) {
  return GetJobUrl([&flags](std::string_view name) { return flags.String(name); }, context);
}

base::Result<std::string> ServiceBaseURL(std::string_view context_base,
                                         std::string_view service_segment) {
  base::Result<base::URL> parsed = base::ParseURL(context_base);
  if (!parsed) return parsed.error();
  std::string cluster = getEnv("TALLYFOLD_CLUSTER_URL");
  if (!cluster.empty()) return cluster + std::string(service_segment);
  return parsed->String();
}

std::string EscapeServicePathSegment(std::string_view name) {
  std::string segment = base::EscapePathSegment(name);
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return segment;
}

}  // namespace tfd
