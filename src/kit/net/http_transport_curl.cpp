// SPDX-License-Identifier: Apache-2.0
// The libcurl transport: one easy handle per process (so requests share connections), the
// careful redirect policy, streamed bodies, extra trusted roots, and the certificates of PEM text.
#include <curl/curl.h>
#ifndef _WIN32
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/pem.h"
#include "base/url.h"
#include "kit/net/http_transport.h"
#ifdef _WIN32
#include "kit/net/server_check_win.h"
#else
#include "kit/net/trust_roots.h"
#include "kit/trace/trace.h"
#endif

namespace kit::net {
namespace {

// ---- certificates -------------------------------------------------------------------------

bool isCertificate(const std::string& der) {
#ifdef _WIN32
  return IsWholeCertificate(der);
#else
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* start = p;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return false;
  X509_free(cert);
  // Trailing bytes after the certificate make the block unusable.
  return p - start == static_cast<std::ptrdiff_t>(der.size());
#endif
}

// The certificates of a PEM text, in file order (see CertificatesFromPEM).
std::vector<std::string> parseCertificates(std::string_view pem) {
  std::vector<std::string> certificates;
  for (base::PEMBlock& block : base::ReadPEMBlocks(pem)) {
    if (block.Type == "CERTIFICATE" && isCertificate(block.Bytes)) {
      certificates.push_back(std::move(block.Bytes));
    }
  }
  return certificates;
}

// ---- the transport -------------------------------------------------------------------------

std::chrono::milliseconds& requestTimeout();

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
#ifdef _WIN32
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;
#endif
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The parts of a URL that decide whether a redirect stays with the same server.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = Origin{scheme, host, port};
      for (char& c : origin->host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

// RFC 9110 token characters: what a method may consist of.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
              std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || c == '\0') return false;
  }
  return true;
}

// A header value must not carry line breaks or other control bytes (tab allowed), or it could
// smuggle extra headers into the request.
bool isValidHeaderValue(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// "Get", "Post", "Put": how a failed request is named in front of its URL.
std::string operationName(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

// The URL as it appears in error texts, its user information masked.
std::string redactedURL(std::string_view url) { return base::MaskUserinfo(url); }

// Where the bytes of a streamed body come from during one send.
struct StreamState {
  const BodyProducer* producer = nullptr;
  BodyChunkReader reader;
  uint64_t sent = 0;
  base::Error failure;
  std::string whole;  // a small body, read before the transfer
  // How reading it failed; it becomes the transfer's failure only when libcurl asks for the
  // body, as it would have with the body streamed.
  base::Error early_failure;
};

// A streamed body up to this size is read whole before the transfer, so that libcurl sends it in
// the same write as the request's headers: one packet for the server instead of two.
constexpr uint64_t kWholeBodyLimit = 48 * 1024;

// A large streamed body goes through a larger upload buffer: fewer reads of the body and longer
// writes into TLS, which cuts the sending thread's time on a file of hundreds of megabytes by
// about a tenth. Smaller bodies keep libcurl's default and its memory.
constexpr uint64_t kLargeBodyFrom = 1024 * 1024;
constexpr long kLargeBodyBuffer = 2 * 1024 * 1024;  // the most libcurl takes
constexpr long kDefaultUploadBuffer = 64 * 1024;

// The whole body from a fresh reader, with the checks readBody makes on the way.
base::Error readWholeBody(StreamState& state) {
  const uint64_t size = state.producer->Size;
  state.whole.resize(static_cast<size_t>(size));
  uint64_t got_all = 0;
  while (got_all < size) {
    const auto want = static_cast<size_t>(size - got_all);
    base::Result<size_t> got = state.reader(state.whole.data() + got_all, want);
    if (!got) return got.error();
    if (*got == 0 || *got > want) {
      return base::Error::New("the request body changed while it was being sent");
    }
    got_all += *got;
  }
  return {};
}

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<StreamState*>(user);
  if (state->early_failure) {
    state->failure = state->early_failure;
    return CURL_READFUNC_ABORT;
  }
  uint64_t remaining = state->producer->Size - state->sent;
  if (remaining == 0) return 0;
  size_t want = size * count;
  if (want > remaining) want = static_cast<size_t>(remaining);
  base::Result<size_t> got = state->reader(buffer, want);
  if (!got) {
    state->failure = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0 || *got > want) {
    // The source ended early (or overran): sending on would put a wrong body on the wire.
    state->failure = base::Error::New("the request body changed while it was being sent");
    return CURL_READFUNC_ABORT;
  }
  state->sent += *got;
  return *got;
}

// libcurl rewinds the body when it has to send it again (a reused connection that the server
// had closed); only a restart from the first byte is ever needed.
int seekBody(void* user, curl_off_t offset, int origin) {
  auto* state = static_cast<StreamState*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  state->reader = state->producer->Open();
  state->sent = 0;
  return CURL_SEEKFUNC_OK;
}

// Where an answer goes while it arrives: its body (decoded) up to kMaxAnswerBytes, and what was
// wrong with it when it could not be taken.
struct AnswerSink {
  std::string* body = nullptr;
  std::vector<std::string> codings;  // of the Content-Encoding headers of the current answer
  std::string refusal;
};

// A header value as an error text may show it: printable ASCII only, not too long.
std::string shownValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value.substr(0, 64)) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e || c == '"' || c == '\\') {
      static const char* const kHex = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  if (value.size() > 64) out += "...";
  return out + "\"";
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.remove_suffix(1);
  return text;
}

