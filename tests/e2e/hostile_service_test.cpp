// SPDX-License-Identifier: Apache-2.0
// End to end: tfd against a service that answers badly on purpose — a decompression bomb, a
// plain-http service URL, credentials in URLs — and a run that ends with live TLS connections.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"

namespace {

using testing_support::E2ETest;
using testing_support::ExpectRan;
using testing_support::HostConfig;
using testing_support::kE2EToolchain;
using testing_support::ProcessResult;

const std::string kBrokerPath = std::string("/globalauth/toolchainids/") + kE2EToolchain;

// A gzip stream of `mebibytes` MiB of zeros, about a thousandth of that size: one compressed
// mebibyte after a full flush (which makes it stand alone) repeated, then a correct trailer.
std::string GzipBomb(uint32_t mebibytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  auto run = [&z](const std::string& in, int flush) {
    std::string out(compressBound(in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::string bomb = run(zeros, Z_FULL_FLUSH);  // with the gzip header
  const std::string piece = run(zeros, Z_FULL_FLUSH);
  for (uint32_t i = 2; i < mebibytes; ++i) bomb += piece;
  std::string end = run("", Z_FINISH);
  deflateEnd(&z);
  end.resize(end.size() - 8);  // the trailer of the two mebibytes deflate saw
  const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), 1u << 20);
  uLong crc = piece_crc;
  for (uint32_t i = 1; i < mebibytes; ++i) crc = crc32_combine(crc, piece_crc, 1 << 20);
  const uint32_t size = mebibytes << 20;
  for (uint32_t v : {static_cast<uint32_t>(crc), size}) {
    for (int shift = 0; shift < 32; shift += 8) end += static_cast<char>((v >> shift) & 0xff);
  }
  return bomb + end;
}

// The broker's answer with every service on the emulator but `kelm`.
std::string BrokerAnswer(const std::string& base, const std::string& kelm) {
  return R"({"service_urls":{"kelm":")" + kelm + R"(","gateservice":")" + base +
         R"(/gateservice","vornbroker":")" + base + R"(/vorn","cfapi":")" + base +
         R"(/cf","controlcenter":")" + base + R"(/console","envid":"env-1"}})";
}

class HostileService : public E2ETest {};

TEST_F(HostileService, ADecompressionBombFailsAtTheLimitWithMemoryBounded) {
  emulator::Answer bomb;
  bomb.Status = 200;
  bomb.Body = GzipBomb(1024);  // 1 GiB once inflated
  ASSERT_LT(bomb.Body.size(), 2u << 20);
  bomb.ContentType = "application/octet-stream";
  bomb.ContentEncoding = "gzip";
  server().Program("GET", kBrokerPath, bomb);
  ProcessResult result = RunTfd(testing_support::CommandLine("g", {}));
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr, "FAILED\ntfd: evaluategate failed, Failed Get \"" + server().BaseURL() +
                               kBrokerPath +
                               "\": the answer's body is larger than the limit of 64 MiB\n\n");
  // The limit's 64 MiB (twice that while the buffer grows) and the program itself; never the
  // gibibyte the answer inflates to.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // The sanitizers' allocators (ThreadSanitizer's shadow memory, AddressSanitizer's quarantine of
  // freed blocks) make the resident set say little of what the program holds; the release build
  // checks the bound.
  EXPECT_LT(result.MaxResidentKiB, 200 * 1024);
#endif
}

TEST_F(HostileService, NoTokenGoesToAPlainHttpServiceURL) {
  // 0.0.0.0 is no loopback name, yet a connection to it could only reach this machine.
  emulator::Answer broker;
  broker.Status = 200;
  broker.Body = BrokerAnswer(server().BaseURL(), "http://user:pw@0.0.0.0:9/kelm");
  server().Program("GET", kBrokerPath, broker);
  ProcessResult result = RunTfd(testing_support::BuildRecordCommandLine());
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr,
            "FAILED\ntfd: buildrecord-publish failed, Failed refusing to send the access token "
            "over plain http to \"http://user:***@0.0.0.0:9/kelm\", a service URL from the "
            "toolchain broker\n\n");
  std::vector<emulator::RecordedRequest> requests = server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path, kBrokerPath);

  // Over loopback plain http stays allowed (a local gateway or a test).
  server().ClearRequests();
  broker.Body = BrokerAnswer(server().BaseURL(), "http://127.0.0.1:9/kelm");
  server().ClearAnswers();
  server().Program("GET", kBrokerPath, broker);
  result = RunTfd(testing_support::CommandLine(
      "buildrecord-publish", {"-B", "main", "-R", "https://git.example.com/app.git", "-C", "c0ffee",
                              "-S", "pass", "-L", "app", "-N", "42"}));
  ExpectRan(result);
  EXPECT_EQ(result.Stderr.find("plain http"), std::string::npos) << result.Stderr;
  EXPECT_NE(result.Stderr.find("Post \"http://127.0.0.1:9/kelm/"), std::string::npos)
      << result.Stderr;
}

TEST_F(HostileService, CredentialsInURLsAreMaskedInTheTraceAndMessages) {
  HostConfig config;
  config.IAMToken = server().AccessToken();
  config.Trace = "true";
  SetHostConfig(config);
  const std::string port = std::to_string(server().Port());
  SetEnv("TFD_BROKER_URL", "https://user:secret-pw@127.0.0.1:" + port);
  emulator::Answer close;
  close.CloseWithoutAnswer = true;
  server().Program("GET", kBrokerPath, close);
  ProcessResult result = RunTfd(testing_support::CommandLine("g", {}));
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 1);
  const std::string masked = "https://user:***@127.0.0.1:" + port + kBrokerPath;
  // The trace goes to the error stream here.
  EXPECT_NE(result.Stderr.find("\nUrl:  " + masked + "\n"), std::string::npos) << result.Stderr;
  EXPECT_NE(result.Stderr.find("\nError: Get \"" + masked + "\": "), std::string::npos)
      << result.Stderr;
  EXPECT_NE(result.Stderr.find("Failed Get \"" + masked + "\": "), std::string::npos)
      << result.Stderr;
  EXPECT_EQ(result.Stdout.find("secret-pw"), std::string::npos);
  EXPECT_EQ(result.Stderr.find("secret-pw"), std::string::npos);
}

TEST_F(HostileService, ARunOnTheSystemRootsClosesItsConnectionsInOrder) {
  // Trust through the system's roots (here the emulator's CA named as them), no extra roots:
  // the connection is still open when the run ends, and is closed with a TLS close alert while
  // the TLS library is still set up.
  UnsetEnv("ADDITIONAL_CA_CERT");
  SetEnv("SSL_CERT_FILE", server().CAPath().string());
  const int alerts = server().CloseAlertCount();
  ProcessResult result = RunTfd(testing_support::BuildRecordCommandLine());
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_EQ(result.Stdout, "tfd: Build record uploaded successfully\nOK\n");
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(server().ConnectionCount(), 1);
  // The emulator reads the alert on its own thread, possibly after tfd has already exited.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server().CloseAlertCount() == alerts && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server().CloseAlertCount() - alerts, 1);
}

}  // namespace
