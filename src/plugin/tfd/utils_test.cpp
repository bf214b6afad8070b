// Tests of the HTTP exchange, endpoint discovery, the job link and the service base rule, all
// against the fake transport (no sockets).
#include "plugin/tfd/utils.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "build_settings.h"
#include "kit/trace/trace.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_support.h"

namespace tfd {
namespace {

using kit::net::BodyChunkReader;
using kit::net::BodyProducer;
using kit::net::ScopedTransport;
using testing_support::FakeTransport;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// The value is the whole Authorization header, scheme word included, as HTTPRequest takes it. The
// trace test searches for the part "s3cr3t", so a changed token has to keep that text or the
// search proves nothing.
constexpr char kToken[] = "Bearer s3cr3t-token";

// A self-signed test certificate in PEM form.
std::string CertificatePEM() {
  return ReadFile(std::string(TFD_FIXTURE_DIR) + "/tls/certificate.pem");
}

// Every test runs with a fake transport, a trace file of its own and the variables that change
// the exchange unset.
class ServiceTest : public testing::Test {
 protected:
  // Runs after the members below are built, so dir_ already has its path. HTTPRequest installs a
  // printer from ContextTrace, which takes the place of the null logger below and sends the dumps
  // to this file. A test that works on a copy of context_ writes to the same file.
  ServiceTest() {
    context_.ContextTrace = (dir_.path() / "trace.log").string();
    context_.IamToken = kToken;
  }

  // Gives all that was traced since the test began, not just the last exchange. Tests that loop
  // over cases therefore note the length before a call and cut that much off afterwards.
  std::string Trace() const { return ReadFile(dir_.path() / "trace.log"); }