// Only one layer of gzip or deflate is taken (libcurl undoes it); anything else is refused
// before a byte of the body is read: a layer we cannot undo would hand over bytes no caller can
// read, and stacked layers multiply what a small answer expands to.
size_t readHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    sink->codings.clear();  // a new answer (after an interim one)
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || lowerASCII(line.substr(0, colon)) != "content-encoding") {
    return n;
  }
  std::string_view value = trimmed(line.substr(colon + 1));
  for (std::string_view rest = value; !rest.empty();) {
    size_t comma = rest.find(',');
    std::string coding = lowerASCII(trimmed(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!coding.empty() && coding != "identity") sink->codings.push_back(coding);
  }
  for (const std::string& coding : sink->codings) {
    if (coding != "gzip" && coding != "x-gzip" && coding != "deflate") {
      sink->refusal = "the answer has the unsupported Content-Encoding " + shownValue(coding);
      return 0;
    }
  }
  if (sink->codings.size() > 1) {
    sink->refusal = "the answer has more than one Content-Encoding " + shownValue(value);
    return 0;
  }
  return n;
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  const size_t n = size * count;
  if (n > kMaxAnswerBytes - sink->body->size()) {
    sink->refusal = "the answer's body is larger than the limit of " +
                    std::to_string(kMaxAnswerBytes >> 20) + " MiB";
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

#if LIBCURL_VERSION_NUM >= 0x075000 && !defined(_WIN32)  // 7.80.0: a callback before each send
// Counts the sends of one transfer. libcurl sends a request again by itself when a reused
// connection closes before any answer; a request that can change something on the server
// (anything but GET and HEAD) is not sent twice, since the server may have acted on it.
int beforeSend(void* user, char* /*conn_primary_ip*/, char* /*conn_local_ip*/,
               int /*conn_primary_port*/, int /*conn_local_port*/) {
  auto* sends = static_cast<int*>(user);
  return ++*sends > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}
#endif

// The roots a connection trusts beyond what libcurl loads itself.
struct Trust {
  std::vector<std::string> extra_roots;  // the request's extra roots, added eagerly
  std::string bundle;                    // a bundle file consulted by subject; "" for none
  std::string folder;                    // a folder of hash-named roots; "" for none
  bool operator==(const Trust&) const = default;
};

#ifndef _WIN32
CURLcode addRoots(CURL* /*handle*/, void* ssl_ctx, void* user) {
  const auto* trust = static_cast<const Trust*>(user);
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  if (!trust->bundle.empty()) {
    // A bundle that cannot be read is never replaced by other roots: that would widen the trust.
    if (base::Error err = AttachRootsBundle(context, trust->bundle)) {
      trace::Logger().Printf("Roots file %q not used: %v", trust->bundle, err.text());
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  if (!trust->folder.empty() && !AttachRootsFolder(context, trust->folder)) {
    return CURLE_OUT_OF_MEMORY;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  for (const std::string& der : trust->extra_roots) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) continue;
    X509_STORE_add_cert(store, cert);  // a duplicate is not an error worth failing for
    X509_free(cert);
  }
  return CURLE_OK;
}
#endif

// Whether the request of a failed transfer can have reached the server.
SendFailure sendFailureOf(CURL* curl, CURLcode code, const base::Error& body_failure) {
  if (body_failure) return SendFailure::kOther;  // the local source failed
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return SendFailure::kNotSent;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: {
      // Until the connection is ready for the transfer, nothing of the request has gone out.
      curl_off_t ready = 0;
      if (curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &ready) == CURLE_OK && ready == 0) {
        return SendFailure::kNotSent;
      }
      return SendFailure::kBrokenOff;
    }
    default:
      return SendFailure::kOther;
  }
}

std::string retryAfterOf(CURL* curl) {
#if LIBCURL_VERSION_NUM >= 0x075300  // 7.83.0: headers can be asked for after the transfer
  curl_header* header = nullptr;
  if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
      header != nullptr && header->value != nullptr) {
    return header->value;
  }
#else
  (void)curl;
#endif
  return "";
}

