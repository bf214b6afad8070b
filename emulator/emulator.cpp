// SPDX-License-Identifier: Apache-2.0
// The emulator's HTTPS server: TLS set-up, recording, programmed answers and dispatch to services.
#include "emulator/emulator.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "emulator/certs.h"
#include "emulator/services.h"

namespace emulator {
namespace {

constexpr const char* kHost = "127.0.0.1";  // never any other address
constexpr std::size_t kWorkerThreads = 12;
constexpr std::size_t kTailBytes = 64 * 1024;
constexpr std::size_t kBodyCopyBytes = 1 << 20;
// How much of a body a slow reader takes between two pauses.
constexpr std::uint64_t kSlowReadBytes = 16 * 1024;
constexpr auto kStartTimeout = std::chrono::seconds(5);

// Set by the worker that serves a connection, so a request knows which connection it came on.
thread_local int t_connection = 0;
// The TLS session of that connection (null until its handshake starts).
thread_local SSL* t_ssl = nullptr;
// Whether the request being answered on this worker was read to its last byte. Only a request
// that reached Handle and whose body was read whole leaves the connection usable.
thread_local bool t_request_read_whole = false;

constexpr auto kLingerLimit = std::chrono::seconds(2);

// TLS close alerts received from clients, by every emulator of the process.
std::atomic<int> g_close_alerts{0};

// Ends a connection after an answer to a request that was not read whole: whatever follows on
// it (the rest of that request) must not be taken for the next request. The answer goes out
// before the end of the stream; the peer's unread bytes, decrypted or not, are dropped (waiting
// a bounded time for more) so that closing does not reset the connection before the peer has
// read the answer. The library's next read then finds the end of the stream.
void endConnection(SSL* ssl) {
  if (ssl == nullptr) return;
  const int fd = SSL_get_fd(ssl);
  char buffer[16384];
  while (SSL_pending(ssl) > 0) {
    if (SSL_read(ssl, buffer, std::min(SSL_pending(ssl), static_cast<int>(sizeof buffer))) <= 0) {
      break;
    }
  }
  ::shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + kLingerLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
  ::shutdown(fd, SHUT_RD);
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Collects a request body as it streams in: whole up to a limit, beyond that its size, its hash
// and its last bytes, so uploads of hundreds of MB cost no more than the limit.
class BodySink {
 public:
  explicit BodySink(std::uint64_t keep_limit) : keep_limit_(keep_limit), sha_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr);
  }
  ~BodySink() { EVP_MD_CTX_free(sha_); }
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  void Reserve(std::uint64_t expected) { kept_.reserve(std::min(expected, keep_limit_)); }

  void Add(const char* data, std::size_t n) {
    EVP_DigestUpdate(sha_, data, n);
    size_ += n;
    if (kept_.size() < keep_limit_) {
      kept_.append(data, std::min<std::uint64_t>(n, keep_limit_ - kept_.size()));
    }
    tail_.append(data, n);
    if (tail_.size() > 2 * kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
  }

  void Finish(RecordedRequest& rec, detail::Call& call) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(sha_, digest, &len);
    static const char* const kHex = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
      rec.BodySHA256 += kHex[digest[i] >> 4];
      rec.BodySHA256 += kHex[digest[i] & 15];
    }
    rec.BodySize = call.body_size = size_;
    rec.BodyTruncated = call.body_truncated = size_ > kept_.size();
    call.body = std::move(kept_);  // the record gets it from the call, so it is held once
    if (call.body_truncated) call.body_tail = std::move(tail_);
  }

 private:
  std::uint64_t keep_limit_;
  EVP_MD_CTX* sha_;
  std::uint64_t size_ = 0;
  std::string kept_;
  std::string tail_;
};

std::map<std::string, std::string> decodeQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    std::size_t eq = pair.find('=');
    std::string key = detail::PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string::npos ? "" : detail::PercentDecode(pair.substr(eq + 1), true);
    out.emplace(key, value);
    start = amp + 1;
  }
  return out;
}

std::vector<std::string> decodeSegments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(detail::PercentDecode(path.substr(start, slash - start), false));
    start = slash + 1;
  }
  return out;
}

struct Programmed {
  std::string method;
  std::string path;
  Answer answer;
  int remaining;  // 0: unlimited