  // Members are destroyed in reverse order. With the directory declared first, the logger scope
  // ends before the directory that holds the trace file goes.
  TempDir dir_;
  ScopedEnv ca_{"ADDITIONAL_CA_CERT", std::nullopt};
  ScopedEnv broker_{"TFD_BROKER_URL", std::nullopt};
  ScopedEnv cluster_{"TALLYFOLD_CLUSTER_URL", std::nullopt};
  // Tracing starts out silent, and the scope bounds the printers that the calls under test install
  // in its place.
  kit::trace::ScopedLogger logger_{std::make_unique<kit::trace::NullLogger>()};
  FakeTransport fake_;
  // Has to follow fake_, which it is built from: the fake must exist before it is put in use and
  // must outlive that use.
  ScopedTransport use_fake_{fake_};
  Context context_;
};

using HTTPRequestTest = ServiceTest;

TEST_F(HTTPRequestTest, SendsMethodURLAuthorizationAndBodyUnchanged) {
  fake_.Answer(200, "{}");
  base::Result<HTTPResponse> got =
      HTTPRequest(context_, "PUT", "https://kelm.example.com/v3/x", kToken, "{\"a\":1}");
  ASSERT_TRUE(got);
  // Stops the test on a wrong count, because the reference taken next would otherwise index an
  // empty list.
  ASSERT_EQ(fake_.requests().size(), 1u);
  const testing_support::RecordedRequest& sent = fake_.requests()[0];
  EXPECT_EQ(sent.Method, "PUT");
  EXPECT_EQ(sent.URL, "https://kelm.example.com/v3/x");
  EXPECT_EQ(sent.Authorization, kToken);
  EXPECT_EQ(sent.Body, "{\"a\":1}");
  EXPECT_FALSE(sent.Streamed);
  // The fixture unsets ADDITIONAL_CA_CERT, so a setting on the machine that runs the tests cannot
  // add certificates here.
  EXPECT_TRUE(sent.ExtraRootCertificates.empty());
}

TEST_F(HTTPRequestTest, DecodesTheFirstJSONValueByShape) {
  // The two expected texts complement each other. A missing body and an empty object both trace as
  // "map[]", so want_json is what tells them apart, as "null" and "{}".
  struct Case {
    const char* name;
    const char* method;
    const char* url;
    int status;
    const char* answer;
    const char* want_json;    // the decoded body written back as JSON
    const char* want_traced;  // the "Body:" line of the answer dump
  };
  // Meets both URL conditions of the policy list rule. The later rows break one condition at a
  // time, the method, the ending or the word "gateservice", and then the ordinary rule for objects
  // applies: "[1]" becomes null and {"a":1} stays as it is.
  const char* kPolicies = "https://gateservice.example.com/api/v5/toolchainids/tc/policies";
  const Case cases[] = {
      {"object", "GET", "https://kelm.example.com/x", 200, R"({"b":2,"a":"x"})",
       R"({"a":"x","b":2})", "Body:  map[a:x b:2]\n"},
      {"empty object", "GET", "https://kelm.example.com/x", 200, "{}", "{}", "Body:  map[]\n"},
      {"HTML error page", "GET", "https://kelm.example.com/x", 404,
       "<html><body>Not Found</body></html>", "null", "Body:  map[]\n"},
      {"empty answer", "POST", "https://kelm.example.com/x", 200, "", "null", "Body:  map[]\n"},
      {"JSON null", "GET", "https://kelm.example.com/x", 200, "null", "null", "Body:  map[]\n"},
      {"a list where an object belongs", "GET", "https://kelm.example.com/x", 200, "[1]", "null",
       "Body:  map[]\n"},
      {"only the first value counts", "GET", "https://kelm.example.com/x", 200,
       R"({"a":1} {"b":2} garbage)", R"({"a":1})", "Body:  map[a:1]\n"},
      {"policy list", "GET", kPolicies, 200, R"([{"name":"p1"},{"name":"p2"}])",
       R"({"policies":[{"name":"p1"},{"name":"p2"}]})",
       "Body:  map[policies:[map[name:p1] map[name:p2]]]\n"},
      {"empty policy list", "GET", kPolicies, 200, "[]", R"({"policies":[]})",
       "Body:  map[policies:[]]\n"},
      {"refused policy list", "GET", kPolicies, 401, R"({"message":"no"})", R"({"policies":null})",
       "Body:  map[policies:[]]\n"},
      {"policy list by POST", "POST", kPolicies, 200, R"({"a":1})", R"({"a":1})",
       "Body:  map[a:1]\n"},
      {"policy list method is case sensitive", "get", kPolicies, 200, "[1]", "null",
       "Body:  map[]\n"},
      {"trailing slash is no policy list", "GET",
       "https://gateservice.example.com/api/v5/toolchainids/tc/policies/", 200, R"({"a":1})",
       R"({"a":1})", "Body:  map[a:1]\n"},
      {"policy list needs gateservice in the URL", "GET",
       "https://gates.example.com/api/v5/toolchainids/tc/policies", 200, "[1]", "null",
       "Body:  map[]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Answer(c.status, c.answer);
    // All rows trace to one file. Without this mark, a row could pass on the dump of an earlier
    // row with the same status and body.
    std::string before = Trace();
    base::Result<HTTPResponse> got = HTTPRequest(context_, c.method, c.url, kToken, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Status, c.status);
    // Members come back sorted by key whatever their order in the answer: {"b":2,"a":"x"} is
    // written as {"a":"x","b":2}.
    EXPECT_EQ(base::json::Write(got->Body), c.want_json);
    std::string dump = Trace().substr(before.size());
    // Status and body lines are searched for as one text, so they must stand next to each other in
    // the same dump.
    EXPECT_NE(dump.find("StatusCode:  " + std::to_string(c.status) + "\n" + c.want_traced),
              std::string::npos)
        << dump;
  }
}

TEST_F(HTTPRequestTest, TracesRequestAndAnswerByteForByte) {
  fake_.Answer(404, "<html>not here</html>");
  ASSERT_TRUE(HTTPRequest(context_, "GET", "https://kelm.example.com/v3/x", kToken, std::nullopt));
  // The body has a "status" of 400 while the transport reports 200, which shows that StatusCode
  // comes from the transport. The number 1000000 is traced as 1e+06, and "n" comes before "status"
  // because keys are sorted.
  fake_.Answer(200, R"({"status":400,"n":1000000})");
  ASSERT_TRUE(
      HTTPRequest(context_, "POST", "https://kelm.example.com/v3/y", kToken, R"({"k":"v"})"));
  // Compares the whole file, so it also pins that the second exchange is appended to the first,
  // with the blank lines between them. A request without a body prints "<nil>", unlike an answer
  // without an object, which prints "map[]".
  EXPECT_EQ(Trace(),
            "\n"
            "****************** REQUEST **********************\n"
            "Method:  GET\n"
            "Url:  https://kelm.example.com/v3/x\n"
            "Body:  <nil>\n"
            "Header.Authorization: *****\n"
            "Header.Content-Type:  application/json\n"
            "*************************************************\n"
            "\n"
            "****************** RESPONSE **********************\n"
            "StatusCode:  404\n"
            "Body:  map[]\n"
            "*************************************************\n"
            "\n"
            "\n"
            "****************** REQUEST **********************\n"
            "Method:  POST\n"
            "Url:  https://kelm.example.com/v3/y\n"
            "Body:  {\"k\":\"v\"}\n"
            "Header.Authorization: *****\n"
            "Header.Content-Type:  application/json\n"
            "*************************************************\n"
            "\n"
            "****************** RESPONSE **********************\n"
            "StatusCode:  200\n"
            "Body:  map[n:1e+06 status:400]\n"
            "*************************************************\n"
            "\n");
  // Stands apart from the layout check, so it still guards the token when the expected text above
  // is edited.
  EXPECT_EQ(Trace().find("s3cr3t"), std::string::npos);
}

TEST_F(HTTPRequestTest, NoAnswerGivesStatusZeroAndTheClientsText) {
  fake_.Fail("Get \"https://kelm.example.com/x\": Could not resolve host: kelm.example.com");
  base::Result<HTTPResponse> got =
      HTTPRequest(context_, "GET", "https://kelm.example.com/x", kToken, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "Get \"https://kelm.example.com/x\": Could not resolve host: kelm.example.com");
  std::string trace = Trace();
  // Starts with the line that closes the request dump. Matching it at the end of the file shows
  // that the error block follows the request directly and that no answer dump is written.
  const std::string want_tail =
      "*************************************************\n"
      "\n"
      "****************** ERROR RESPONSE **********************\n"
      "Error: Get \"https://kelm.example.com/x\": Could not resolve host: kelm.example.com\n"
      "********************************************************\n";
  // The sizes are unsigned: with a trace shorter than the tail, the subtraction in the next check
  // would wrap round to a huge offset.
  ASSERT_GE(trace.size(), want_tail.size());
  EXPECT_EQ(trace.substr(trace.size() - want_tail.size()), want_tail);
}

TEST_F(HTTPRequestTest, StreamsAProducedBodyToTheTransportAndTheTrace) {
  std::string content;
  // The letters repeat after 26 bytes (i = 25 gives 'z', i = 26 gives 'a' again), so a piece that
  // is lost, repeated or moved normally shows up in the comparison.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>('a' + i % 26);
  BodyProducer producer;
  producer.Size = content.size();
  int opened = 0;
  // Each call returns a reader with its own offset, so the second pass starts again at the first
  // byte. The offset sits behind a shared pointer because a lambda cannot change its captured
  // copies without being mutable, and copies of one reader must carry on from the same place.
  // Content is captured by reference and has to outlive the readers.
  producer.Open = [&content, &opened]() -> BodyChunkReader {
    ++opened;
    auto offset = std::make_shared<size_t>(0);
    return [&content, offset](char* buffer, size_t capacity) -> base::Result<size_t> {
      // Takes what fits or what is left, whichever is smaller. With a capacity of 32768, the
      // 100000 bytes come as three full pieces and one of 1696, after which n is 0, which marks
      // the end.
      size_t n = std::min(capacity, content.size() - *offset);
      content.copy(buffer, n, *offset);
      *offset += n;
      return n;
    };
  };
  fake_.Answer(200, "{}");
  ASSERT_TRUE(HTTPRequest(context_, "POST", "https://kelm.example.com/r", kToken, producer));
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_TRUE(fake_.requests()[0].Streamed);
  EXPECT_EQ(fake_.requests()[0].Body, content);
  EXPECT_EQ(opened, 2);  // once for the trace, once for the send
  // Url line, body and header line are searched for as one text, so the trace must join the pieces
  // with nothing between them.
  EXPECT_NE(Trace().find("Url:  https://kelm.example.com/r\nBody:  " + content +
                         "\nHeader.Authorization: *****\n"),
            std::string::npos);
}

TEST_F(HTTPRequestTest, StreamedBodyIsNotReadWhenTracingIsOff) {
  // Here the value is a switch and not a file name: "false" turns tracing off.
  context_.ContextTrace = "false";
  BodyProducer producer;
  producer.Size = 3;
  int opened = 0;
  producer.Open = [&opened]() -> BodyChunkReader {
    ++opened;
    // Remembers that the three bytes were handed out, so the next call returns 0 and ends the
    // body. Without it the reader would supply "abc" for ever.
    auto done = std::make_shared<bool>(false);
    return [done](char* buffer, size_t) -> base::Result<size_t> {
      if (*done) return size_t{0};
      *done = true;
      buffer[0] = 'a';
      buffer[1] = 'b';
      buffer[2] = 'c';
      return size_t{3};
    };
  };
  fake_.Answer(200, "{}");
  ASSERT_TRUE(HTTPRequest(context_, "POST", "https://kelm.example.com/r", kToken, producer));
  // One open fewer than with tracing on: the body is opened for the send alone, so a large upload
  // is not read twice for a trace that nobody sees.
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(fake_.requests()[0].Body, "abc");
}

TEST_F(HTTPRequestTest, ReadsExtraCertificatesOnEveryCall) {
  const std::string pem_path = dir_.Write("ca.pem", CertificatePEM()).string();
  const std::string empty_path = dir_.Write("empty.pem", "no certificates here\n").string();
  const std::string missing_path = (dir_.path() / "missing.pem").string();
  // The path is quoted in the trace: a Windows path's separators come out doubled.
  auto quoted = [](const std::string& path) {
    // The path appears quoted right after "Failed to append" and plain everywhere else, so the
    // expected texts use both forms. As an example, C:\t\ca.pem is quoted as "C:\\t\\ca.pem".
    std::string text = "\"";
    for (char c : path) {
      if (c == '\\') text += '\\';
      text += c;
    }
    return text + "\"";
  };
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    size_t want_certificates;
    std::string want_trace;  // the lines between the request dump and the answer dump
  };
  // A file that cannot be used costs no more than its certificates: every row expects the call to
  // succeed. A readable file without certificates gives just the closing note, while one that
  // cannot be read gives the reason first.
  std::vector<Case> cases = {
      {"unset", std::nullopt, 0, ""},
      {"empty counts as unset", "", 0, ""},
      {"one certificate", pem_path, 1, "Additional cert provided, using:  " + pem_path + "\n"},
      {"no certificate in the file", empty_path, 0,
       "Additional cert provided, using:  " + empty_path +
           "\nNo certs appended, using system certs only\n"},
      {"missing file", missing_path, 0,
       "Additional cert provided, using:  " + missing_path + "\nFailed to append " +
           quoted(missing_path) + " to RootCAs: open " + missing_path +
           ": no such file or directory\nNo certs appended, using system certs only\n"},
  };
#ifndef _WIN32  // no FIFOs and no endless device on Windows
  // A plain open of a FIFO for reading waits until something opens it for writing, and nothing
  // here does. If the check for a regular file were lost, this row would hang instead of failing.
  const std::string fifo_path = (dir_.path() / "fifo.pem").string();
  testing_support::MakeFifo(fifo_path);
  // The link leads to a source without an end, so reading the file to its end would not finish.
  // The name ends in .pem like the others, which shows that the name does not decide.
  const std::string endless_path = (dir_.path() / "zero.pem").string();
  testing_support::MakeEndlessLink(endless_path);
  // Read without waiting on a writer or reading for ever.
  cases.push_back({"a FIFO", fifo_path, 0,
                   "Additional cert provided, using:  " + fifo_path + "\nFailed to append " +
                       quoted(fifo_path) + " to RootCAs: read " + fifo_path +
                       ": not a regular file\nNo certs appended, using system certs only\n"});
  cases.push_back({"a link to an endless device", endless_path, 0,
                   "Additional cert provided, using:  " + endless_path + "\nFailed to append " +
                       quoted(endless_path) + " to RootCAs: read " + endless_path +
                       ": not a regular file\nNo certs appended, using system certs only\n"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the variable for this row and ends with the loop pass. The values differ between calls
    // within one process, so a certificate list kept from the first call would fail the later
    // rows.
    ScopedEnv ca("ADDITIONAL_CA_CERT", c.variable);
    // The fake keeps the requests of earlier rows, so the row is checked by growth of one and by
    // the last entry.
    size_t before_requests = fake_.requests().size();
    fake_.Answer(200, "{}");
    std::string before = Trace();
    ASSERT_TRUE(HTTPRequest(context_, "GET", "https://kelm.example.com/x", kToken, std::nullopt));
    ASSERT_EQ(fake_.requests().size(), before_requests + 1);
    EXPECT_EQ(fake_.requests().back().ExtraRootCertificates.size(), c.want_certificates);
    std::string dump = Trace().substr(before.size());
    // The blank line belongs to the search text: the first match is the end of the request dump,
    // and what follows up to the answer's heading is the certificate report. When the variable is
    // unset both positions coincide and the cut is empty.
    const std::string request_end = "*************************************************\n\n";
    size_t from = dump.find(request_end);
    size_t to = dump.find("****************** RESPONSE");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    from += request_end.size();
    EXPECT_EQ(dump.substr(from, to - from), c.want_trace);
  }
}

// ---- endpoint discovery ----

constexpr char kBrokerAnswer[] = R"({"service_urls":{"kelm":"https://kelm.example.com",
  "gateservice":"https://gateservice.example.com","vornbroker":"https://vb.example.com",
  "cfapi":"https://api.example.com","controlcenter":"https://cloud.example.com",
  "envid":"env-1"},"other":true})";