class CurlTransportImpl final : public HTTPTransport {
 public:
  base::Result<TransportResponse> Send(const TransportRequest& request) override;
  // Closes every connection; the next request opens new ones.
  void Close() {
#ifdef _WIN32
    multi_.reset();
#endif
    handle_.reset();
  }

 private:
  // One hop of an exchange (the first request or a redirect).
  struct Hop {
    std::string method;
    std::string url;
    bool send_authorization = true;
    bool send_body = true;
  };
  struct HopResult {
    TransportResponse response;
    std::string redirect_url;  // the Location target, absolute; "" when there is none
  };
  // What libcurl reads from and writes to while it runs one hop.
  struct Transfer {
    HeaderList headers;
    StreamState stream;
    HopResult result;
    AnswerSink answer;
    int sends = 0;
    // The system's roots are looked up in the hashed folder (not read from the bundle file).
    bool roots_by_folder = false;
#ifdef _WIN32
    ServerCheck check;
#endif
  };

  CURL* handleFor(Trust trust);
  base::Result<HopResult> perform(const TransportRequest& request, const Hop& hop, long timeout_ms);
  void setConnection(CURL* curl, const Hop& hop, long timeout_ms);
  // The roots of one hop: handle_trust_ keys the connection cache.
  struct TrustChoice {
    Trust trust;
    bool roots_by_folder = false;  // the system's folder, not a named one
  };
  TrustChoice chooseTrust(const TransportRequest& request) const;
  void setTrust(CURL* curl);
  base::Error setHeaders(CURL* curl, const TransportRequest& request, const Hop& hop,
                         HeaderList& headers);
  void setBody(CURL* curl, const TransportRequest& request, const Hop& hop, StreamState& stream);
  void setOnce(CURL* curl, const Hop& hop, Transfer& transfer);
  void setAnswer(CURL* curl, Transfer& transfer);
  base::Result<HopResult> outcome(CURL* curl, CURLcode code, const Hop& hop, Transfer& transfer);

