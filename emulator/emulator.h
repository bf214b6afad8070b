// SPDX-License-Identifier: Apache-2.0
// The Tallyfold services and a SonarQube server on 127.0.0.1 over TLS, for tests and the demo.
//
// One HTTPS server answers every service under its own path prefix (base = https://127.0.0.1:PORT):
//   base/globalauth/toolchainids/{tc}   toolchain broker (TFD_BROKER_URL = base)
//   base/kelm/...                        lifecycle data service (the broker's "kelm" URL)
//   base/gateservice/...                 gate service (the broker's "gateservice" URL)
//   base/sonarqube/api/...               SonarQube server (serverUrl of a report-task file)
// With TALLYFOLD_CLUSTER_URL = base the same paths are reached. State lives in memory only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/error.h"

namespace emulator {

/// The Authorization value the services accept unless told otherwise (what a host config stores).
inline constexpr const char* kDemoAccessToken = "Bearer tallyfold-demo-token";
/// The SonarQube user token accepted (sent as Basic credentials with an empty password).
inline constexpr const char* kDemoSonarToken = "sonar-demo-token";
/// The environment id the broker hands out.
inline constexpr const char* kDemoEnvID = "emulator-env";

struct Options {
  int Port = 0;           ///< 0: an ephemeral port
  std::string CertDir{};  ///< where the PEM files go; empty: a temp folder removed at Stop
  std::string AccessToken = kDemoAccessToken;  ///< the whole Authorization value, compared exactly
  std::string SonarToken = kDemoSonarToken;
  std::vector<std::string> Toolchains{};  ///< toolchains the token may use; empty: every toolchain
  std::uint64_t MaxBodyBytes = 512ull << 20;  ///< test records above this get 413
  std::uint64_t KeptBodyBytes = 16ull << 20;  ///< larger bodies are recorded by size and hash only
  bool LogRequests = false;  ///< one line per request ("METHOD path -> status") on stderr
  /// The names of the server certificate (subjectAltName in OpenSSL's configuration form); empty:
  /// IP:127.0.0.1 and DNS:localhost. Other names make a server that clients must refuse.
  std::string ServerNames{};
  /// The server certificate is signed by an intermediate CA (intermediate.pem beside ca.pem,
  /// signed by that CA), which the server does not send along.
  bool Intermediate = false;
  /// Waited after each 16 KiB of a request's body, as a server that reads slowly does: a large
  /// body keeps the connection full on the sender's side (cut short by Stop).
  std::chrono::milliseconds BodyReadPause{0};
};

/// A canned answer that replaces the built-in behaviour for matching requests.
struct Answer {
  int Status = 0;  ///< 0: keep the built-in answer (useful with Delay)
  std::string Body{};
  std::string ContentType = "application/json";
  std::string ContentEncoding{};       ///< sent as Content-Encoding when set; Body is sent as it is
  std::chrono::milliseconds Delay{0};  ///< waited before answering (cut short by Stop)
  bool CloseWithoutAnswer = false;     ///< read the request, then close the connection
  int Times = 0;                       ///< requests it serves before it is used up; 0: all
  /// Extra headers of a programmed answer (for example {"Retry-After", "1"}).
  std::vector<std::pair<std::string, std::string>> Headers{};
};

/// One request as it arrived.
struct RecordedRequest {
  std::string Method{};
  std::string Path{};   ///< as sent, percent escapes kept, without the query
  std::string Query{};  ///< as sent, after "?"; empty when none
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};  ///< the whole body, or its first KeptBodyBytes when BodyTruncated
  std::uint64_t BodySize = 0;
  bool BodyTruncated = false;
  std::string BodySHA256{};  ///< lower-case hex of the whole body
  int Connection = 0;        ///< ordinal (from 1) of the TCP connection it came on
  int Status = 0;            ///< status answered; 0 when closed without an answer

