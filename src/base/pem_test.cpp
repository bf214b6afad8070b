// SPDX-License-Identifier: Apache-2.0
// Tests of the PEM block reader.
#include "base/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"

namespace base {
namespace {

std::string Block(const std::string& type, const std::string& bytes) {
  std::string body = Base64Encode(bytes);
  std::string wrapped;
  for (size_t at = 0; at < body.size(); at += 64) wrapped += body.substr(at, 64) + "\n";
  return "-----BEGIN " + type + "-----\n" + wrapped + "-----END " + type + "-----\n";
}

std::string CRLF(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(ReadPEMBlocks, FindsEveryWellFormedBlockInOrder) {
  const std::string der(300, '\x30');
  const std::string cert = Block("CERTIFICATE", der);
  const std::string key = Block("PRIVATE KEY", "key bytes");
  const std::string encrypted =
      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nAAAA\n"
      "-----END RSA PRIVATE KEY-----\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want_types;
  };
  const Case cases[] = {
      {"one", cert, {"CERTIFICATE"}},
      {"text around and between",
       "note\n" + cert + "between\n" + key + "end",
       {"CERTIFICATE", "PRIVATE KEY"}},
      {"CRLF line ends", CRLF(cert), {"CERTIFICATE"}},
      {"blank after the begin line", "-----BEGIN X-----  \nAAAA\n-----END X-----\n", {"X"}},
      {"block with headers left out", encrypted + cert, {"CERTIFICATE"}},
      {"body that is not Base64 left out",
       "-----BEGIN X-----\nA?AA\n-----END X-----\n" + cert,
       {"CERTIFICATE"}},
      {"begin not at a line start", "x-----BEGIN X-----\nAAAA\n-----END X-----\n", {}},
      {"end of another type", "-----BEGIN X-----\nAAAA\n-----END Y-----\n", {}},
      {"no end line", cert.substr(0, cert.size() - 20), {}},
      {"no line after the begin", "-----BEGIN X-----", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PEMBlock> blocks = ReadPEMBlocks(c.text);
    std::vector<std::string> types;
    for (const PEMBlock& b : blocks) types.push_back(b.Type);
    EXPECT_EQ(types, c.want_types);
  }
  std::vector<PEMBlock> blocks = ReadPEMBlocks(key + CRLF(cert));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Bytes, "key bytes");
  EXPECT_EQ(blocks[1].Bytes, der);
}

}  // namespace
}  // namespace base