  CurlHandle handle_;
#ifdef _WIN32
  // Drives handle_'s transfers (see PerformWaitingBySelect) and holds its connection cache, as
  // the multi handle inside curl_easy_perform would; it goes before handle_ does.
  CurlMultiHandle multi_;
#endif
  // How the last failed hop failed.
  SendFailure hop_failure_ = SendFailure::kOther;
  // Set once a server could not be verified with the roots looked up in the hashed folder.
  bool whole_bundle_ = false;
  // The trust the live connections of handle_ were verified with.
  Trust handle_trust_;
  std::string error_buffer_ = std::string(CURL_ERROR_SIZE + 1, '\0');
};

// libcurl's global state (and OpenSSL's under it): set up at the first request, and cleaned up by
// ScopedNetworking if there is one (else never: a test).
std::mutex& globalMutex() {
  static std::mutex mutex;
  return mutex;
}
bool& globalReady() {
  static bool ready = false;
  return ready;
}
void setUpGlobally() {
  std::lock_guard<std::mutex> lock(globalMutex());
  if (!globalReady()) globalReady() = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

CURL* CurlTransportImpl::handleFor(Trust trust) {
  setUpGlobally();
  // Connections verified against another set of roots must not be reused: a new handle starts
  // with an empty connection cache. The set rarely changes within one process.
  if (handle_ && trust != handle_trust_) Close();
  if (!handle_) {
    handle_.reset(curl_easy_init());
#ifdef _WIN32
    multi_.reset(curl_multi_init());
#endif
    handle_trust_ = std::move(trust);
  }
  return handle_.get();
}

// Where to, over what, and within which time; loopback is always reached without a proxy.
void CurlTransportImpl::setConnection(CURL* curl, const Hop& hop, long timeout_ms) {
  error_buffer_.assign(CURL_ERROR_SIZE + 1, '\0');
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer_.data());
  curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by Send
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "deflate, gzip");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tfd");
  // Proxies come from the environment (libcurl's default).
  if (std::optional<Origin> origin = originOf(hop.url);
      origin && base::IsLoopbackHost(origin->host)) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  } else if (origin) {
#ifdef _WIN32
    UseSystemProxy(curl, origin->scheme, origin->host);  // when the environment names none
#endif
  }
}

// The roots a server's chain must lead to: those SSL_CERT_FILE and SSL_CERT_DIR name, exactly,
// when either is set; else the system's, looked up by subject in its hashed folder, or in its
// bundle file once a server could not be verified with the folder (or there is none). The extra
// roots come on top.
CurlTransportImpl::TrustChoice CurlTransportImpl::chooseTrust(
    const TransportRequest& request) const {
  const char* roots_file = std::getenv("SSL_CERT_FILE");
  const char* roots_dir = std::getenv("SSL_CERT_DIR");
  const bool file_named = roots_file != nullptr && *roots_file != '\0';
  const bool dir_named = roots_dir != nullptr && *roots_dir != '\0';
  TrustChoice choice;
  choice.trust.extra_roots = request.ExtraRootCertificates;
#ifdef _WIN32
  // The system's roots are its certificate store's; a folder of hash-named links is OpenSSL's
  // form and is not read here.
  (void)dir_named;
  if (file_named) choice.trust.bundle = roots_file;
  return choice;
#else
  const SystemRoots& system = FindSystemRoots();
  if (file_named || dir_named) {
    if (file_named) choice.trust.bundle = roots_file;
    if (dir_named) choice.trust.folder = roots_dir;
  } else if (!whole_bundle_ && !system.folder.empty()) {
    choice.roots_by_folder = true;
    choice.trust.folder = system.folder;
  } else {
    choice.trust.bundle = system.bundle;
  }
  return choice;
#endif
}

void CurlTransportImpl::setTrust(CURL* curl) {
#ifdef _WIN32
  // The roots are the server check's (see perform).
  (void)curl;
#else
  // libcurl's built-in places (if it has any) are never used: the roots are chosen above, and
  // read by our own lookups, which open only regular files of bounded size.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  if (!handle_trust_.extra_roots.empty() || !handle_trust_.bundle.empty() ||
      !handle_trust_.folder.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addRoots);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &handle_trust_);
  }
