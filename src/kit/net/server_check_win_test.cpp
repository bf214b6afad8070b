// SPDX-License-Identifier: Apache-2.0
// Tests of the Windows server check: which chains it trusts for which names, and the texts of its
// refusals (worded as the OpenSSL-based transport words them).
#include "kit/net/server_check_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/net/http_transport.h"
#include "tests/support/test_support.h"

namespace kit::net {
namespace {

// Hands certificate chains straight to JudgeServerChain and compares its verdict, where an empty
// text means trusted and any other text must match word for word. Certificates turns PEM fixtures
// into strings that serve both as the chain a server presents and as extra roots, while copies in
// a temporary directory serve as roots files. Each row of the table fills a new ServerCheck, so no
// verdict can leak from one row into the next. The test itself opens no connection.
std::string Fixture(const char* name) {
  return testing_support::ReadFile(std::string(TFD_FIXTURE_DIR) + "/tls/" + name);
}

// The one certificate of a fixture, as a chain or a set of roots of its own.
std::vector<std::string> Certificates(const char* name) {
  std::vector<std::string> certificates = CertificatesFromPEM(Fixture(name));
  EXPECT_EQ(certificates.size(), 1u) << name;
  // EXPECT_EQ records a failure and carries on, so the resize keeps the later uses of [0] valid: a
  // fixture without a certificate yields one empty string instead of a read past the end.
  certificates.resize(1);
  return certificates;
}

TEST(JudgeServerChain, TrustsOnlyAChainToAGivenRootThatNamesTheHost) {
  const std::vector<std::string> root = Certificates("root.pem");
  const std::vector<std::string> server = Certificates("server.pem");
  const std::vector<std::string> other_root = Certificates("certificate.pem");
  // The server's own certificate has to come first, as JudgeServerChain takes the first element
  // for the one that must name the host.
  const std::vector<std::string> server_and_root = {server[0], root[0]};
  const std::string untrusted = "SSL certificate problem: unable to get local issuer certificate";
  // The address appears without its brackets in this text: the row for "[::1]" expects "::1".
  auto no_name = [](const std::string& host) {
    return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
  };
  testing_support::TempDir dir;
  auto file_of = [&dir](const char* name) { return dir.Write(name, Fixture(name)).string(); };
  const std::string roots_file = file_of("root.pem");
  const std::string other_roots_file = file_of("certificate.pem");
  // Nothing is written under this path. Its row also passes the right root as an extra one and
  // still expects a refusal, so an unreadable roots file outweighs a root that would do.
  const std::string missing = (dir.path() / "missing.pem").string();
  // root -> intermediate -> server: a named certificate below the root is trusted as it stands.
  const std::vector<std::string> top = Certificates("chain-root.pem");
  const std::vector<std::string> middle = Certificates("chain-intermediate.pem");
  const std::vector<std::string> leaf = Certificates("chain-server.pem");
  // The root is left out here, so the verdict depends on which roots the row supplies; `whole`
  // sends the root along as well.
  const std::vector<std::string> leaf_and_middle = {leaf[0], middle[0]};
  const std::vector<std::string> whole = {leaf[0], middle[0], top[0]};
  const std::string middle_file = file_of("chain-intermediate.pem");
  const std::string leaf_file = file_of("chain-server.pem");
  // The root first, so that only the size refuses it; and a folder, which is no file to read.
  const std::string oversized = dir.Write("big.pem", Fixture("root.pem")).string();
  // Growing a file appends zero bytes, so the PEM text at its start stays intact. One byte past
  // the cap is the smallest size that exceeds it.
  std::filesystem::resize_file(oversized, kMaxRootsFileBytes + 1);
  const std::string folder = dir.path().string();
  struct Case {
    const char* name;
    std::vector<std::string> chain;
    std::string host;
    std::vector<std::string> extra;
    std::string roots_file;  // "": the system's roots
    std::string want;
  };
  // Rows that set both `extra` and `roots_file` show that extra roots add to a named file: the
  // server passes with other_roots_file once its root is an extra one. Rows that trust an
  // intermediate or the server's own certificate are repeated with a wrong host, because trust in
  // a certificate must not replace the check of its name.
  const Case cases[] = {
      {"system roots only", server, "127.0.0.1", {}, "", untrusted},
      {"the root as an extra root, by address", server, "127.0.0.1", root, "", ""},
      {"the root as an extra root, by name", server, "api.example", root, "", ""},
      {"name letter case", server, "API.example", root, "", ""},
      {"another name", server, "other.example", root, "", no_name("other.example")},
      {"another address", server, "127.0.0.2", root, "", no_name("127.0.0.2")},
      {"an IPv6 address", server, "[::1]", root, "", no_name("::1")},
      {"another root", server, "127.0.0.1", other_root, "", untrusted},
      {"the root sent along, untrusted",
       server_and_root,
       "127.0.0.1",
       {},
       "",
       "SSL certificate problem: self-signed certificate in certificate chain"},
      {"a self-signed server",
       other_root,
       "t",
       {},
       "",
       "SSL certificate problem: self-signed certificate"},
      {"the root from a roots file", server, "127.0.0.1", {}, roots_file, ""},
      {"a roots file without it", server, "127.0.0.1", {}, other_roots_file, untrusted},
      {"a roots file without it, the extra root with it", server, "127.0.0.1", root,
       other_roots_file, ""},
      {"a missing roots file", server, "127.0.0.1", root, missing,
       "error setting certificate file: " + missing},
      {"the chain's root", leaf_and_middle, "127.0.0.1", top, "", ""},
      {"an intermediate as an extra root", leaf_and_middle, "127.0.0.1", middle, "", ""},
      {"an intermediate as an extra root, the whole chain sent", whole, "api.example", middle, "",
       ""},
      {"an intermediate from a roots file", leaf_and_middle, "127.0.0.1", {}, middle_file, ""},
      {"an intermediate, by another name", leaf_and_middle, "other.example", middle, "",
       no_name("other.example")},
      {"an intermediate not sent along", leaf, "127.0.0.1", {}, middle_file, ""},
      {"the server's own certificate", leaf, "127.0.0.1", leaf, "", ""},
      {"the server's own certificate from a roots file",
       leaf_and_middle,
       "api.example",
       {},
       leaf_file,
       ""},
      {"the server's own certificate, by another address", leaf, "127.0.0.2", leaf, "",
       no_name("127.0.0.2")},
      {"another chain's intermediate", leaf_and_middle, "127.0.0.1", root, "", untrusted},
      {"the intermediate sent along, untrusted", leaf_and_middle, "127.0.0.1", {}, "", untrusted},
      // A refused roots file is never replaced by other roots.
      {"a roots file past the cap", server, "127.0.0.1", root, oversized,
       "error setting certificate file: " + oversized},
      {"a folder as the roots file", server, "127.0.0.1", root, folder,
       "error setting certificate file: " + folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerCheck check;
    check.Host = c.host;
    check.TLS = true;
    check.ExtraRoots = c.extra;
    // An empty path in the row means that no file is named, which leaves the system's roots in
    // use; any other path, even a missing one, counts as named.
    check.RootsNamed = !c.roots_file.empty();
    check.RootsFile = c.roots_file;
    // The check is passed as const, so the reason comes back as the return value and not through
    // Failure.
    EXPECT_EQ(JudgeServerChain(c.chain, check), c.want);
  }
}

}  // namespace
}  // namespace kit::net