  bool Matches(const std::string& m, const std::string& p) const {
    if (method != "*" && method != m) return false;
    if (!path.empty() && path.back() == '*')
      return p.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
    return path == p;
  }
};

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  std::string want = lowerASCII(name);
  for (const auto& [key, value] : Headers) {
    if (lowerASCII(key) == want) return value;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  std::string want = lowerASCII(name);
  return std::any_of(Headers.begin(), Headers.end(),
                     [&](const auto& h) { return lowerASCII(h.first) == want; });
}

struct Emulator::Impl {
  Options options;
  std::filesystem::path cert_dir;
  bool own_cert_dir = false;
  std::filesystem::path ca_path;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  int port = 0;

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable changed;
  bool stopping = false;
  detail::State state;
  std::vector<Programmed> answers;
  std::vector<RecordedRequest> requests;
  std::uint64_t generation = 0;     // bumped by ClearRequests
  std::map<int, int> live_sockets;  // connection ordinal -> socket, for Stop
  std::atomic<int> connections{0};
  std::atomic<int> data_records{0};  // TLS records of application data received

  // Counts accepted connections (one task each) and runs them on a fixed pool of workers.
  class ConnectionQueue : public httplib::TaskQueue {
   public:
    explicit ConnectionQueue(Impl& owner) : owner_(owner), pool_(kWorkerThreads) {}
    void enqueue(std::function<void()> fn) override {
      int id = ++owner_.connections;
      pool_.enqueue([this, id, fn = std::move(fn)] {
        t_connection = id;
        t_ssl = nullptr;
        t_request_read_whole = false;
        fn();
        std::lock_guard<std::mutex> lock(owner_.mu);
        owner_.live_sockets.erase(id);
      });
    }
    void shutdown() override { pool_.shutdown(); }

   private:
    Impl& owner_;
    httplib::ThreadPool pool_;
  };

  void Handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader);
  std::pair<RecordedRequest, detail::Call> Receive(const httplib::Request& req,
                                                   const httplib::ContentReader* reader);
  detail::Reply Dispatch(const detail::Call& call);
  bool WaitUnlessStopping(std::chrono::milliseconds delay);
  void CloseConnection(const httplib::Request& req);
  void AfterAnswer();
};

std::pair<RecordedRequest, detail::Call> Emulator::Impl::Receive(
    const httplib::Request& req, const httplib::ContentReader* reader) {
  RecordedRequest rec;
  detail::Call call;
  rec.Method = call.method = req.method;
  std::size_t q = req.target.find('?');
  rec.Path = req.target.substr(0, q);
  if (q != std::string::npos) rec.Query = req.target.substr(q + 1);
  for (const auto& [key, value] : req.headers) {
    // The library adds the peer's address as pseudo headers; they were never sent.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
        key == "LOCAL_PORT") {
      continue;
    }
    rec.Headers.emplace_back(key, value);
  }
  rec.Connection = t_connection;
  BodySink sink(options.KeptBodyBytes);
  sink.Reserve(std::strtoull(rec.Header("Content-Length").c_str(), nullptr, 10));
  if (reader != nullptr) {
    std::uint64_t unpaused = 0;
    t_request_read_whole = (*reader)([&](const char* data, std::size_t n) {
      sink.Add(data, n);
      unpaused += n;
      if (options.BodyReadPause.count() > 0 && unpaused >= kSlowReadBytes) {
        unpaused = 0;
        return WaitUnlessStopping(options.BodyReadPause);
      }
      return true;
    });
  } else {
    // The library reads no body for a GET: one that came with a body was not read whole.
    const std::string length = req.get_header_value("Content-Length");
    t_request_read_whole = !req.has_header("Transfer-Encoding") &&
                           (length.empty() || std::strtoull(length.c_str(), nullptr, 10) == 0);
    sink.Add(req.body.data(), req.body.size());
  }
  sink.Finish(rec, call);
  call.segments = decodeSegments(rec.Path);
  call.query = decodeQuery(rec.Query);
  call.authorization = rec.Header("Authorization");
  call.base_url = std::string("https://") + kHost + ":" + std::to_string(port);
  return {std::move(rec), std::move(call)};
}

detail::Reply Emulator::Impl::Dispatch(const detail::Call& call) {
  std::lock_guard<std::mutex> lock(mu);
  for (auto serve :
       {detail::ServeBroker, detail::ServeLifecycle, detail::ServeGate, detail::ServeSonarQube}) {
    if (std::optional<detail::Reply> reply = serve(state, call)) return *reply;
  }
  std::string path;
  for (const std::string& s : call.segments) path += "/" + s;
  return detail::ErrorReply(404, "not_found", "message",
                            "No such endpoint: " + call.method + " " + path);
}