#endif
}

base::Error CurlTransportImpl::setHeaders(CURL* curl, const TransportRequest& request,
                                          const Hop& hop, HeaderList& headers) {
  auto add_header = [&headers](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  if (hop.send_authorization) {
    // "Name;" is libcurl's way to send a header with an empty value.
    add_header(request.Authorization.empty()
                   ? std::string("Authorization;")
                   : "Authorization: " + std::string(request.Authorization));
  }
  if (!request.Accept.empty()) add_header("Accept: " + std::string(request.Accept));
  add_header("Content-Type: " + std::string(request.ContentType));
  add_header("Expect:");  // no 100-continue round trip before large bodies
  if (!headers) return base::Error::New("out of memory");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  return {};
}

void CurlTransportImpl::setBody(CURL* curl, const TransportRequest& request, const Hop& hop,
                                StreamState& stream) {
  bool has_body = hop.send_body && (request.Body || request.Producer != nullptr);
  if (hop.method == "GET" && !has_body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (hop.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  if (has_body && request.Producer != nullptr) {
    stream.producer = request.Producer;
    stream.reader = request.Producer->Open();
    if (request.Producer->Size <= kWholeBodyLimit) {
      // A failure here is reported as the streamed send reports it: the transfer stops at the
      // first read of the body.
      stream.early_failure = readWholeBody(stream);
      if (!stream.early_failure) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, stream.whole.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(stream.whole.size()));
        if (hop.method != "POST") {
          curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }
        return;
      }
    }
    curl_easy_setopt(
        curl, CURLOPT_UPLOAD_BUFFERSIZE,
        request.Producer->Size >= kLargeBodyFrom ? kLargeBodyBuffer : kDefaultUploadBuffer);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &stream);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &stream);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.Producer->Size));
  } else {
    std::string_view bytes = has_body ? *request.Body : std::string_view("");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  }
  if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

void CurlTransportImpl::setOnce(CURL* curl, const Hop& hop, Transfer& transfer) {
  if (hop.method == "GET" || hop.method == "HEAD") return;
  int& sends = transfer.sends;
#ifdef _WIN32
  // The server check's callback counts the sends too.
  (void)curl;
  transfer.check.Sends = &sends;
#elif LIBCURL_VERSION_NUM >= 0x075000
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, beforeSend);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &sends);
#else
  // Without a way to see a second send coming, only a fresh connection is safe from it.
  (void)sends;
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
#endif
}

void CurlTransportImpl::setAnswer(CURL* curl, Transfer& transfer) {
  transfer.answer.body = &transfer.result.response.Body;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer.answer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer.answer);
}