using GetTallyfoldServerDetailsTest = ServiceTest;

TEST_F(GetTallyfoldServerDetailsTest, StoresTheSixServiceURLs) {
  // Overrides the fixture's unset variable for this test, so the expected URL does not depend on
  // the build's settings.
  ScopedEnv broker("TFD_BROKER_URL", "https://broker.test");
  context_.ToolchainID = "tc-1";
  fake_.Answer(200, kBrokerAnswer);
  ASSERT_FALSE(GetTallyfoldServerDetails(context_));
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].Method, "GET");
  EXPECT_EQ(fake_.requests()[0].URL, "https://broker.test/globalauth/toolchainids/tc-1");
  EXPECT_EQ(fake_.requests()[0].Authorization, kToken);
  EXPECT_EQ(fake_.requests()[0].Body, std::nullopt);
  EXPECT_EQ(context_.KelmURL, "https://kelm.example.com");
  EXPECT_EQ(context_.GateserviceURL, "https://gateservice.example.com");
  EXPECT_EQ(context_.VornbrokerURL, "https://vb.example.com");
  EXPECT_EQ(context_.CfAPIURL, "https://api.example.com");
  EXPECT_EQ(context_.ControlCenterURL, "https://cloud.example.com");
  EXPECT_EQ(context_.EnvID, "env-1");
  // The first 33 characters are that line with its line break. It comes before the request dump,
  // so the printer for ContextTrace must be in place before HTTPRequest installs its own.
  EXPECT_EQ(Trace().substr(0, 33), "GetTallyfoldServerDetails called\n");
}

