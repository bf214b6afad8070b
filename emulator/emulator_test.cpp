// SPDX-License-Identifier: Apache-2.0
// The emulator over real TLS on 127.0.0.1: built-in services, programmed answers, recording.
#include "emulator/emulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace emulator {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives the emulator over real TLS and checks both what clients receive and what the emulator
// recorded or stored. EmulatorTest starts a new server for each test; a test sends requests
// through Client, which keeps one connection alive, and then compares the replies with state read
// back through the emulator's accessors. RawConnection writes bytes directly to TLS, for requests
// whose framing is the point of the test. A server must be running before a Client is built,
// because the constructor asks it for its port and CA path. The path helpers and the state lookups
// share kTC, so requests and lookups meet in the same toolchain.
constexpr const char* kTC = "tc-1";

struct Got {
  int status = 0;  // 0: no answer
  std::string body;
  // With exceptions off, a body that is not JSON becomes a discarded value, for which is_object()
  // and is_string() are false.
  json Json() const { return json::parse(body, nullptr, false); }
};

// A TLS client that trusts only the emulator's CA, one connection kept alive.
class Client {
 public:
  explicit Client(const Emulator& emu) : cli_("127.0.0.1", emu.Port()) {
    cli_.set_ca_cert_path(emu.CAPath().c_str());
    cli_.enable_server_certificate_verification(true);
    cli_.set_keep_alive(true);
    // Small writes go out at once; without this, delays from Nagle's algorithm could blur the
    // timed tests.
    cli_.set_tcp_nodelay(true);
    // An answer slower than five seconds comes back as status 0, so programmed delays have to stay
    // well below that.
    cli_.set_read_timeout(5, 0);
  }
  // GET drops `body`, and any method other than GET and POST is sent as PUT. An empty `auth`
  // leaves the Authorization header out altogether, which is not the same as sending a wrong one.
  Got Call(const std::string& method, const std::string& path, const std::string& body = "",
           const std::string& auth = kDemoAccessToken) {
    httplib::Headers headers;
    if (!auth.empty()) headers.emplace("Authorization", auth);
    httplib::Result res = method == "GET"    ? cli_.Get(path, headers)
                          : method == "POST" ? cli_.Post(path, headers, body, "application/json")
                                             : cli_.Put(path, headers, body, "application/json");
    // The result is empty when no response arrived, for example after the server closed the
    // connection; the default Got then reports status 0.
    if (!res) return {};
    return {res->status, res->body};
  }

 private:
  httplib::SSLClient cli_;
};

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Error err = emu_.Start();
    // A base::Error is true on failure. A fatal failure in SetUp makes GoogleTest skip the test
    // body, so no request goes to a server that did not start.
    ASSERT_FALSE(err) << err.text();
  }
  // `rest` begins with a slash and is used as it stands, so callers write percent escapes
  // themselves.
  std::string Kelm(const std::string& rest) {
    return std::string("/kelm/v3/toolchainids/") + kTC + rest;
  }
  std::string Gate(const std::string& rest) {
    return std::string("/gateservice/api/v5/toolchainids/") + kTC + rest;
  }
  // Clients are locals of the test bodies, so they are gone before the fixture's destructor stops
  // this server.
  Emulator emu_;
};

TEST_F(EmulatorTest, BrokerHandsOutServiceURLsOnThisServer) {
  Client c(emu_);
  Got got = c.Call("GET", "/globalauth/toolchainids/tc-1");
  ASSERT_EQ(got.status, 200);
  json urls = got.Json()["service_urls"];
  // The port is ephemeral, so the expected URL has to be built from the running server.
  EXPECT_EQ(urls["kelm"], emu_.BaseURL() + "/kelm");
  EXPECT_EQ(urls["gateservice"], emu_.BaseURL() + "/gateservice");
  for (const char* key : {"vornbroker", "cfapi", "controlcenter", "envid"}) {
    EXPECT_TRUE(urls[key].is_string()) << key;
  }
}

