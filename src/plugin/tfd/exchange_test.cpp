// SPDX-License-Identifier: Apache-2.0
// Tests of the authenticated HTTP exchange against the fake transport (no sockets).
#include "plugin/tfd/exchange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "plugin/tfd/utils_test.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_support.h"

namespace tfd {
namespace {

using kit::net::BodyChunkReader;
using kit::net::BodyProducer;
using service_testing::kToken;
using testing_support::ReadFile;
using testing_support::ScopedEnv;

// A self-signed test certificate in PEM form.
std::string CertificatePEM() {
  // TFD_FIXTURE_DIR has to be a string literal defined by the build, since it goes straight into a
  // std::string; the certificate test then writes this text to a file of its own.
  return ReadFile(std::string(TFD_FIXTURE_DIR) + "/tls/certificate.pem");
}

using HTTPRequestTest = service_testing::ServiceTest;

// Passes the body as text, so the optional overload is chosen and exchange gets a null producer.
// The recorded request shows what reached the transport after the retry layer.
TEST_F(HTTPRequestTest, SendsMethodURLAuthorizationAndBodyUnchanged) {
  fake_.Answer(200, "{}");
  base::Result<HTTPResponse> got =
      HTTPRequest(context_, "PUT", "https://kelm.example.com/v3/x", kToken, "{\"a\":1}");
  ASSERT_TRUE(got);
  ASSERT_EQ(fake_.requests().size(), 1u);
  const testing_support::RecordedRequest& sent = fake_.requests()[0];
  EXPECT_EQ(sent.Method, "PUT");
  EXPECT_EQ(sent.URL, "https://kelm.example.com/v3/x");
  EXPECT_EQ(sent.Authorization, kToken);
  EXPECT_EQ(sent.Body, "{\"a\":1}");
  // The fake tells a body given as bytes from one read through a producer; this is the counterpart
  // of the check in the streaming test.
  EXPECT_FALSE(sent.Streamed);
  // Holds as long as ADDITIONAL_CA_CERT is unset or empty here, because extraRootCertificates then
  // returns before it looks at a file.
  EXPECT_TRUE(sent.ExtraRootCertificates.empty());
}

// Each row goes through two decisions of the exchange: whether method and URL make the request a
// policy list, and what kind the first JSON value of the answer is. The status takes no part in
// decoding, as the 404 and 401 rows show.
TEST_F(HTTPRequestTest, DecodesTheFirstJSONValueByShape) {
  struct Case {
    const char* name;
    const char* method;
    const char* url;
    int status;
    const char* answer;
    const char* want_json;    // the decoded body written back as JSON
    const char* want_traced;  // the "Body:" line of the answer dump
  };
  // Meets both URL conditions of isPolicyList: it contains "gateservice" and ends in "/policies".
  // The last rows each break one condition (the method, the ending, the host name), and the answer
  // is then decoded as an ordinary object.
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
    // The trace keeps growing from row to row, so its length before the call marks where this
    // row's dump begins.
    std::string before = Trace();
    base::Result<HTTPResponse> got = HTTPRequest(context_, c.method, c.url, kToken, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Status, c.status);
    // Needed beside the trace check: an absent body and an empty object both print as "map[]", and
    // only the JSON form tells them apart, as null and {}. In the same way a refused policy list
    // is null here but prints as an empty list.
    EXPECT_EQ(base::json::Write(got->Body), c.want_json);
    std::string dump = Trace().substr(before.size());
    // Status line and body line are searched as one string, so the "Body:" line of the request
    // dump cannot satisfy the check. Println puts a space between its arguments, and the label
    // ends in one already, hence the two spaces.
    EXPECT_NE(dump.find("StatusCode:  " + std::to_string(c.status) + "\n" + c.want_traced),
              std::string::npos)
        << dump;
  }
}

// Pins the whole text of two exchanges in a row, one without a body and one with, so a changed
// space or line break in the dumps fails here. The first answer is a 404 and still counts as
// success, since any status is an answer.
TEST_F(HTTPRequestTest, TracesRequestAndAnswerByteForByte) {
  fake_.Answer(404, "<html>not here</html>");
  ASSERT_TRUE(HTTPRequest(context_, "GET", "https://kelm.example.com/v3/x", kToken, std::nullopt));
  // The member "status" belongs to the body and must not be mixed up with the HTTP status, which
  // stays 200 in the dump. The printed map has its keys sorted, so n comes before status, and
  // 1000000 appears as 1e+06.
  fake_.Answer(200, R"({"status":400,"n":1000000})");
  ASSERT_TRUE(
      HTTPRequest(context_, "POST", "https://kelm.example.com/v3/y", kToken, R"({"k":"v"})"));
  // The closing row of stars ends in a line break of its own besides the one Println adds, and the
  // REQUEST heading starts with another. That gives one blank line between request and answer, and
  // two between exchanges.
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
  // The search covers both exchanges; traceRequest writes a fixed row of stars and is not even
  // handed the authorization value.
  EXPECT_EQ(Trace().find("s3cr3t"), std::string::npos);
}

TEST_F(HTTPRequestTest, NoAnswerGivesStatusZeroAndTheClientsText) {
  // The text is made up by the test and has to come back unchanged, through the retry layer, both
  // in the returned error and in the trace.
  fake_.Fail("Get \"https://kelm.example.com/x\": Could not resolve host: kelm.example.com");
  base::Result<HTTPResponse> got =
      HTTPRequest(context_, "GET", "https://kelm.example.com/x", kToken, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "Get \"https://kelm.example.com/x\": Could not resolve host: kelm.example.com");
  std::string trace = Trace();
  // Starts with the end of the request dump, so the check also proves that nothing is traced
  // between the request and the error. "Error: " is joined to the text before printing, hence a
  // single space here.
  const std::string want_tail =
      "*************************************************\n"
      "\n"
      "****************** ERROR RESPONSE **********************\n"
      "Error: Get \"https://kelm.example.com/x\": Could not resolve host: kelm.example.com\n"
      "********************************************************\n";
  // Without this guard a trace shorter than the expected tail would make the subtraction below
  // wrap around, and substr would throw instead of giving a readable failure.
  ASSERT_GE(trace.size(), want_tail.size());
  EXPECT_EQ(trace.substr(trace.size() - want_tail.size()), want_tail);
}

TEST_F(HTTPRequestTest, StreamsAProducedBodyToTheTransportAndTheTrace) {
  std::string content;
  // 100000 bytes are more than the 64 KiB the trace reads at a time, so readProducer needs two
  // pieces, 65536 and 34464 bytes. The second starts with the letter at 65536 % 26 = 16, a 'q', so
  // a piece dropped, repeated or out of place changes the text.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>('a' + i % 26);
  BodyProducer producer;
  // Size has to agree with what the reader delivers: readProducer counts down from it and does not
  // ask for more once it reaches zero.
  producer.Size = content.size();
  int opened = 0;
  // Each Open must hand out a reader that starts at the first byte, since the body is read in full
  // twice, by the trace and by the send.
  producer.Open = [&content, &opened]() -> BodyChunkReader {
    ++opened;
    // Made anew for each Open, so the two readings do not disturb each other. Holding it by shared
    // pointer lets the lambda advance it without being mutable, and copies of one reader share a
    // position.
    auto offset = std::make_shared<size_t>(0);
    return [&content, offset](char* buffer, size_t capacity) -> base::Result<size_t> {
      // Gives 0 once the offset reaches the end, which a reading loop takes as the end of the
      // body.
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
  // The body must stand unbroken between its neighbouring lines: a separator or line break added
  // where two pieces meet would make the search fail.
  EXPECT_NE(Trace().find("Url:  https://kelm.example.com/r\nBody:  " + content +
                         "\nHeader.Authorization: *****\n"),
            std::string::npos);
}

TEST_F(HTTPRequestTest, StreamedBodyIsNotReadWhenTracingIsOff) {
  // Enough to switch tracing off for this call, because exchange builds a new logger from
  // ContextTrace before it writes the request dump.
  context_.ContextTrace = "false";
  BodyProducer producer;
  producer.Size = 3;
  int opened = 0;
  producer.Open = [&opened]() -> BodyChunkReader {
    ++opened;
    auto done = std::make_shared<bool>(false);
    // Ignores the capacity, so the caller's buffer must hold at least three bytes. The first call
    // delivers the whole body, and the next one returns 0 to end it.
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
  // The one opening is the send's. A count of 2 would mean that the trace had read the body
  // although nothing was to be printed, which for a large file doubles the reading.
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(fake_.requests()[0].Body, "abc");
}

// Changes the variable between calls in one process, so a value or certificate list kept from an
// earlier call would fail the next row. Rows with an unusable file still expect a successful
// request, sent without extra certificates.
TEST_F(HTTPRequestTest, ReadsExtraCertificatesOnEveryCall) {
  const std::string pem_path = dir_.Write("ca.pem", CertificatePEM()).string();
  const std::string empty_path = dir_.Write("empty.pem", "no certificates here\n").string();
  // Named but not created, so that opening it fails.
  const std::string missing_path = (dir_.path() / "missing.pem").string();
  // The path is quoted in the trace: a Windows path's separators come out doubled.
  auto quoted = [](const std::string& path) {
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
  const std::string fifo_path = (dir_.path() / "fifo.pem").string();
  testing_support::MakeFifo(fifo_path);
  const std::string endless_path = (dir_.path() / "zero.pem").string();
  // Both special files carry the .pem ending of the good one, so the refusal rests on the kind of
  // file and not on its name.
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
    // Lives for one pass of the loop, so a row's value is in force during its own request and does
    // not carry over into the next.
    ScopedEnv ca("ADDITIONAL_CA_CERT", c.variable);
    size_t before_requests = fake_.requests().size();
    fake_.Answer(200, "{}");
    std::string before = Trace();
    ASSERT_TRUE(HTTPRequest(context_, "GET", "https://kelm.example.com/x", kToken, std::nullopt));
    // The fake keeps the requests of earlier rows, hence the comparison with the count before. It
    // proves that a bad certificate file neither stops the request nor sends it twice.
    ASSERT_EQ(fake_.requests().size(), before_requests + 1);
    EXPECT_EQ(fake_.requests().back().ExtraRootCertificates.size(), c.want_certificates);
    std::string dump = Trace().substr(before.size());
    // The answer dump ends with the same text, but find returns the first match, which closes the
    // request dump.
    const std::string request_end = "*************************************************\n\n";
    size_t from = dump.find(request_end);
    size_t to = dump.find("****************** RESPONSE");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // Moves from the start of the marker to the first byte after it. When nothing was traced about
    // certificates, from equals to and the piece compared is empty.
    from += request_end.size();
    EXPECT_EQ(dump.substr(from, to - from), c.want_trace);
  }
}

}  // namespace
}  // namespace tfd