  /// The first value of a header, compared without letter case; "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct StoredBuild {
  std::string App{}, BuildID{}, Status{}, Record{};  // Record: the JSON text received
};
struct StoredDeployment {
  std::string App{}, BuildID{}, Environment{}, Status{}, Record{};
};
struct StoredResult {
  std::string App{}, BuildID{}, LifecycleStage{}, Artifact{}, ContentsType{};
  std::uint64_t BodySize = 0;
  bool BuildExisted = false;
};
struct Dataset {
  std::string LifecycleStage{}, TypeOfTest{}, Label{};
};
struct StoredPolicy {
  std::string Name{}, JSON{};  // JSON: the policy object as stored (compact)
};

/// One analysis known to the SonarQube server.
struct SonarAnalysis {
  std::string ProjectKey = "demo-project";
  std::string TaskID = "AYtask0001";
  std::string AnalysisID = "AYanalysis0001";
  /// Task status per task query, in order; the last one repeats ("PENDING", "IN_PROGRESS",
  /// "SUCCESS", "FAILED", "CANCELED").
  std::vector<std::string> TaskStates = {"SUCCESS"};
  std::string QualityGateStatus = "OK";
  std::map<std::string, std::string> Ratings = {
      {"reliability_rating", "1.0"}, {"security_rating", "1.0"}, {"sqale_rating", "2.0"}};
  int OpenIssues = 3;
  bool WithDashboard = true;  ///< whether ReportTaskText names a dashboardUrl
};

class Emulator {
 public:
  explicit Emulator(Options options = {});
  ~Emulator();  ///< stops a running server
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  /// Makes the certificates, binds 127.0.0.1 and starts serving; fails with a reason.
  base::Error Start();
  /// Stops serving and joins every thread; idempotent.
  void Stop();

  std::string BaseURL() const;  ///< "https://127.0.0.1:PORT"
  int Port() const;
  std::filesystem::path CAPath() const;  ///< PEM of the test CA (ADDITIONAL_CA_CERT)
  std::string AccessToken() const;
  std::string SonarURL() const;  ///< BaseURL() + "/sonarqube"

  // ---- programming answers ----
  /// Answers requests of `method` ("*": any) to `path` (raw, no query; a final "*" matches any
  /// rest). Answers for the same request are used in the order programmed.
  void Program(std::string method, std::string path, Answer answer);
  /// Programs a sequence: each answer serves exactly one request, in order (Times is set to 1);
  /// after the last one the built-in behaviour returns. Example: two 503 answers with
  /// Retry-After, then success.
  void ProgramSequence(const std::string& method, const std::string& path,
                       std::vector<Answer> answers);
  void ClearAnswers();
  void SetMaxBodyBytes(std::uint64_t bytes);
  void SetGrantedToolchains(std::vector<std::string> toolchains);  ///< empty: every toolchain

  // ---- recorded traffic ----
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  int ConnectionCount() const;  ///< TCP connections accepted so far
  /// TLS close alerts received so far (a client that closes a connection in order sends one);
  /// counted over every emulator in the process.
  int CloseAlertCount() const;
  /// TLS records of application data received so far (any byte of a request, complete or not).
  int DataRecordCount() const;
  /// Waits until at least `count` requests were recorded; false when `timeout` passes first.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // ---- service state ----
  void AddBuild(const std::string& toolchain, const std::string& app, const std::string& build,
                const std::string& status);
  void AddLifecycleStage(const std::string& toolchain, const Dataset& dataset);
  /// Stores a policy; `json` is the policy object (its "name" is set to `name`).
  void AddPolicy(const std::string& toolchain, const std::string& name, const std::string& json);
  void AddSonarAnalysis(const SonarAnalysis& analysis);
  /// The text of a report-task file that points at this server for `analysis`.
  std::string ReportTaskText(const SonarAnalysis& analysis) const;

  std::vector<StoredBuild> Builds(const std::string& toolchain) const;
  std::vector<StoredDeployment> Deployments(const std::string& toolchain) const;
  std::vector<StoredResult> Results(const std::string& toolchain) const;
  std::vector<Dataset> LifecycleStages(const std::string& toolchain) const;
  std::vector<StoredPolicy> Policies(const std::string& toolchain) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace emulator