TEST_F(EmulatorTest, BrokerRefusesWrongTokenAndToolchainsNotGranted) {
  // An empty list would grant every toolchain; naming tc-1 is what makes tc-2 a refusal.
  emu_.SetGrantedToolchains({"tc-1"});
  struct Case {
    const char* toolchain;
    const char* auth;
    int want;
  } const kCases[] = {
      {"tc-1", kDemoAccessToken, 200},
      {"tc-1", "Bearer other", 401},
      {"tc-1", "", 401},
      {"tc-1", "bearer tallyfold-demo-token", 401},  // compared exactly
      {"tc-2", kDemoAccessToken, 403},
  };
  Client c(emu_);
  // A wrong or absent token gives 401, while a good token for a toolchain outside the grant gives
  // 403.
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::string(k.toolchain) + " " + k.auth);
    Got got = c.Call("GET", std::string("/globalauth/toolchainids/") + k.toolchain, "", k.auth);
    EXPECT_EQ(got.status, k.want);
    // Refusals carry a JSON object too, so a client can parse the body whatever the status.
    EXPECT_TRUE(got.Json().is_object());
  }
}

// The order of calls is the test: results are accepted before their build exists, a deployment is
// not, and the same requests are repeated once the build has been posted.
TEST_F(EmulatorTest, DeploymentsNeedAKnownBuildAndResultsTellWhetherItExists) {
  Client c(emu_);
  std::string results = Kelm("/buildartifacts/my%20app/builds/7/results");
  std::string record =
      R"({"contents":"eA==","lifecycle_stage":"unittest","test_artifact":"a.json"})";
  EXPECT_EQ(c.Call("POST", results, record).Json()["build_exists"], false);
  Got deploy = c.Call("POST", Kelm("/buildartifacts/my%20app/builds/7/deployments"),
                      R"({"environment_name":"prod","status":"pass"})");
  EXPECT_EQ(deploy.status, 404);
  EXPECT_TRUE(deploy.Json()["status"].is_string());

  EXPECT_EQ(c.Call("POST", Kelm("/buildartifacts/my%20app/builds"),
                   R"({"build_id":"7","status":"PASS","repository":{}})")
                .status,
            200);
  EXPECT_EQ(c.Call("POST", Kelm("/buildartifacts/my%20app/builds/7/deployments"),
                   R"({"environment_name":"prod","status":"pass"})")
                .status,
            200);
  // This is the same record as the first one; the build posted in between is what turns
  // build_exists to true.
  EXPECT_EQ(c.Call("POST", results, record).Json()["build_exists"], true);

  ASSERT_EQ(emu_.Builds(kTC).size(), 1u);
  EXPECT_EQ(emu_.Builds(kTC)[0].App, "my app");
  // The record said "PASS". Builds are stored in lower case, which the gate relies on when it
  // compares the status with "pass" exactly.
  EXPECT_EQ(emu_.Builds(kTC)[0].Status, "pass");
  EXPECT_EQ(emu_.Deployments(kTC).size(), 1u);
  ASSERT_EQ(emu_.Results(kTC).size(), 2u);
  // BuildExisted describes the moment a result arrived, so the first result keeps false although
  // the build is known by now.
  EXPECT_FALSE(emu_.Results(kTC)[0].BuildExisted);
  EXPECT_EQ(emu_.Results(kTC)[1].Artifact, "a.json");
}