TEST_F(GetTallyfoldServerDetailsTest, PicksTheBrokerOfTheEnvironment) {
  struct Case {
    const char* environment;
    std::string want_base;
  };
  // TFD_BROKER_URL is unset by the fixture, so the environment decides. An empty environment name
  // gets the same base as "prod".
  const Case cases[] = {
      {"dev", settings::kBrokerURLDev},
      {"staging", settings::kBrokerURLStaging},
      {"prod", settings::kBrokerURLProd},
      {"", settings::kBrokerURLProd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    // A fresh copy for each row, so the URLs stored by one answer cannot carry over into the next.
    Context context = context_;
    context.SetEnv(c.environment);
    context.ToolchainID = "tc";
    fake_.Answer(200, kBrokerAnswer);
    ASSERT_FALSE(GetTallyfoldServerDetails(context));
    EXPECT_EQ(fake_.requests().back().URL, c.want_base + "/globalauth/toolchainids/tc");
  }
}

TEST_F(GetTallyfoldServerDetailsTest, ReportsEachFailure) {
  struct Case {
    const char* name;
    std::optional<int> status;  // nullopt: no answer
    std::string answer;         // the body, or the client's failure text
    std::string want_error;
    std::string want_trace;  // a line the trace must hold
  };
  // The URL in the first row is just text that the fake hands back and need not match the request.
  // The last two rows hold five good texts and one that is missing or a number, which must fail
  // like an answer with none.
  const Case cases[] = {
      {"no answer", std::nullopt, "Get \"https://b/x\": connection refused",
       "Get \"https://b/x\": connection refused",
       "GetTallyfoldServerDetails:  Get \"https://b/x\": connection refused\n"},
      {"403", 403, R"({"message":"denied"})", "You do not have access to the toolchain",
       "GetTallyfoldServerDetails: Failed with status 403:  map[message:denied]\n"},
      {"401", 401, "", "Authentication failed, try nimbra login",
       "GetTallyfoldServerDetails: Failed with 401:  map[]\n"},
      {"500 with an error object", 500, R"({"error":"x"})", "response code: 500body: map[error:x]",
       "GetTallyfoldServerDetails: Non 200 response, body:  map[error:x]\n"},
      {"404 with HTML", 404, "<html/>", "response code: 404body: map[]",
       "GetTallyfoldServerDetails: Non 200 response, body:  map[]\n"},
      {"200 not JSON", 200, "ok", std::string(kIncompleteBrokerAnswer), ""},
      {"200 without service_urls", 200, R"({"a":1})", std::string(kIncompleteBrokerAnswer), ""},
      {"200 service_urls not an object", 200, R"({"service_urls":"x"})",
       std::string(kIncompleteBrokerAnswer), ""},
      {"200 an entry missing", 200,
       R"({"service_urls":{"kelm":"k","gateservice":"g","vornbroker":"v","cfapi":"c",
           "controlcenter":"cc"}})",
       std::string(kIncompleteBrokerAnswer), ""},
      {"200 an entry not text", 200,
       R"({"service_urls":{"kelm":"k","gateservice":"g","vornbroker":"v","cfapi":"c",
           "controlcenter":"cc","envid":7}})",
       std::string(kIncompleteBrokerAnswer), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context = context_;
    context.ToolchainID = "tc";
    if (c.status) {
      fake_.Answer(*c.status, c.answer);
    } else {
      fake_.Fail(c.answer);
    }
    std::string before = Trace();
    base::Error err = GetTallyfoldServerDetails(context);
    EXPECT_EQ(err.text(), c.want_error);
    EXPECT_TRUE(static_cast<bool>(err));
    EXPECT_EQ(context.ToolchainID, "tc");
    // A failure leaves all six fields empty. For the rows with five good texts this means that the
    // whole set is checked before anything is stored, so a caller never sees half an answer.
    for (const std::string* field :
         {&context.KelmURL, &context.GateserviceURL, &context.VornbrokerURL, &context.CfAPIURL,
          &context.ControlCenterURL, &context.EnvID}) {
      EXPECT_EQ(*field, "");
    }
    // An empty want_trace is found at position 0, so the rows for status 200 make no demand on the
    // trace.
    EXPECT_NE(Trace().substr(before.size()).find(c.want_trace), std::string::npos);
  }
}