// The answer of a finished transfer, or the failure that left none.
base::Result<CurlTransportImpl::HopResult> CurlTransportImpl::outcome(CURL* curl, CURLcode code,
                                                                      const Hop& hop,
                                                                      Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // An answer whose body broke off (or ran out of time) still counts as an answer: its status
  // arrived and the body will simply not decode.
  bool body_broke_off = status != 0 && (code == CURLE_OPERATION_TIMEDOUT ||
                                        code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR);
  if (!transfer.answer.refusal.empty()) {
    return base::Error::New(operationName(hop.method) + " \"" + redactedURL(hop.url) +
                            "\": " + transfer.answer.refusal);
  }
#ifdef _WIN32
  if (!transfer.check.Failure.empty()) {
    hop_failure_ = SendFailure::kNotSent;  // refused before the request was written
    return base::Error::New(operationName(hop.method) + " \"" + redactedURL(hop.url) +
                            "\": " + transfer.check.Failure);
  }
#endif
  if (code != CURLE_OK && !body_broke_off) {
    const base::Error& source = transfer.stream.failure;
    // A second send refused: the request went out once and the server may have acted on it.
    hop_failure_ = transfer.sends > 1 ? SendFailure::kBrokenOff : sendFailureOf(curl, code, source);
    std::string detail =
        source ? source.text()
        : transfer.sends > 1
            ? std::string(
                  "the connection closed before an answer arrived; the request is not "
                  "sent again, since the server may have acted on it")
        : code == CURLE_SSL_CACERT_BADFILE && !handle_trust_.bundle.empty()
            ? "error setting certificate file: " + base::ShownPath(handle_trust_.bundle)
        : error_buffer_[0] != '\0' ? std::string(error_buffer_.c_str())
                                   : curl_easy_strerror(code);
    return base::Error::New(operationName(hop.method) + " \"" + redactedURL(hop.url) +
                            "\": " + detail);
  }
  HopResult& result = transfer.result;
  result.response.Status = static_cast<int>(status);
  result.response.RetryAfter = retryAfterOf(curl);
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    result.redirect_url = location;
  }
  return std::move(result);
}

base::Result<CurlTransportImpl::HopResult> CurlTransportImpl::perform(
    const TransportRequest& request, const Hop& hop, long timeout_ms) {
  TrustChoice choice = chooseTrust(request);
  CURL* curl = handleFor(choice.trust);
  if (curl == nullptr) return base::Error::New("cannot start the HTTP client");
  curl_easy_reset(curl);  // keeps the connection cache, forgets the previous request's options

  Transfer transfer;
  setConnection(curl, hop, timeout_ms);
  setTrust(curl);
  transfer.roots_by_folder = choice.roots_by_folder;
  if (base::Error err = setHeaders(curl, request, hop, transfer.headers)) return err;
  setBody(curl, request, hop, transfer.stream);
#ifdef _WIN32
  if (std::optional<Origin> origin = originOf(hop.url)) {
    transfer.check.Host = origin->host;
    transfer.check.TLS = origin->scheme == "https";
  }
  transfer.check.RootsNamed = !handle_trust_.bundle.empty();
  transfer.check.RootsFile = handle_trust_.bundle;
  transfer.check.ExtraRoots = handle_trust_.extra_roots;
  InstallServerCheck(curl, transfer.check);
#endif
  setOnce(curl, hop, transfer);
  setAnswer(curl, transfer);

#ifdef _WIN32
  CURLcode code = multi_ ? PerformWaitingBySelect(multi_.get(), curl) : CURLE_OUT_OF_MEMORY;
#else
  CURLcode code = curl_easy_perform(curl);
#endif
  if (code == CURLE_PEER_FAILED_VERIFICATION && transfer.roots_by_folder) {
    // A root added to the bundle file by hand is not in the hashed folder. Nothing of the
    // request went out before the handshake failed, so it is sent again trusting the whole
    // bundle, as every other TLS client on the machine does; later requests keep that.
    whole_bundle_ = true;
    return perform(request, hop, timeout_ms);
  }
  return outcome(curl, code, hop, transfer);
}