TEST_F(EmulatorTest, LargeResultsAreCountedNotKeptAndRefusedAboveTheLimit) {
  Emulator small({.KeptBodyBytes = 1024});
  ASSERT_FALSE(small.Start());
  // The body is slightly over 2 MiB: it fits under this 3 MiB limit and exceeds the 1 MiB one set
  // below. The limit changes on the running server, between two requests of the same client.
  small.SetMaxBodyBytes(3u << 20);
  std::string body = R"({"contents":")" + std::string(2u << 20, 'A') +
                     R"(","lifecycle_stage":"fvt","test_artifact":"big.xml"})";
  Client c(small);
  std::string path =
      std::string("/kelm/v3/toolchainids/") + kTC + "/buildartifacts/a/builds/1/results";
  EXPECT_EQ(c.Call("POST", path, body).status, 200);
  small.SetMaxBodyBytes(1u << 20);
  Got refused = c.Call("POST", path, body);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.Json()["status"], "payload_too_large");

  std::vector<RecordedRequest> reqs = small.Requests();
  // The refused request is recorded as well, but it leaves no stored result, so there are two
  // requests and one result.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0].BodyTruncated);
  EXPECT_EQ(reqs[0].Body.size(), 1024u);
  EXPECT_EQ(reqs[0].BodySize, body.size());
  // SHA-256 yields 32 bytes, hence 64 hex digits.
  EXPECT_EQ(reqs[0].BodySHA256.size(), 64u);
  ASSERT_EQ(small.Results(kTC).size(), 1u);
  // These fields come after 2 MiB of contents, far beyond the 1024 bytes kept, so they cannot have
  // been taken from the recorded prefix.
  EXPECT_EQ(small.Results(kTC)[0].LifecycleStage, "fvt");
  EXPECT_EQ(small.Results(kTC)[0].Artifact, "big.xml");
}

TEST_F(EmulatorTest, CustomDatasetsAreCreatedThenUpdated) {
  Client c(emu_);
  std::string path = Kelm("/lifecyclestages");
  std::string dataset = R"({"lifecycle_stage":"perf","type_of_test":"test","label":"Perf"})";
  // PUT updates and does not create, so it gets 404 until the POST has made the dataset; a second
  // POST then conflicts with 409.
  EXPECT_EQ(c.Call("PUT", path, dataset).status, 404);
  EXPECT_EQ(c.Call("POST", path, dataset).status, 200);
  EXPECT_EQ(c.Call("POST", path, dataset).status, 409);
  EXPECT_EQ(c.Call("PUT", path, R"({"lifecycle_stage":"perf","type_of_test":"test","label":"P2"})")
                .status,
            200);
  EXPECT_EQ(
      c.Call("PUT", path, R"({"lifecycle_stage":"perf","type_of_test":"code","label":"P"})").status,
      400);
  Got list = c.Call("GET", path);
  // The whole text is compared: nlohmann::json sorts object keys, so the order is fixed. Label
  // "P2" shows that the refused PUT with type "code" changed nothing.
  EXPECT_EQ(
      list.body,
      R"({"lifecycle_stages":[{"label":"P2","lifecycle_stage":"perf","type_of_test":"test"}]})");
}

TEST_F(EmulatorTest, PoliciesArePutAndListedAsABareArray) {
  Client c(emu_);
  std::string policy = R"({"name":"p 1","description":"d","rules":[{"stage":"unittest"}]})";
  EXPECT_EQ(c.Call("PUT", Gate("/policies/p%201"), policy).status, 201);
  EXPECT_EQ(c.Call("PUT", Gate("/policies/p%201"), policy).status, 200);
  // An array of rules is present but empty, which is refused; the listing below therefore holds
  // one policy.
  EXPECT_EQ(c.Call("PUT", Gate("/policies/p2"), R"({"name":"p2","rules":[]})").status, 400);
  Got list = c.Call("GET", Gate("/policies"));
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, R"([{"description":"d","name":"p 1","rules":[{"stage":"unittest"}]}])");
}

