// SPDX-License-Identifier: Apache-2.0
// The libcurl transport against the emulator on 127.0.0.1: connection reuse, trusted roots,
// the time limit, proxies and streamed uploads.
#include "kit/net/http_transport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulator.h"
#include "kit/plugin/token_client.h"
#include "plugin/tfd/context.h"
#include "plugin/tfd/utils.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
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

// The name OpenSSL looks up a root of `pem`'s subject by, without its suffix ("1a2b3c4d").
std::string HashedName(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (cert == nullptr) return "";
  char name[32];
  std::snprintf(name, sizeof name, "%08lx", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

// Writes `pem` under the name OpenSSL looks up by subject ("1a2b3c4d.0") and returns the folder.
std::string HashedRootsFolder(const TempDir& dir, const std::string& pem) {
  const std::string name = HashedName(pem);
  if (name.empty()) return "";
  return dir.Write("roots/" + name + ".0", pem).parent_path().string();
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
  const std::string no_certificates = dir.Write("none.pem", "no certificates here\n").string();
  const std::string other_block_first =
      dir.Write("other-first.pem",
                "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n" + own_ca + system_bundle)
          .string();
  // Files that must never be read: a FIFO nobody writes to, an endless device, a file past the
  // cap (the root first, so only the size refuses it). The same under the root's hashed name.
  const std::string fifo = (dir.path() / "fifo.pem").string();
  testing_support::MakeFifo(fifo);
  const std::string endless = (dir.path() / "zero.pem").string();
  testing_support::MakeEndlessLink(endless);
  const std::string oversized = dir.Write("big.pem", own_ca).string();
  fs::resize_file(oversized, kit::net::kMaxRootsFileBytes + 1);
  const std::string hashed = HashedName(own_ca);
  const fs::path fifo_folder = dir.path() / "fifo-roots";
  fs::create_directories(fifo_folder);
  testing_support::MakeFifo(fifo_folder / (hashed + ".0"));
  const fs::path big_folder = dir.path() / "big-roots";
  fs::create_directories(big_folder);
  fs::copy_file(oversized, big_folder / (hashed + ".0"));
  // A refused name is passed over: the next one still counts.
  const fs::path second_folder = dir.path() / "second-roots";
  fs::create_directories(second_folder);
  testing_support::MakeFifo(second_folder / (hashed + ".0"));
  dir.Write("second-roots/" + hashed + ".1", own_ca);
  const std::string trace = (dir.path() / "trace.log").string();
  context_.ContextTrace = trace;

  constexpr const char* kUntrusted = "SSL certificate problem";
  const std::string kBadFile = "error setting certificate file: ";
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::optional<std::string> dir;
    std::optional<std::string> want_error;  // none: trusted
    std::string want_trace = "";            // a line the trace holds
  };
  const Case cases[] = {
      {"system roots only", std::nullopt, std::nullopt, kUntrusted},
      {"SSL_CERT_FILE", emulator_.CAPath().string(), std::nullopt, std::nullopt},
      {"SSL_CERT_FILE with the root among many", many, std::nullopt, std::nullopt},
      {"SSL_CERT_FILE without the root", others, std::nullopt, kUntrusted},
      {"SSL_CERT_FILE without the root, SSL_CERT_DIR with it", others, folder, std::nullopt},
      {"SSL_CERT_FILE missing", missing, std::nullopt, kBadFile + missing,
       "Roots file \"" + missing + "\" not used: open " + missing + ": no such file or directory"},
      {"SSL_CERT_FILE without certificates", no_certificates, std::nullopt,
       kBadFile + no_certificates,
       "Roots file \"" + no_certificates + "\" not used: " + no_certificates +
           ": no certificate in it"},
      {"SSL_CERT_FILE with another block first", other_block_first, std::nullopt, std::nullopt},
      {"SSL_CERT_FILE a FIFO", fifo, std::nullopt, kBadFile + fifo,
       "Roots file \"" + fifo + "\" not used: read " + fifo + ": not a regular file"},
      {"SSL_CERT_FILE a FIFO, SSL_CERT_DIR with the root", fifo, folder, kBadFile + fifo},
      {"SSL_CERT_FILE an endless device", endless, std::nullopt, kBadFile + endless,
       "Roots file \"" + endless + "\" not used: read " + endless + ": not a regular file"},
      {"SSL_CERT_FILE past the cap", oversized, std::nullopt, kBadFile + oversized,
       "Roots file \"" + oversized + "\" not used: read " + oversized + ": larger than 16 MiB"},
      {"SSL_CERT_DIR", std::nullopt, folder, std::nullopt},
      {"SSL_CERT_DIR without the root", std::nullopt, dir.path().string(), kUntrusted},
      {"SSL_CERT_DIR with a FIFO for the root", std::nullopt, fifo_folder.string(), kUntrusted,
       "Root \"" + (fifo_folder / (hashed + ".0")).string() + "\" not used: read " +
           (fifo_folder / (hashed + ".0")).string() + ": not a regular file"},
      {"SSL_CERT_DIR with the root past the cap", std::nullopt, big_folder.string(), kUntrusted},
      {"SSL_CERT_DIR with a FIFO, then the root", std::nullopt, second_folder.string(),
       std::nullopt},
      {"system roots again", std::nullopt, std::nullopt, kUntrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv file("SSL_CERT_FILE", c.file);
    ScopedEnv roots_dir("SSL_CERT_DIR", c.dir);
    fs::remove(trace);
    // A refused roots file fails every exchange, not only the first.
    for (int exchange = 0; exchange < (c.want_error ? 2 : 1); ++exchange) {
      base::Result<tfd::HTTPResponse> got =
          tfd::HTTPRequest(context_, "GET", BrokerURL(), context_.IamToken, std::nullopt);
      if (!c.want_error) {
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->Status, 200);
      } else {
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().text().find(*c.want_error), std::string::npos) << got.error().text();
      }
    }
    if (!c.want_trace.empty()) {
      EXPECT_NE(ReadFile(trace).find(c.want_trace + "\n"), std::string::npos) << ReadFile(trace);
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
    bool fail;      // else the source ends early
    uint64_t size;  // small bodies are read whole before the transfer, large ones streamed
    std::string want_detail;
  };
  const Case cases[] = {
      {"read failure", true, 1 << 20, "read /data/results.xml: input/output error"},
      {"source shorter than announced", false, 1 << 20,
       "the request body changed while it was being sent"},
      {"small body, read failure", true, 8192, "read /data/results.xml: input/output error"},
      {"small body, source shorter than announced", false, 8192,
       "the request body changed while it was being sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::net::BodyProducer body;
    body.Size = c.size;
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

namespace compressed {

// `data` compressed in one gzip (window bits 31) or zlib (15) stream.
std::string Deflate(const std::string& data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace compressed

TEST_F(HTTPTransportE2E, AnswersAreTakenInOneLayerOfGzipOrDeflateOnly) {
  const std::string json =
      R"({"service_urls":{"kelm":"k"},"padding":")" + std::string(5000, 'x') + R"("})";
  struct Case {
    const char* name;
    std::string encoding;
    std::string body;
    std::string want_error;  // after `Get "<url>": `; empty: the answer is taken
  };
  const Case cases[] = {
      {"gzip", "gzip", compressed::Deflate(json, 31), ""},
      {"deflate", "deflate", compressed::Deflate(json, 15), ""},
      {"identity", "identity", json, ""},
      {"gzip twice", "gzip, gzip", compressed::Deflate(compressed::Deflate(json, 31), 31),
       R"(the answer has more than one Content-Encoding "gzip, gzip")"},
      {"brotli", "br", "\x0b\x02\x80\x7b\x7d\x03",
       R"(the answer has the unsupported Content-Encoding "br")"},
      {"unknown", "x-\x1b]0;t", "{}",
       R"(the answer has the unsupported Content-Encoding "x-\x1b]0;t")"},
  };
  const std::string url = emulator_.BaseURL() + "/kelm/encoded";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::Answer answer;
    answer.Status = 200;
    answer.Body = c.body;
    answer.ContentType = "application/octet-stream";  // so the server adds no encoding of its own
    answer.ContentEncoding = c.encoding;
    answer.Times = 1;
    emulator_.Program("GET", "/kelm/encoded", answer);
    base::Result<tfd::HTTPResponse> got =
        tfd::HTTPRequest(context_, "GET", url, context_.IamToken, std::nullopt);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      ASSERT_TRUE(got->Body.has_value());
      EXPECT_EQ(got->Body->at("padding").as_string().size(), 5000u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "Get \"" + url + "\": " + c.want_error);
    }
  }
}

TEST_F(HTTPTransportE2E, AnAnswerOverTheLimitFailsAtTheLimit) {
  emulator::Answer big;
  big.Status = 200;
  big.Body = std::string(kit::net::kMaxAnswerBytes + 1, ' ');
  emulator_.Program("GET", "/kelm/big", big);
  const std::string url = emulator_.BaseURL() + "/kelm/big";
  base::Result<tfd::HTTPResponse> got =
      tfd::HTTPRequest(context_, "GET", url, context_.IamToken, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "Get \"" + url + "\": the answer's body is larger than the limit of 64 MiB");
}

TEST_F(HTTPTransportE2E, APostIsNeverSentTwiceWhenAReusedConnectionClosesWithoutAnswer) {
  const std::string body(100000, 'r');
  kit::net::BodyProducer streamed;
  streamed.Size = body.size();
  streamed.Open = [&body]() -> kit::net::BodyChunkReader {
    auto at = std::make_shared<size_t>(0);
    return [&body, at](char* buffer, size_t capacity) -> base::Result<size_t> {
      size_t n = std::min(capacity, body.size() - *at);
      std::memcpy(buffer, body.data() + *at, n);
      *at += n;
      return n;
    };
  };
  struct Case {
    const char* name;
    std::function<base::Result<tfd::HTTPResponse>(const std::string& url)> post;
  };
  const Case cases[] = {
      {"body in memory",
       [&](const std::string& url) {
         return tfd::HTTPRequest(context_, "POST", url, context_.IamToken, body);
       }},
      {"streamed body",
       [&](const std::string& url) {
         return tfd::HTTPRequest(context_, "POST", url, context_.IamToken, streamed);
       }},
      {"no body",
       [&](const std::string& url) {
         return tfd::HTTPRequest(context_, "POST", url, context_.IamToken, std::nullopt);
       }},
  };
  const std::string url = emulator_.BaseURL() + "/kelm/records";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator_.ClearRequests();
    emulator_.ClearAnswers();
    emulator::Answer ok;
    ok.Status = 200;
    ok.Body = "{}";
    ok.Times = 1;
    emulator::Answer close;
    close.CloseWithoutAnswer = true;
    close.Times = 1;
    emulator_.Program("POST", "/kelm/records", ok);
    emulator_.Program("POST", "/kelm/records", close);
    emulator_.Program("POST", "/kelm/records", ok);  // what a second send would get

    ASSERT_TRUE(c.post(url));
    base::Result<tfd::HTTPResponse> got = c.post(url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Post \"" + url +
                                      "\": the connection closed before an answer arrived; the "
                                      "request is not sent again, since the server may have "
                                      "acted on it");
    std::vector<emulator::RecordedRequest> requests = emulator_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Connection, requests[0].Connection);  // the reused connection
    // The next request goes out on a new connection and is answered.
    base::Result<tfd::HTTPResponse> next = c.post(url);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->Status, 200);
  }
}