bool Emulator::Impl::WaitUnlessStopping(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mu);
  return !changed.wait_for(lock, delay, [&] { return stopping; });
}

void Emulator::Impl::CloseConnection(const httplib::Request& req) {
  if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

void Emulator::Impl::AfterAnswer() {
  if (!t_request_read_whole) {
    endConnection(t_ssl);
  }
  t_request_read_whole = false;
}

void Emulator::Impl::Handle(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader* reader) {
  auto [rec, call] = Receive(req, reader);
  std::optional<Answer> programmed;
  std::uint64_t gen = 0;
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (req.ssl != nullptr) live_sockets[t_connection] = SSL_get_fd(req.ssl);
    auto it = std::find_if(answers.begin(), answers.end(),
                           [&rec_method = rec.Method, &rec_path = rec.Path](const Programmed& p) {
                             return p.Matches(rec_method, rec_path);
                           });
    if (it != answers.end()) {
      programmed = it->answer;
      if (it->remaining > 0 && --it->remaining == 0) answers.erase(it);
    }
    gen = generation;
    index = requests.size();
    // Small bodies are visible at once (a test may look during a delay); large ones are moved
    // in after the answer, so they are never held twice.
    if (call.body.size() <= kBodyCopyBytes) rec.Body = call.body;
    requests.push_back(std::move(rec));
  }
  changed.notify_all();

  detail::Reply reply;
  bool answered = true;
  if (programmed && programmed->Delay.count() > 0) answered = WaitUnlessStopping(programmed->Delay);
  if (programmed && programmed->CloseWithoutAnswer) answered = false;
  if (!answered) {
    CloseConnection(req);
    reply.status = 0;
  } else if (programmed && programmed->Status != 0) {
    reply = {programmed->Status, programmed->Body, programmed->ContentType};
  } else {
    reply = Dispatch(call);
  }
  if (programmed && answered) {
    for (const auto& [name, value] : programmed->Headers) res.set_header(name, value);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    if (gen == generation && index < requests.size()) {
      requests[index].Status = reply.status;
      if (call.body.size() > kBodyCopyBytes) requests[index].Body = std::move(call.body);
    }
  }
  if (options.LogRequests) {
    std::string path = req.target.substr(0, req.target.find('?'));
    std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), path.c_str(), reply.status);
  }
  if (reply.status == 0) return;
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type.c_str());
  if (programmed && !programmed->ContentEncoding.empty()) {
    res.set_header("Content-Encoding", programmed->ContentEncoding);
  }
}

Emulator::Emulator(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  detail::State& s = impl_->state;
  s.access_token = impl_->options.AccessToken;
  s.sonar_token = impl_->options.SonarToken;
  s.granted = impl_->options.Toolchains;
  s.max_body_bytes = impl_->options.MaxBodyBytes;
}

Emulator::~Emulator() { Stop(); }

namespace {

base::Result<std::filesystem::path> makeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tallyfold-emulator-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::Error::New("cannot make a temporary folder for the certificates");
  }
  return std::filesystem::path(pattern);
}

}  // namespace