TEST_F(EmulatorTest, GateProceedsOnlyForAPassedBuildWithTheNamedResults) {
  emu_.AddPolicy(kTC, "gold", R"({"rules":[{"stage":"unittest"}]})");
  emu_.AddBuild(kTC, "app", "ok", "pass");
  emu_.AddBuild(kTC, "app", "bad", "fail");
  Client c(emu_);
  // Results are posted over HTTP because the emulator has setters for builds and policies but none
  // for results.
  ASSERT_EQ(c.Call("POST", Kelm("/buildartifacts/app/builds/ok/results"),
                   R"({"contents":"","lifecycle_stage":"unittest"})")
                .status,
            200);
  struct Case {
    const char* build;
    const char* policy;
    const char* query;
    int status;
    // Not looked at when the expected status is other than 200.
    bool proceed;
  } const kCases[] = {
      {"ok", "gold", "", 200, true},
      {"ok", "gold", "?lifecycle_stage_names=unittest", 200, true},
      {"ok", "gold", "?lifecycle_stage_names=fvt", 200, false},
      {"bad", "gold", "", 200, false},
      {"missing", "gold", "", 200, false},
      {"ok", "silver", "", 404, false},
  };
  // Build "ok" has a unittest result and no fvt result, so naming fvt turns proceed to false. An
  // unknown build is still a decision, with status 200 and proceed false, whereas an unknown
  // policy is a 404.
  for (const Case& k : kCases) {
    std::string path = Gate(std::string("/buildartifacts/app/builds/") + k.build + "/policies/" +
                            k.policy + "/decisions" + k.query);
    SCOPED_TRACE(path);
    Got got = c.Call("POST", path);
    ASSERT_EQ(got.status, k.status);
    if (k.status != 200) {
      EXPECT_TRUE(got.Json()["error"].is_string());
      continue;
    }
    EXPECT_TRUE(got.Json()["decision_id"].is_string());
    EXPECT_EQ(got.Json()["contents"]["proceed"], k.proceed);
  }
}

TEST_F(EmulatorTest, SonarTaskWalksThroughItsStatesAndIssuesArePaged) {
  SonarAnalysis a;
  a.TaskStates = {"PENDING", "IN_PROGRESS", "SUCCESS"};
  a.OpenIssues = 300;
  emu_.AddSonarAnalysis(a);
  Client c(emu_);
  std::string basic = "Basic c29uYXItZGVtby10b2tlbjo=";  // "sonar-demo-token:"
  std::vector<std::string> seen;
  // Four queries against three states: the fourth shows that the last state repeats.
  for (int i = 0; i < 4; ++i) {
    Got got = c.Call("GET", "/sonarqube/api/ce/task?id=" + a.TaskID, "", basic);
    seen.push_back(got.Json()["task"]["status"]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"PENDING", "IN_PROGRESS", "SUCCESS", "SUCCESS"}));
  EXPECT_EQ(c.Call("GET", "/sonarqube/api/ce/task?id=" + a.TaskID, "", "Basic eDo=").status, 401);

  std::string search = "/sonarqube/api/issues/search?statuses=OPEN&projectKeys=" + a.ProjectKey;
  EXPECT_EQ(c.Call("GET", search + "&ps=250&p=1", "", basic).Json()["issues"].size(), 250u);
  // With 300 open issues and 250 to a page, the second page holds the remaining 50.
  EXPECT_EQ(c.Call("GET", search + "&ps=250&p=2", "", basic).Json()["issues"].size(), 50u);
  Got gate = c.Call("GET", "/sonarqube/api/qualitygates/project_status?analysisId=" + a.AnalysisID,
                    "", basic);
  EXPECT_EQ(gate.Json()["projectStatus"]["status"], "OK");
  Got measures =
      c.Call("GET",
             "/sonarqube/api/measures/component?metricKeys=reliability_rating,"
             "security_rating,sqale_rating&component=" +
                 a.ProjectKey + "&componentKey=" + a.ProjectKey + "&analysisId=" + a.AnalysisID,
             "", basic);
  // One measure for each of the three metric keys asked for, which are the default Ratings of
  // SonarAnalysis.
  EXPECT_EQ(measures.Json()["component"]["measures"].size(), 3u);
  EXPECT_NE(emu_.ReportTaskText(a).find("ceTaskUrl=" + emu_.SonarURL() + "/api/ce/task?id="),
            std::string::npos);
}

