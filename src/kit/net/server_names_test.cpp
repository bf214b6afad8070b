// SPDX-License-Identifier: Apache-2.0
// Tests of reading IP literals for the check of a server's names.
#include "kit/net/server_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kit::net {
namespace {

// Feeds literals and near misses to IPAddressBytes and compares the exact bytes, or nullopt for
// what must be treated as a host name. The refused rows each break a rule of the parser, such as
// the number of parts, the range of a part, a leading zero or a second "::".
TEST(IPAddressBytes, ReadsTheLiteralsURLsCarryAndNothingElse) {
  using namespace std::string_literals;
  struct Case {
    const char* host;
    std::optional<std::string> want;
  };
  const std::string loopback6 = std::string(15, '\0') + "\x01";
  // The s suffix keeps the zero bytes inside a literal: "\x7f\x00\x00\x01"s is four bytes long,
  // while a plain C string would end after the first.
  const Case cases[] = {
      {"127.0.0.1", "\x7f\x00\x00\x01"s},
      {"255.255.255.255", "\xff\xff\xff\xff"s},
      {"0.0.0.0", std::string(4, '\0')},
      {"::1", loopback6},
      {"[::1]", loopback6},
      {"[0:0:0:0:0:0:0:1]", loopback6},
      {"[::1%25eth0]", loopback6},
      {"fe80::1:2", "\xfe\x80"s + std::string(10, '\0') + "\x00\x01\x00\x02"s},
      {"2001:DB8::", "\x20\x01\x0d\xb8"s + std::string(12, '\0')},
      {"::ffff:127.0.0.1", std::string(10, '\0') + "\xff\xff\x7f\x00\x00\x01"s},
      {"1:2:3:4:5:6:7:8", "\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07\x00\x08"s},
      // Host names, and malformed literals, are no addresses.
      {"localhost", std::nullopt},
      {"example.com", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"127.0.0.1x", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1::2::3", std::nullopt},
      {"12345::", std::nullopt},
      {"::g", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"1.2.3.4::", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Comparing optionals keeps nullopt apart from an empty string, so a refusal cannot pass for
    // an address of no bytes.
    EXPECT_EQ(IPAddressBytes(c.host), c.want);
  }
}

}  // namespace
}  // namespace kit::net
