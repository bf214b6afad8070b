// SPDX-License-Identifier: Apache-2.0
// Tests of the transport slot and of the certificates read from PEM text.
#include "kit/net/http_transport.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace kit::net {
namespace {

using testing_support::ReadFile;

TEST(CertificatesFromPEM, TakesOnlyPlainCertificateBlocksThatParse) {
  const std::string cert = ReadFile(std::string(TFD_FIXTURE_DIR) + "/tls/certificate.pem");
  const std::string with_headers =
      "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n\n" + cert.substr(cert.find('\n') + 1);
  const std::string key =
      "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n"
      "-----END PRIVATE KEY-----\n";
  const std::string garbage = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string pem;
    size_t want;
  };
  const Case cases[] = {
      {"one", cert, 1},
      {"two with text around", "comment\n" + cert + "between\n" + cert + "after", 2},
      {"CRLF line ends",
       [&] {
         std::string crlf;
         for (char ch : cert) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
         return crlf;
       }(),
       1},
      {"key block skipped", key + cert, 1},
      {"block with headers skipped", with_headers, 0},
      {"not a certificate inside", garbage + cert, 1},
      {"empty", "", 0},
      {"no end line", cert.substr(0, cert.size() - 30), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CertificatesFromPEM(c.pem).size(), c.want);
  }
}

}  // namespace
}  // namespace kit::net