TEST_F(EmulatorTest, ProgrammedAnswersComeInOrderThenTheBuiltInOnesReturn) {
  std::string path = "/globalauth/toolchainids/tc-1";
  emu_.Program("GET", path, {.Status = 500, .Body = R"({"error":"x"})", .Times = 1});
  // Both answers match the path. The exact one was programmed first and serves one request, so the
  // wildcard takes the second request and the built-in answer the third.
  emu_.Program("GET", "/globalauth/*", {.Status = 503, .Body = "down", .Times = 1});
  Client c(emu_);
  EXPECT_EQ(c.Call("GET", path).status, 500);
  EXPECT_EQ(c.Call("GET", path).body, "down");
  EXPECT_EQ(c.Call("GET", path).status, 200);
}

TEST_F(EmulatorTest, DelayedAndUnansweredRequests) {
  emu_.Program("POST", "/slow", {.Status = 201, .Delay = 300ms});
  // Status stays 0 here, so the delay applies to the built-in answer.
  emu_.Program("GET", "/globalauth/toolchainids/tc-1", {.Delay = 200ms});
  emu_.Program("*", "/gone", {.CloseWithoutAnswer = true});
  Client c(emu_);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Call("POST", "/slow").status, 201);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(c.Call("GET", "/globalauth/toolchainids/tc-1").status, 200);  // built-in, late
  EXPECT_EQ(c.Call("GET", "/gone").status, 0);
  std::vector<RecordedRequest> reqs = emu_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Zero on both sides: the client got no answer, and the request is still recorded, with no
  // status.
  EXPECT_EQ(reqs[2].Status, 0);
}

TEST_F(EmulatorTest, RecordsEveryRequestAsSentAndCountsConnections) {
  Client c(emu_);
  // The escaped slash has to survive in the recorded path; decoded, it would split the application
  // name into two segments.
  c.Call("POST", "/kelm/v3/toolchainids/tc-1/buildartifacts/my%2Fapp/builds?x=1", "{\"a\":1}");
  c.Call("GET", "/globalauth/toolchainids/tc-1");
  c.Call("GET", "/globalauth/toolchainids/tc-1");
  // Three calls on one kept-alive connection count as one.
  EXPECT_EQ(emu_.ConnectionCount(), 1);
  Client other(emu_);
  other.Call("GET", "/globalauth/toolchainids/tc-1");
  EXPECT_EQ(emu_.ConnectionCount(), 2);

  std::vector<RecordedRequest> reqs = emu_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Path, "/kelm/v3/toolchainids/tc-1/buildartifacts/my%2Fapp/builds");
  EXPECT_EQ(reqs[0].Query, "x=1");
  EXPECT_EQ(reqs[0].Body, "{\"a\":1}");
  EXPECT_EQ(reqs[0].Header("authorization"), kDemoAccessToken);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // Nothing here sends this header, so finding it would mean that the server had added an entry of
  // its own to the record.
  EXPECT_FALSE(reqs[0].HasHeader("REMOTE_ADDR"));
  EXPECT_EQ(reqs[0].Status, 400);  // not a build record
  EXPECT_EQ(reqs[2].Connection, 1);
  EXPECT_EQ(reqs[3].Connection, 2);
}