using AuthorizeUserTest = ServiceTest;

// Stands in for parsed flags. The returned function owns the map, so it can be built from a
// temporary, and std::less<> lets find take the string_view without making a string. An absent
// flag reads as "", the same as one given empty.
FlagLookup Flags(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::string {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
  };
}

TEST_F(AuthorizeUserTest, TheFlagWinsOverTheEnvironmentsToolchain) {
  ScopedEnv broker("TFD_BROKER_URL", "https://broker.test");
  context_.ToolchainID = "from-env";
  fake_.Answer(200, kBrokerAnswer);
  ASSERT_FALSE(AuthorizeUser(Flags({{"toolchainid", "from-flag"}}), context_));
  EXPECT_EQ(context_.ToolchainID, "from-flag");
  // The request is checked besides the context, which shows that the id is settled before the
  // broker is asked.
  EXPECT_EQ(fake_.requests().at(0).URL, "https://broker.test/globalauth/toolchainids/from-flag");
}

TEST_F(AuthorizeUserTest, KeepsTheEnvironmentsToolchainWhenTheFlagIsEmpty) {
  context_.ToolchainID = "from-env";
  fake_.Answer(200, kBrokerAnswer);
  ASSERT_FALSE(AuthorizeUser(Flags({{"toolchainid", ""}}), context_));
  EXPECT_EQ(context_.ToolchainID, "from-env");
}

