// The libcurl transport against the emulator on 127.0.0.1: connection reuse, trusted roots,
// the time limit, proxies and streamed uploads.
#include "kit/net/http_transport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulator.h"
#include "plugin/tfd/context.h"
#include "plugin/tfd/utils.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

class HTTPTransportE2E : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(emulator_.Start());
    trust_ = std::make_unique<ScopedEnv>("ADDITIONAL_CA_CERT", emulator_.CAPath().string());
    context_.IamToken = emulator_.AccessToken();
  }

  std::string BrokerURL(const std::string& toolchain = "tc-1") const {
    return emulator_.BaseURL() + "/globalauth/toolchainids/" + toolchain;
  }

  emulator::Emulator emulator_;
  std::unique_ptr<ScopedEnv> trust_;
  ScopedEnv broker_{"TFD_BROKER_URL", std::nullopt};
  ScopedEnv cluster_{"TALLYFOLD_CLUSTER_URL", std::nullopt};
  tfd::Context context_;
};

TEST_F(HTTPTransportE2E, SeveralRequestsShareOneConnection) {
  int before = emulator_.ConnectionCount();
  for (int i = 0; i < 3; ++i) {
    base::Result<tfd::HTTPResponse> got =
        tfd::HTTPRequest(context_, "GET", BrokerURL(), context_.IamToken, std::nullopt);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Status, 200);
  }
  EXPECT_EQ(emulator_.ConnectionCount() - before, 1);
  for (const emulator::RecordedRequest& r : emulator_.Requests()) {
    EXPECT_EQ(r.Header("Authorization"), emulator_.AccessToken());
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
}

TEST_F(HTTPTransportE2E, TrustsTheTestCAOnlyWhenNamed) {
  ASSERT_TRUE(tfd::HTTPRequest(context_, "GET", BrokerURL(), context_.IamToken, std::nullopt));
  {
    // A connection verified with the extra root must not serve a request that lacks it.
    ScopedEnv untrusted("ADDITIONAL_CA_CERT", std::nullopt);
    base::Result<tfd::HTTPResponse> got =
        tfd::HTTPRequest(context_, "GET", BrokerURL(), context_.IamToken, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("SSL certificate problem"), std::string::npos)
        << got.error().text();
  }
  ASSERT_TRUE(tfd::HTTPRequest(context_, "GET", BrokerURL(), context_.IamToken, std::nullopt));
}

TEST_F(HTTPTransportE2E, ARewrittenExtraRootsFileDecidesTheNextRequest) {
  emulator::Emulator other;
  ASSERT_FALSE(other.Start());
  TempDir dir;
  const std::string own_ca = ReadFile(emulator_.CAPath());
  const std::string other_ca = ReadFile(other.CAPath());
  ASSERT_NE(own_ca, other_ca);
  const std::string path = dir.Write("extra.pem", own_ca).string();
  ScopedEnv trust("ADDITIONAL_CA_CERT", path);
  auto get = [this](const std::string& base) {
    return tfd::HTTPRequest(context_, "GET", base + "/globalauth/toolchainids/tc-1",
                            context_.IamToken, std::nullopt);
  };
  ASSERT_TRUE(get(emulator_.BaseURL()));
  // Same path, other bytes: the open connection and the certificates read before must not count.
  dir.Write("extra.pem", other_ca);
  base::Result<tfd::HTTPResponse> refused = get(emulator_.BaseURL());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("SSL certificate problem"), std::string::npos)
      << refused.error().text();
  base::Result<tfd::HTTPResponse> accepted = get(other.BaseURL());
  ASSERT_TRUE(accepted) << accepted.error().text();
  dir.Write("extra.pem", own_ca);
  base::Result<tfd::HTTPResponse> again = get(emulator_.BaseURL());
  ASSERT_TRUE(again) << again.error().text();
}

// Writes `pem` under the name OpenSSL looks up by subject ("1a2b3c4d.0") and returns the folder.
std::string HashedRootsFolder(const TempDir& dir, const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (cert == nullptr) return "";
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return dir.Write(std::string("roots/") + name, pem).parent_path().string();
}