// One TLS connection written and read byte for byte (no HTTP library between), for requests that
// no client library would send.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // A failed TCP connect skips the handshake, yet ctx_ and ssl_ exist either way for the
    // destructor to free.
    connected_ = connected_ && SSL_connect(ssl_) == 1;  // the test talks to its own server
  }
  ~RawConnection() {
    // SSL_set_fd leaves the descriptor with its caller, so freeing the session does not close it
    // and it is closed separately. No TLS shutdown is sent: the peer sees the socket go without a
    // close alert.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    // The socket blocks and partial writes are off by default in OpenSSL, so a success covers the
    // whole string.
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  // Everything the server sends until it ends the connection; `ended` stays false when it is
  // still open after `limit`.
  std::string ReadToEnd(bool& ended, std::chrono::milliseconds limit = 5s) {
    std::string out;
    ended = false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      // Bytes already decrypted wait inside OpenSSL, where poll() cannot see them; polling first
      // could stall although data is at hand.
      if (SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check the deadline again on a silent
        // connection.
        if (::poll(&p, 1, 100) != 1) continue;
      }
      int n = SSL_read(ssl_, buffer, sizeof buffer);
      // An orderly TLS close and a dropped connection both count as the end.
      if (n <= 0) {
        ended = true;
        break;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
};

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(EmulatorTest, ARequestNotReadWholeEndsItsConnection) {
  // What follows each of these requests on the connection looks like a request of its own; it
  // must not be answered (or recorded) as one.
  const std::string next = "GET /globalauth/toolchainids/tc-1 HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string want_status_line;
    // Zero where the request is refused without being recorded, one for the GET that is answered
    // normally.
    size_t want_recorded;
  };
  const Case cases[] = {
      {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414 ", 0},
      {"unknown method with a body",
       "BREW /pot HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(next.size()) +
           "\r\n\r\n" + next,
       "HTTP/1.1 400 ", 0},
      {"GET with a body",
       "GET /globalauth/toolchainids/tc-1 HTTP/1.1\r\nHost: x\r\nAuthorization: " +
           std::string(kDemoAccessToken) + "\r\nContent-Length: " + std::to_string(next.size()) +
           "\r\n\r\n" + next,
       "HTTP/1.1 200 ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected counts are per case, so records of the case before must go.
    emu_.ClearRequests();
    {
      // The inner scope closes this connection before the check for late requests below.
      RawConnection raw(emu_.Port());
      ASSERT_TRUE(raw.connected());
      // In the two cases with a body, `next` is sent twice, once as the declared body and once
      // after it. Taking up either copy would show as a second status line.
      ASSERT_TRUE(raw.Send(c.request + next));
      bool ended = false;
      std::string answers = raw.ReadToEnd(ended);
      EXPECT_TRUE(ended) << "the connection stayed open";
      EXPECT_EQ(answers.rfind(c.want_status_line, 0), 0u) << answers.substr(0, 200);
      EXPECT_EQ(Count(answers, "HTTP/1.1 "), 1u) << answers;
      EXPECT_NE(answers.find("Connection: close\r\n"), std::string::npos) << answers;
    }
    // Nor is the rest taken up once the peer has gone.
    EXPECT_FALSE(emu_.WaitForRequests(c.want_recorded + 1, 300ms));
    // The wait just above has to run out: for an expected count of 1 it waits for a second record.
    // This line also catches too few.
    EXPECT_EQ(emu_.Requests().size(), c.want_recorded);
  }
  // A request read whole keeps its connection for the next one.
  RawConnection raw(emu_.Port());
  ASSERT_TRUE(raw.connected());
  // `next` has no Authorization header, so it gets 401. The second pass shows that such a refusal
  // leaves the connection usable, and each pass lasts the full 500 ms because the server does not
  // hang up.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(raw.Send(next));
    bool ended = false;
    std::string answer = raw.ReadToEnd(ended, 500ms);
    EXPECT_FALSE(ended);
    EXPECT_EQ(answer.rfind("HTTP/1.1 401 ", 0), 0u) << answer;
  }
}

TEST(Emulator, StartsFastAndStopsPromptlyWithAnIdleConnectionOpen) {
  Emulator emu;
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(emu.Start());
  auto started = std::chrono::steady_clock::now() - start;
  EXPECT_LT(started, 1s);  // typically a few milliseconds
  EXPECT_TRUE(std::filesystem::exists(emu.CAPath()));
  Client c(emu);
  // The keep-alive connection opened here stays idle during Stop, which must not wait for the
  // client to leave.
  EXPECT_EQ(c.Call("GET", "/globalauth/toolchainids/x").status, 200);
  start = std::chrono::steady_clock::now();
  emu.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // CertDir was left empty, so the PEM files were in a temporary folder that goes with Stop.
  EXPECT_FALSE(std::filesystem::exists(emu.CAPath()));
}

}  // namespace
}  // namespace emulator