// The fixture leaves ToolchainID empty and no flag is given. No answer is queued either, since the
// call must return before it reaches the transport.
TEST_F(AuthorizeUserTest, NoToolchainFailsBeforeAnyRequest) {
  base::Error err = AuthorizeUser(Flags({}), context_);
  EXPECT_EQ(err.text(), "toolchain ID value not provided");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AuthorizeUserTest, PutsFailedInFrontOfDiscoveryErrors) {
  context_.ToolchainID = "tc";
  fake_.Answer(500, R"({"error":"x"})");
  EXPECT_EQ(AuthorizeUser(Flags({}), context_).text(),
            "Failed response code: 500body: map[error:x]");
  // The same context serves a second call after a failed one: the toolchain id is still there and
  // is used again.
  fake_.Answer(403, "{}");
  EXPECT_EQ(AuthorizeUser(Flags({}), context_).text(),
            "Failed You do not have access to the toolchain");
}

// Covers the overload that takes the parser's own context instead of a lookup function.
// ToolchainID starts empty, so "tc-cli" can come from the command line alone.
TEST_F(AuthorizeUserTest, ReadsTheParsersFlags) {
  std::vector<base::cli::Flag> flag_table = {{"toolchainid, t", base::cli::FlagKind::kText, ""}};
  base::cli::Context flags;
  ASSERT_FALSE(base::cli::ParseFlags(flag_table, {"--toolchainid", "tc-cli"}, flags));
  fake_.Answer(200, kBrokerAnswer);
  ASSERT_FALSE(AuthorizeUser(flags, context_));
  EXPECT_EQ(context_.ToolchainID, "tc-cli");
}