base::Error Emulator::Start() {
  Impl& d = *impl_;
  if (d.server) return base::Error::New("the emulator is running already");
  base::Result<Certificates> certs = MakeCertificates(
      d.options.ServerNames.empty() ? std::string(kServerNames) : d.options.ServerNames,
      d.options.Intermediate);
  if (!certs) return certs.error();
  d.own_cert_dir = d.options.CertDir.empty();
  if (d.own_cert_dir) {
    base::Result<std::filesystem::path> dir = makeTempDir();
    if (!dir) return dir.error();
    d.cert_dir = *dir;
  } else {
    d.cert_dir = d.options.CertDir;
  }
  base::Result<std::filesystem::path> ca = WriteCertificates(*certs, d.cert_dir);
  if (!ca) return ca.error();
  d.ca_path = *ca;

  d.server = std::make_unique<httplib::SSLServer>(certs->Server.get(), certs->ServerKey.get());
  if (!d.server->is_valid()) return base::Error::New("cannot set up TLS");
  httplib::SSLServer& svr = *d.server;
  svr.new_task_queue = [&d] { return new Impl::ConnectionQueue(d); };
  // Uploads are bounded by the services' own limit (413), not by the library's.
  svr.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  svr.set_keep_alive_max_count(1000);
  svr.set_tcp_nodelay(true);  // answers go out in several writes; no Nagle wait between them
  svr.set_read_timeout(std::chrono::seconds(10));
  // A request the server answers without reading it whole (an over-long request line, a broken
  // header, an unknown method with a body) leaves bytes that must not be read as the next request.
  SSL_CTX_set_info_callback(svr.ssl_context(), [](const SSL* ssl, int where, int ret) {
    if ((where & SSL_CB_HANDSHAKE_START) != 0) t_ssl = const_cast<SSL*>(ssl);
    if ((where & SSL_CB_READ_ALERT) != 0 && (ret & 0xff) == SSL3_AD_CLOSE_NOTIFY) {
      ++g_close_alerts;
    }
  });
  // Counts what a client sent beyond the handshake: a request refused before it was complete is
  // never recorded, but its first bytes would show here. In TLS 1.3 every record looks like
  // application data from outside; its inner type tells.
  SSL_CTX_set_msg_callback_arg(svr.ssl_context(), &d);
  SSL_CTX_set_msg_callback(
      svr.ssl_context(), [](int write_p, int /*version*/, int content_type, const void* buf,
                            size_t len, SSL* ssl, void* impl) {
        if (write_p != 0 || len == 0) return;
        const auto first = *static_cast<const unsigned char*>(buf);
        const bool tls13 = SSL_version(ssl) == TLS1_3_VERSION;
        if ((tls13 && content_type == SSL3_RT_INNER_CONTENT_TYPE &&
             first == SSL3_RT_APPLICATION_DATA) ||
            (!tls13 && content_type == SSL3_RT_HEADER && first == SSL3_RT_APPLICATION_DATA)) {
          ++static_cast<Impl*>(impl)->data_records;
        }
      });
  svr.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!t_request_read_whole) res.set_header("Connection", "close");
  });
  svr.set_logger([&d](const httplib::Request&, const httplib::Response&) { d.AfterAnswer(); });
  svr.Get(".*", [&d](const httplib::Request& req, httplib::Response& res) {
    d.Handle(req, res, nullptr);
  });
  auto with_body = [&d](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { d.Handle(req, res, &reader); };
  svr.Post(".*", with_body);
  svr.Put(".*", with_body);
  svr.Patch(".*", with_body);
  svr.Delete(".*", with_body);

  d.port = d.options.Port != 0 ? (svr.bind_to_port(kHost, d.options.Port) ? d.options.Port : -1)
                               : svr.bind_to_any_port(kHost);
  if (d.port <= 0) {
    d.server.reset();
    return base::Error::New("cannot listen on " + std::string(kHost) + ":" +
                            std::to_string(d.options.Port));
  }
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.stopping = false;
  }
  // Workers inherit the listener's signal mask: a peer that went away must give EPIPE on a
  // write, not end the process.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  d.listener = std::thread([&svr] { svr.listen_after_bind(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!svr.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!svr.is_running()) {
    Stop();
    return base::Error::New("the server did not start");
  }
  return {};
}

void Emulator::Stop() {
  Impl& d = *impl_;
  if (!d.server) return;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.stopping = true;
  }
  d.changed.notify_all();
  d.server->stop();
  {
    // Connections idling in keep-alive would hold their workers for seconds; cut them now.
    // A socket is only touched while it still is one of ours (its local port is ours).
    std::lock_guard<std::mutex> lock(d.mu);
    for (const auto& [id, fd] : d.live_sockets) {
      sockaddr_in local{};
      socklen_t len = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
          local.sin_family == AF_INET && ntohs(local.sin_port) == d.port) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
  }
  if (d.listener.joinable()) d.listener.join();
  d.server.reset();
  if (d.own_cert_dir) {
    std::error_code ec;
    std::filesystem::remove_all(d.cert_dir, ec);
  }
}

std::string Emulator::BaseURL() const {
  return std::string("https://") + kHost + ":" + std::to_string(impl_->port);
}
int Emulator::Port() const { return impl_->port; }
std::filesystem::path Emulator::CAPath() const { return impl_->ca_path; }
std::string Emulator::AccessToken() const { return impl_->options.AccessToken; }
std::string Emulator::SonarURL() const { return BaseURL() + "/sonarqube"; }