TEST_F(HTTPTransportE2E, RootsNamedBySSLCertFileOrDirAreTrusted) {
  ScopedEnv no_extra("ADDITIONAL_CA_CERT", std::nullopt);
  TempDir dir;
  const std::string own_ca = ReadFile(emulator_.CAPath());
  const std::string folder = HashedRootsFolder(dir, own_ca);
  ASSERT_FALSE(folder.empty());
  // Many roots with the server's in the middle, as a trimmed system bundle might hold it, and the
  // same roots without it.
  const std::string system_bundle = ReadFile("/etc/ssl/certs/ca-certificates.crt");
  ASSERT_FALSE(system_bundle.empty());
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----\n";
  const size_t middle = system_bundle.find(kEnd, system_bundle.size() / 2) + kEnd.size();
  ASSERT_LT(middle, system_bundle.size());
  const std::string many =
      dir.Write("many.pem", system_bundle.substr(0, middle) + own_ca + system_bundle.substr(middle))
          .string();
  const std::string others = dir.Write("others.pem", system_bundle).string();
  const std::string missing = (dir.path() / "missing.pem").string();
  constexpr const char* kUntrusted = "SSL certificate problem";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> dir;
    const char* want_error;  // null: trusted
  };
  const Case cases[] = {
      {"system roots only", std::nullopt, std::nullopt, kUntrusted},
      {"SSL_CERT_FILE", emulator_.CAPath().string(), std::nullopt, nullptr},
      {"SSL_CERT_FILE with the root among many", many, std::nullopt, nullptr},
      {"SSL_CERT_FILE without the root", others, std::nullopt, kUntrusted},
      {"SSL_CERT_FILE without the root, SSL_CERT_DIR with it", others, folder, nullptr},
      {"SSL_CERT_FILE missing", missing, std::nullopt, "error setting certificate file"},
      {"SSL_CERT_DIR", std::nullopt, folder, nullptr},
      {"SSL_CERT_DIR without the root", std::nullopt, dir.path().string(), kUntrusted},
      {"system roots again", std::nullopt, std::nullopt, kUntrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv file("SSL_CERT_FILE", c.file);
    ScopedEnv roots_dir("SSL_CERT_DIR", c.dir);
    base::Result<tfd::HTTPResponse> got =
        tfd::HTTPRequest(context_, "GET", BrokerURL(), context_.IamToken, std::nullopt);
    if (c.want_error == nullptr) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->Status, 200);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().text().find(c.want_error), std::string::npos) << got.error().text();
    }
  }
}

TEST_F(HTTPTransportE2E, TheTimeLimitCoversTheWholeExchange) {
  kit::net::ScopedRequestTimeout limit(std::chrono::milliseconds(1000));
  emulator::Answer slow;
  slow.Status = 200;
  slow.Body = "{}";
  slow.Delay = std::chrono::milliseconds(5000);
  emulator_.Program("GET", "/kelm/slow", slow);
  auto start = std::chrono::steady_clock::now();
  base::Result<tfd::HTTPResponse> got = tfd::HTTPRequest(
      context_, "GET", emulator_.BaseURL() + "/kelm/slow", context_.IamToken, std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("timed out"), std::string::npos) << got.error().text();
  EXPECT_LT(took, std::chrono::milliseconds(4000));
}

TEST_F(HTTPTransportE2E, AConnectionClosedWithoutAnswerIsAFailure) {
  emulator::Answer close;
  close.CloseWithoutAnswer = true;
  emulator_.Program("POST", "/kelm/close", close);
  base::Result<tfd::HTTPResponse> got = tfd::HTTPRequest(
      context_, "POST", emulator_.BaseURL() + "/kelm/close", context_.IamToken, "{}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text().rfind("Post \"" + emulator_.BaseURL() + "/kelm/close\": ", 0), 0u)
      << got.error().text();
}

TEST_F(HTTPTransportE2E, LoopbackIsReachedDirectlyDespiteAProxySetting) {
  ScopedEnv lower("https_proxy", "http://127.0.0.1:9");
  ScopedEnv upper("HTTPS_PROXY", "http://127.0.0.1:9");
  base::Result<tfd::HTTPResponse> got =
      tfd::HTTPRequest(context_, "GET", BrokerURL(), context_.IamToken, std::nullopt);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Status, 200);
}