base::Result<TransportResponse> CurlTransportImpl::Send(const TransportRequest& request) {
  Hop hop{std::string(request.Method), std::string(request.URL)};
  auto fail = [&hop](const std::string& detail) {
    return base::Error::New(operationName(hop.method) + " \"" + redactedURL(hop.url) +
                            "\": " + detail);
  };
  if (!isToken(request.Method)) {
    return base::Error::New("net/http: invalid method " + std::string("\"") +
                            std::string(request.Method) + "\"");
  }
  if (!isValidHeaderValue(request.Authorization)) {
    // The value itself is never repeated: it is a credential.
    return base::Error::New("net/http: invalid header field value for \"Authorization\"");
  }
  std::optional<Origin> first_origin = originOf(request.URL);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + requestTimeout();
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("request timed out");
    hop_failure_ = SendFailure::kOther;
    base::Result<HopResult> done = perform(request, hop, static_cast<long>(left.count()));
    if (!done) {
      if (request.Failure != nullptr) {
        // An earlier hop reached a server: the request as a whole was sent.
        *request.Failure = redirects > 0 && hop_failure_ == SendFailure::kNotSent
                               ? SendFailure::kBrokenOff
                               : hop_failure_;
      }
      return done.error();
    }

    int status = done->response.Status;
    bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || done->redirect_url.empty()) return std::move(done->response);
    if (redirects == kMaxRedirects) return fail("stopped after 10 redirects");

    std::optional<Origin> from = originOf(hop.url);
    std::optional<Origin> to = originOf(done->redirect_url);
    if (from && to && from->scheme == "https" && to->scheme == "http" &&
        !request.Authorization.empty()) {
      return fail("refusing to follow a redirect from https to http");
    }
    // 301, 302 and 303 turn into a GET without body; 307 and 308 repeat the request as it was.
    if (status != 307 && status != 308) {
      if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      hop.send_body = false;
    }
    // Credentials stay with the server they were given for.
    hop.send_authorization = first_origin && to && *first_origin == *to;
    hop.url = std::move(done->redirect_url);
  }
}

std::chrono::milliseconds& requestTimeout() {
  static std::chrono::milliseconds limit = std::chrono::seconds(kRequestTimeoutSeconds);
  return limit;
}

HTTPTransport*& slot() {
  static HTTPTransport* current = nullptr;
  return current;
}

CurlTransportImpl& curlTransport() {
  // Never destroyed: a process that ends without ScopedNetworking's clean-up (exit() on a fatal
  // error) must not close TLS connections from a static destructor, which may run after
  // OpenSSL's own clean-up. The operating system closes the sockets.
  static auto* transport = new CurlTransportImpl;
  return *transport;
}

}  // namespace

HTTPTransport& CurlTransport() { return curlTransport(); }

// The libraries are set up at the first request, not here: a run that sends nothing (the
// metadata, help, a usage error) then spends no time on OpenSSL's configuration and tables.
ScopedNetworking::ScopedNetworking() = default;

ScopedNetworking::~ScopedNetworking() {
  {
    std::lock_guard<std::mutex> lock(globalMutex());
    if (!globalReady()) return;
  }
  // Connections are closed (a TLS close alert each) while the TLS library is still set up; only
  // then is libcurl cleaned up, and OpenSSL's own clean-up comes last, at exit.
  curlTransport().Close();
  std::lock_guard<std::mutex> lock(globalMutex());
  if (globalReady()) curl_global_cleanup();
  globalReady() = false;
}

HTTPTransport& CurrentTransport() {
  HTTPTransport* current = slot();
  return current != nullptr ? *current : CurlTransport();
}

ScopedTransport::ScopedTransport(HTTPTransport& transport) : previous_(slot()) {
  slot() = &transport;
}

ScopedTransport::~ScopedTransport() { slot() = previous_; }

ScopedRequestTimeout::ScopedRequestTimeout(std::chrono::milliseconds limit)
    : previous_(requestTimeout()) {
  requestTimeout() = limit;
}

ScopedRequestTimeout::~ScopedRequestTimeout() { requestTimeout() = previous_; }

std::vector<std::string> CertificatesFromPEM(std::string_view pem) {
  // The extra-roots file is read again for every request but hardly ever changes; comparing its
  // bytes with the last text is far cheaper than decoding and parsing its certificates again.
  static std::mutex mutex;
  static std::optional<std::pair<std::string, std::vector<std::string>>> last;
  std::lock_guard<std::mutex> lock(mutex);
  if (last && last->first == pem) return last->second;
  last.reset();
  std::vector<std::string> certificates = parseCertificates(pem);
  last.emplace(std::string(pem), certificates);
  return certificates;
}

}  // namespace kit::net