void Emulator::Program(std::string method, std::string path, Answer answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  int times = answer.Times;
  impl_->answers.push_back({std::move(method), std::move(path), std::move(answer), times});
}

void Emulator::ProgramSequence(const std::string& method, const std::string& path,
                               std::vector<Answer> answers) {
  for (Answer& answer : answers) {
    answer.Times = 1;
    Program(method, path, std::move(answer));
  }
}

void Emulator::ClearAnswers() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answers.clear();
}

void Emulator::SetMaxBodyBytes(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->state.max_body_bytes = bytes;
}

void Emulator::SetGrantedToolchains(std::vector<std::string> toolchains) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->state.granted = std::move(toolchains);
}

std::vector<RecordedRequest> Emulator::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

void Emulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
  ++impl_->generation;
}

int Emulator::ConnectionCount() const { return impl_->connections.load(); }

int Emulator::CloseAlertCount() const { return g_close_alerts.load(); }

int Emulator::DataRecordCount() const { return impl_->data_records.load(); }

bool Emulator::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

void Emulator::AddBuild(const std::string& toolchain, const std::string& app,
                        const std::string& build, const std::string& status) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->state.toolchains[toolchain].builds.push_back({app, build, status, ""});
}

void Emulator::AddLifecycleStage(const std::string& toolchain, const Dataset& dataset) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->state.toolchains[toolchain].stages.push_back(dataset);
}

void Emulator::AddPolicy(const std::string& toolchain, const std::string& name,
                         const std::string& json) {
  std::optional<nlohmann::json> policy = detail::ParseObject(json);
  if (!policy) policy = nlohmann::json::object();
  (*policy)["name"] = name;
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<StoredPolicy>& all = impl_->state.toolchains[toolchain].policies;
  auto same =
      std::find_if(all.begin(), all.end(), [&](const StoredPolicy& p) { return p.Name == name; });
  if (same != all.end()) {
    same->JSON = detail::Dump(*policy);
  } else {
    all.push_back({name, detail::Dump(*policy)});
  }
}

void Emulator::AddSonarAnalysis(const SonarAnalysis& analysis) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<detail::SonarState>& all = impl_->state.sonar;
  all.erase(std::remove_if(
                all.begin(), all.end(),
                [&](const detail::SonarState& s) { return s.analysis.TaskID == analysis.TaskID; }),
            all.end());
  all.push_back({analysis, 0});
}

std::string Emulator::ReportTaskText(const SonarAnalysis& analysis) const {
  std::string sonar = SonarURL();
  std::string text = "projectKey=" + analysis.ProjectKey + "\nserverUrl=" + sonar +
                     "\nserverVersion=9.9.0.65466\n";
  if (analysis.WithDashboard)
    text += "dashboardUrl=" + sonar + "/dashboard?id=" + analysis.ProjectKey + "\n";
  text += "ceTaskId=" + analysis.TaskID + "\nceTaskUrl=" + sonar +
          "/api/ce/task?id=" + analysis.TaskID + "\n";
  return text;
}

namespace {

template <class Type>
std::vector<Type> copyOf(const Emulator::Impl& d, const std::string& toolchain,
                         std::vector<Type> detail::ToolchainState::*member) {
  std::lock_guard<std::mutex> lock(d.mu);
  auto it = d.state.toolchains.find(toolchain);
  return it == d.state.toolchains.end() ? std::vector<Type>{} : it->second.*member;
}

}  // namespace

std::vector<StoredBuild> Emulator::Builds(const std::string& toolchain) const {
  return copyOf(*impl_, toolchain, &detail::ToolchainState::builds);
}
std::vector<StoredDeployment> Emulator::Deployments(const std::string& toolchain) const {
  return copyOf(*impl_, toolchain, &detail::ToolchainState::deployments);
}
std::vector<StoredResult> Emulator::Results(const std::string& toolchain) const {
  return copyOf(*impl_, toolchain, &detail::ToolchainState::results);
}
std::vector<Dataset> Emulator::LifecycleStages(const std::string& toolchain) const {
  return copyOf(*impl_, toolchain, &detail::ToolchainState::stages);
}
std::vector<StoredPolicy> Emulator::Policies(const std::string& toolchain) const {
  return copyOf(*impl_, toolchain, &detail::ToolchainState::policies);
}

}  // namespace emulator
