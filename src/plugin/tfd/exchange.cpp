// SPDX-License-Identifier: Apache-2.0
// The authenticated HTTP exchange: the request and answer dumps of the trace, the extra trusted
// certificates, and the answer's decoding.
#include "plugin/tfd/exchange.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/url.h"
#include "kit/trace/trace.h"
#include "plugin/tfd/retry_send.h"

namespace tfd {
namespace {

namespace json = base::json;
namespace trace = kit::trace;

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

// The "Body: " line of a streamed body, byte for byte what Println("Body: ", bytes) writes; the
// printer decides whether the body is ever held whole.
void traceStreamedBody(trace::Printer& log, const kit::net::BodyProducer& body) {
  log.PrintlnPieces("Body: ", [&body](const std::function<void(std::string_view)>& piece) {
    readProducer(body, piece);
  });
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
  std::string path = base::GetEnv("ADDITIONAL_CA_CERT").value_or("");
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

  base::Result<kit::net::TransportResponse> sent = SendWithRetries(request, log);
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

}  // namespace tfd