// ---- job link ----

TEST(GetJobUrl, ComposesTheConsoleLink) {
  struct Case {
    const char* name;
    std::string flag;
    std::map<std::string, std::string> env;  // absent names are unset
    std::string console;
    std::string env_id;
    std::string want;
  };
  const std::map<std::string, std::string> pipeline = {{"QVS_URL", "https://q"},
                                                       {"PIPELINE_ID", "p"},
                                                       {"PIPELINE_STAGE_ID", "s"},
                                                       {"QVS_JOB_ID", "j"}};
  // Adds variables or replaces those already there, so {"QVS_URL", ""} makes a variable that is
  // set but empty.
  auto with = [&pipeline](std::map<std::string, std::string> extra) {
    std::map<std::string, std::string> all = pipeline;
    for (auto& [k, v] : extra) all[k] = v;
    return all;
  };
  // Removes the name altogether, which the loop below turns into an unset variable. Unset and
  // empty are separate cases that must both give no link.
  auto without = [&pipeline](const std::string& name) {
    std::map<std::string, std::string> all = pipeline;
    all.erase(name);
    return all;
  };
  const std::string kConsole = "https://cloud.example.com";
  // TASK_ID chooses the form: with "t" the path ends in j/x/t, or in j//t when the stage run is
  // unset, and with an empty one it ends in j even if the stage run is set. A bare host name
  // parses as a path, so scheme and host are both empty and the link starts with ":///".
  const Case cases[] = {
      {"flag wins", "https://my/job?x=1", pipeline, kConsole, "e", "https://my/job?x=1"},
      {"short form", "", pipeline, kConsole, "e",
       "https://cloud.example.com/devops/pipelines/p/s/j?env_id=e"},
      {"long form", "", with({{"PIPELINE_STAGE_EXECUTION_ID", "x"}, {"TASK_ID", "t"}}), kConsole,
       "e", "https://cloud.example.com/devops/pipelines/p/s/j/x/t?env_id=e"},
      {"long form without stage run", "", with({{"TASK_ID", "t"}}), kConsole, "e",
       "https://cloud.example.com/devops/pipelines/p/s/j//t?env_id=e"},
      {"empty task id is the short form", "",
       with({{"TASK_ID", ""}, {"PIPELINE_STAGE_EXECUTION_ID", "x"}}), kConsole, "e",
       "https://cloud.example.com/devops/pipelines/p/s/j?env_id=e"},
      {"QVS_URL empty", "", with({{"QVS_URL", ""}}), kConsole, "e", ""},
      {"QVS_URL unset", "", without("QVS_URL"), kConsole, "e", ""},
      {"PIPELINE_ID unset", "", without("PIPELINE_ID"), kConsole, "e", ""},
      {"PIPELINE_STAGE_ID unset", "", without("PIPELINE_STAGE_ID"), kConsole, "e", ""},
      {"QVS_JOB_ID empty", "", with({{"QVS_JOB_ID", ""}}), kConsole, "e", ""},
      {"console path and query dropped, port kept", "", pipeline,
       "HTTPS://Cloud.Example.com:8443/console/x?y=1#f", "e",
       "https://Cloud.Example.com:8443/devops/pipelines/p/s/j?env_id=e"},
      {"console empty", "", pipeline, "", "e", ":///devops/pipelines/p/s/j?env_id=e"},
      {"console a bare host name", "", pipeline, "cloud.example.com", "e",
       ":///devops/pipelines/p/s/j?env_id=e"},
      {"env id empty", "", pipeline, kConsole, "",
       "https://cloud.example.com/devops/pipelines/p/s/j?env_id="},
      {"values inserted unescaped", "", with({{"PIPELINE_ID", "a b/c"}}), kConsole, "e&f",
       "https://cloud.example.com/devops/pipelines/a b/c/s/j?env_id=e&f"},
      {"console does not parse", "", pipeline, "://nohost", "e", ""},
  };
  // All the variables the cases use. Each row sets or unsets every one of them, so a test run that
  // is itself inside a pipeline does not leak its own values into the links.
  const char* const names[] = {
      "QVS_URL", "PIPELINE_ID", "PIPELINE_STAGE_ID", "QVS_JOB_ID", "PIPELINE_STAGE_EXECUTION_ID",
      "TASK_ID"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the guards alive until the end of the pass. They are held by pointer, so growth of the
    // vector moves the pointers and leaves the guards in place.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name : names) {
      auto it = c.env.find(name);
      env.push_back(std::make_unique<ScopedEnv>(
          name, it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
    Context context;
    context.ControlCenterURL = c.console;
    context.EnvID = c.env_id;
    EXPECT_EQ(GetJobUrl(Flags({{"joburl", c.flag}}), context), c.want);
  }
}

TEST(GetJobUrl, TracesAConsoleURLThatDoesNotParse) {
  TempDir dir;
  const std::string path = (dir.path() / "t.log").string();
  // This test does not use the fixture, so it installs a printer itself; the one set here is where
  // GetJobUrl's message must arrive.
  kit::trace::ScopedLogger logger(kit::trace::NewLogger(path));
  // All four must be set, since a missing one would also give "" and the test could not tell which
  // cause it met.
  ScopedEnv a("QVS_URL", "q"), b("PIPELINE_ID", "p"), c("PIPELINE_STAGE_ID", "s"),
      d("QVS_JOB_ID", "j");
  Context context;
  context.ControlCenterURL = "://nohost";
  EXPECT_EQ(GetJobUrl(Flags({}), context), "");
  EXPECT_EQ(ReadFile(path),
            "Failed to parse control center url to build the joburl:  parse \"://nohost\": "
            "missing protocol scheme\n");
}

// ---- service base rule ----

TEST(ServiceBaseURL, WritesTheBaseBackOrUsesTheClusterURL) {
  struct Case {
    const char* name;
    std::optional<std::string> cluster;
    std::string base;
    std::string want;  // "" when an error is expected
  };
  const Case cases[] = {
      {"plain base", std::nullopt, "https://kelm.example.com", "https://kelm.example.com"},
      {"trailing slash kept", std::nullopt, "https://kelm.example.com/",
       "https://kelm.example.com/"},
      {"canonical form", std::nullopt, "HTTPS://Kelm.Example.com/a b",
       "https://Kelm.Example.com/a%20b"},
      {"cluster replaces the base", "https://cluster.test", "https://kelm.example.com",
       "https://cluster.test/kelm"},
      {"cluster used unchanged", "https://cluster.test/", "https://kelm.example.com",
       "https://cluster.test//kelm"},
      {"empty cluster counts as unset", "", "https://kelm.example.com", "https://kelm.example.com"},
      {"bad base fails", std::nullopt, "://x", ""},
      {"bad base fails even with a cluster", "https://cluster.test", "://x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv cluster("TALLYFOLD_CLUSTER_URL", c.cluster);
    base::Result<std::string> got = ServiceBaseURL(c.base, kKelmSegment);
    // An empty want selects the error branch. The expected text there is fixed, so a new failing
    // row needs the base "://x" or a text of its own.
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "parse \"://x\": missing protocol scheme");
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(EscapeServicePathSegment, EscapesLikeASegmentAndNeverClimbs) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Dots are escaped just when they make up the whole name as "." or "..", so "..." and ".hidden"
  // stay readable. The slash in "a/b" becomes %2F, which keeps the name one segment instead of
  // two.
  const Case cases[] = {
      {"my-app", "my-app"},   {"a/b", "a%2Fb"}, {"release candidate", "release%20candidate"},
      {".", "%2E"},           {"..", "%2E%2E"}, {"...", "..."},
      {".hidden", ".hidden"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeServicePathSegment(c.name), c.want);
  }
}

}  // namespace
}  // namespace tfd