TEST_F(HTTPTransportE2E, DiscoveryFillsTheContextFromTheBroker) {
  ScopedEnv broker("TFD_BROKER_URL", emulator_.BaseURL());
  context_.ToolchainID = "tc-1";
  ASSERT_FALSE(tfd::GetTallyfoldServerDetails(context_));
  EXPECT_EQ(context_.KelmURL.rfind(emulator_.BaseURL(), 0), 0u) << context_.KelmURL;
  EXPECT_EQ(context_.EnvID, emulator::kDemoEnvID);
}

// A body of `size` bytes made on the fly: byte i is i mod 251 (a period that no buffer size
// shares, so a lost or repeated piece changes the hash).
kit::net::BodyProducer Pattern(uint64_t size) {
  constexpr size_t kPeriod = 251;
  auto table = std::make_shared<std::string>();
  for (size_t i = 0; i < (1 << 18) + kPeriod; ++i) *table += static_cast<char>(i % kPeriod);
  kit::net::BodyProducer producer;
  producer.Size = size;
  producer.Open = [size, table]() -> kit::net::BodyChunkReader {
    auto offset = std::make_shared<uint64_t>(0);
    return [size, table, offset](char* buffer, size_t capacity) -> base::Result<size_t> {
      size_t n = static_cast<size_t>(std::min<uint64_t>({capacity, size - *offset, 1 << 18}));
      std::memcpy(buffer, table->data() + *offset % kPeriod, n);
      *offset += n;
      return n;
    };
  };
  return producer;
}

std::string SHA256Hex(const kit::net::BodyProducer& producer) {
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
  kit::net::BodyChunkReader reader = producer.Open();
  std::string buffer(1 << 16, '\0');
  for (;;) {
    base::Result<size_t> got = reader(buffer.data(), buffer.size());
    if (!got || *got == 0) break;
    EVP_DigestUpdate(sha, buffer.data(), *got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(sha, digest, &length);
  EVP_MD_CTX_free(sha);
  std::string hex;
  const char* digits = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    const unsigned char b = digest[i];
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

long MaxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(HTTPTransportE2E, StreamsALargeBodyWithoutHoldingIt) {
  const uint64_t size = 128ull << 20;
  kit::net::BodyProducer body = Pattern(size);
  emulator::Answer ok;
  ok.Status = 200;
  ok.Body = R"({"ok":true})";
  emulator_.Program("POST", "/kelm/upload", ok);
  long before = MaxResidentKiB();
  base::Result<tfd::HTTPResponse> got = tfd::HTTPRequest(
      context_, "POST", emulator_.BaseURL() + "/kelm/upload", context_.IamToken, body);
  long grew_kib = MaxResidentKiB() - before;
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Status, 200);
  std::vector<emulator::RecordedRequest> requests = emulator_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].BodySize, size);
  EXPECT_EQ(requests[0].BodySHA256, SHA256Hex(body));
  EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(size));
  // The emulator keeps the first 16 MiB; the client side adds only its buffers.
  EXPECT_LT(grew_kib, 100 * 1024) << "resident memory grew by " << grew_kib << " KiB";
}

TEST_F(HTTPTransportE2E, ABodySourceThatFailsOrShrinksStopsTheRequest) {
  struct Case {
    const char* name;
    bool fail;  // else the source ends early
    std::string want_detail;
  };
  const Case cases[] = {
      {"read failure", true, "read /data/results.xml: input/output error"},
      {"source shorter than announced", false, "the request body changed while it was being sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::net::BodyProducer body;
    body.Size = 1 << 20;
    body.Open = [&c]() -> kit::net::BodyChunkReader {
      auto given = std::make_shared<size_t>(0);
      return [&c, given](char* buffer, size_t capacity) -> base::Result<size_t> {
        if (*given >= 4096) {
          if (c.fail) return base::Error::New(c.want_detail);
          return size_t{0};
        }
        size_t n = std::min<size_t>(capacity, 4096 - *given);
        std::memset(buffer, 'x', n);
        *given += n;
        return n;
      };
    };
    std::string url = emulator_.BaseURL() + "/kelm/upload";
    base::Result<tfd::HTTPResponse> got =
        tfd::HTTPRequest(context_, "POST", url, context_.IamToken, body);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Post \"" + url + "\": " + c.want_detail);
  }
}

}  // namespace
