// SPDX-License-Identifier: Apache-2.0
// End to end: a server that cannot prove it is the one asked for gets no byte of any request,
// neither the broker's question nor a record with the access token.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "tests/e2e/command_e2e.h"
#include "tests/support/e2e.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::E2ETest;
using testing_support::ExpectRan;
using testing_support::kE2EToolchain;
using testing_support::ProcessResult;

class ServerCheck : public E2ETest {
 protected:
  // Another server on 127.0.0.1: its own authority, or the names it answers for.
  static emulator::Options Named(const char* names) {
    emulator::Options options;
    options.ServerNames = names;
    return options;
  }
};

// What the run prints when the broker at `base` is refused for `reason`.
std::string BrokerRefused(const std::string& base, const std::string& reason) {
  return "FAILED\ntfd: buildrecord-publish failed, Failed Get \"" + base +
         "/globalauth/toolchainids/" + kE2EToolchain + "\": " + reason + "\n\n";
}

constexpr const char* kUntrusted =
    "SSL certificate problem: unable to get local issuer certificate";

TEST_F(ServerCheck, AnUntrustedOrMisnamedBrokerGetsNoByte) {
  emulator::Emulator other;
  ASSERT_FALSE(other.Start());
  emulator::Emulator misnamed(Named("DNS:other.example,IP:127.0.0.2"));
  ASSERT_FALSE(misnamed.Start());
  emulator::Emulator nameless(Named("DNS:127.0.0.1"));
  ASSERT_FALSE(nameless.Start());
  struct Case {
    const char* name;
    emulator::Emulator* broker;
    std::string trusted;  // ADDITIONAL_CA_CERT; "" for none
    std::string want_reason;
  };
  const std::string no_name =
      "SSL: no alternative certificate subject name matches target host "
      "name '127.0.0.1'";
  const Case cases[] = {
      {"system roots only", &server(), "", kUntrusted},
      {"another authority's root", &server(), other.CAPath().string(), kUntrusted},
      {"other names", &misnamed, misnamed.CAPath().string(), no_name},
      {"the address as a host name only", &nameless, nameless.CAPath().string(), no_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.trusted.empty()) {
      UnsetEnv("ADDITIONAL_CA_CERT");
    } else {
      SetEnv("ADDITIONAL_CA_CERT", c.trusted);
    }
    SetEnv("TFD_BROKER_URL", c.broker->BaseURL());
    const int records = c.broker->DataRecordCount();
    const int connections = c.broker->ConnectionCount();
    ProcessResult result = RunTfd(testing_support::BuildRecordCommandLine());
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(result.Stderr, BrokerRefused(c.broker->BaseURL(), c.want_reason));
    EXPECT_GT(c.broker->ConnectionCount(), connections);  // the handshake took place
    EXPECT_TRUE(c.broker->Requests().empty());
    EXPECT_EQ(c.broker->DataRecordCount(), records);
  }
}

TEST_F(ServerCheck, AServiceOfAnotherAuthorityGetsNoRecordAndNoToken) {
  // The broker is trusted; the services it leads to are reached through a cluster URL that names
  // a server signed by another authority.
  server().AddBuild(kE2EToolchain, "app", "42", "pass");
  emulator::Emulator other;
  ASSERT_FALSE(other.Start());
  SetEnv("TALLYFOLD_CLUSTER_URL", other.BaseURL());
  const int records = other.DataRecordCount();
  ProcessResult result = RunTfd(testing_support::BuildRecordCommandLine());
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0);  // a failed publication ends the run normally
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr, "FAILED\ntfd: Failed to publish build record to Tallyfold Post \"" +
                               other.BaseURL() + "/kelm/v3/toolchainids/" + kE2EToolchain +
                               "/buildartifacts/app/builds\": " + kUntrusted + "\n\n");
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(other.DataRecordCount(), records);
  EXPECT_GT(other.ConnectionCount(), 0);
}

TEST_F(ServerCheck, ATrustedServerCountsTheRequestsItGets) {
  // The other side of the count above: a request that is sent shows in it.
  const int records = server().DataRecordCount();
  ProcessResult result = RunTfd(testing_support::BuildRecordCommandLine());
  ExpectRan(result);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_GE(server().DataRecordCount() - records, 2);
  EXPECT_EQ(testing_support::ServiceRequests(server()).size(), 1u);
}

TEST_F(ServerCheck, ANamedRootThatIsNotSelfSignedIsTrustedAsItStands) {
  // The server's CA signed an intermediate CA, which signed the server's certificate; the server
  // sends its certificate alone. Named as the root, the intermediate or the server's own
  // certificate is trusted, the CA above it unseen.
  emulator::Options options;
  options.Intermediate = true;
  emulator::Emulator below(options);
  ASSERT_FALSE(below.Start());
  below.AddBuild(kE2EToolchain, "app", "42", "pass");
  const std::filesystem::path certs = below.CAPath().parent_path();
  const std::string sent = testing_support::ReadFile((certs / "server.pem").string());
  const std::string end = "-----END CERTIFICATE-----\n";
  const size_t first = sent.find(end);
  ASSERT_NE(first, std::string::npos);
  const std::string own = temp().Write("own.pem", sent.substr(0, first + end.size())).string();
  SetEnv("TFD_BROKER_URL", below.BaseURL());
  const struct {
    std::string root;
    bool trusted;
  } cases[] = {
      {(certs / "intermediate.pem").string(), true},
      {own, true},
      {below.CAPath().string(), false},  // the intermediate between is nowhere to be had
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    SetEnv("ADDITIONAL_CA_CERT", c.root);
    const size_t requests = testing_support::ServiceRequests(below).size();
    ProcessResult result = RunTfd(testing_support::BuildRecordCommandLine());
    ExpectRan(result);
    EXPECT_EQ(result.ExitStatus, c.trusted ? 0 : 1);
    EXPECT_EQ(result.Stderr, c.trusted ? "" : BrokerRefused(below.BaseURL(), kUntrusted));
    EXPECT_EQ(testing_support::ServiceRequests(below).size(), requests + (c.trusted ? 1 : 0));
  }
}

}  // namespace
