// SPDX-License-Identifier: Apache-2.0
// What the tests of service access share: a fake transport in place of the network, a trace
// file of each test's own, the variables that change the exchange unset, and flags from a table.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/net/http_transport.h"
#include "kit/trace/trace.h"
#include "plugin/tfd/context.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_support.h"

namespace tfd::service_testing {

inline constexpr char kToken[] = "Bearer s3cr3t-token";

// Every test runs with a fake transport, a trace file of its own and the variables that change
// the exchange unset.
class ServiceTest : public testing::Test {
 protected:
  ServiceTest() {
    context_.ContextTrace = (dir_.path() / "trace.log").string();
    context_.IamToken = kToken;
  }

  std::string Trace() const { return testing_support::ReadFile(dir_.path() / "trace.log"); }

  testing_support::TempDir dir_;
  testing_support::ScopedEnv ca_{"ADDITIONAL_CA_CERT", std::nullopt};
  testing_support::ScopedEnv broker_{"TFD_BROKER_URL", std::nullopt};
  testing_support::ScopedEnv cluster_{"TALLYFOLD_CLUSTER_URL", std::nullopt};
  kit::trace::ScopedLogger logger_{std::make_unique<kit::trace::NullLogger>()};
  testing_support::FakeTransport fake_;
  kit::net::ScopedTransport use_fake_{fake_};
  Context context_;
};

// Flags as the parser would give them: the table's value, "" for a flag not in it.
inline FlagLookup Flags(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::string {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
  };
}

}  // namespace tfd::service_testing