TEST_F(HTTPTransportE2E, ManyPostsShareOneConnection) {
  emulator::Answer ok;
  ok.Status = 200;
  ok.Body = "{}";
  emulator_.Program("POST", "/kelm/records", ok);
  const int before = emulator_.ConnectionCount();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(tfd::HTTPRequest(context_, "POST", emulator_.BaseURL() + "/kelm/records",
                                 context_.IamToken, "{}"));
  }
  EXPECT_EQ(emulator_.ConnectionCount() - before, 1);
}

TEST_F(HTTPTransportE2E, TheTokenClientKeepsToTheTimeLimit) {
  // The token client trusts what the transport trusts: here the emulator's CA as the roots.
  ScopedEnv roots("SSL_CERT_FILE", emulator_.CAPath().string());
  kit::net::ScopedRequestTimeout limit(std::chrono::milliseconds(1000));
  emulator::Answer slow;
  slow.Status = 200;
  slow.Body = R"({"access_token":"late"})";
  slow.Delay = std::chrono::milliseconds(5000);
  emulator_.Program("POST", "/identity/token", slow);
  auto start = std::chrono::steady_clock::now();
  base::Result<kit::plugin::TokenGrant> got =
      kit::plugin::RefreshIAMGrant(emulator_.BaseURL(), "refresh");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  const std::string prefix =
      "token request failed: Post \"" + emulator_.BaseURL() + "/identity/token\": ";
  EXPECT_EQ(got.error().text().rfind(prefix, 0), 0u) << got.error().text();
  EXPECT_NE(got.error().text().find("timed out"), std::string::npos) << got.error().text();
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  std::vector<emulator::RecordedRequest> requests = emulator_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Body, "grant_type=refresh_token&refresh_token=refresh");
}

}  // namespace
