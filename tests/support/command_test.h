// SPDX-License-Identifier: Apache-2.0
// The fixture the commands' unit tests share: a fake transport in place, the output captured
// without colours, a silent trace printer, the environment the commands read unset, and a
// context with the toolchain and the service URLs. Header only: it needs the plug-in layer,
// which only the plug-in's test executable links.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "kit/net/http_transport.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "kit/trace/trace.h"
#include "plugin/commands/tables.h"
#include "plugin/tfd/context.h"
#include "tests/support/fake_transport.h"
#include "tests/support/test_support.h"

namespace testing_support {

class CommandTest : public testing::Test {
 protected:
  // The service URLs every command test uses; each test adds what its command needs besides.
  CommandTest() {
    context_.ToolchainID = "tc-1";
    context_.KelmURL = "https://kelm.example.com";
    context_.GateserviceURL = "https://gateservice.example.com";
    context_.ContextTrace = TracePath().string();
  }

  // `args` parsed with the flags of `table`; the flag table stays alive in the fixture, since
  // the parsed flags refer to it.
  base::cli::Context ParseFlags(const tfd::commands::CommandTable& table,
                                const std::vector<std::string>& args) {
    flag_table_ = tfd::commands::CliFlags(table);
    base::cli::Context flags;
    EXPECT_FALSE(base::cli::ParseFlags(flag_table_, args, flags));
    return flags;
  }

  void ClearOutput() {
    out_.str("");
    err_.str("");
  }
  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }
  std::filesystem::path TracePath() const { return dir_.path() / "trace.log"; }
  std::string Trace() const { return ReadFile(TracePath()); }
  const std::vector<RecordedRequest>& Requests() const { return fake_.requests(); }

  TempDir dir_;
  // The extra certificates, the cluster URL and the pipeline variables of the job link would
  // otherwise leak in from the environment the tests run in.
  ScopedEnv ca_{"ADDITIONAL_CA_CERT", std::nullopt};
  ScopedEnv cluster_{"TALLYFOLD_CLUSTER_URL", std::nullopt};
  ScopedEnv qvs_{"QVS_URL", std::nullopt};
  ScopedEnv pipeline_{"PIPELINE_ID", std::nullopt};
  ScopedEnv stage_{"PIPELINE_STAGE_ID", std::nullopt};
  ScopedEnv job_{"QVS_JOB_ID", std::nullopt};
  ScopedEnv execution_{"PIPELINE_STAGE_EXECUTION_ID", std::nullopt};
  ScopedEnv task_{"TASK_ID", std::nullopt};
  kit::terminal::ScopedColors colors_{/*enabled=*/false};
  kit::trace::ScopedLogger logger_{std::make_unique<kit::trace::NullLogger>()};
  FakeTransport fake_;
  kit::net::ScopedTransport use_fake_{fake_};
  tfd::Context context_;
  std::vector<base::cli::Flag> flag_table_;
  std::ostringstream out_;
  std::ostringstream err_;
  kit::terminal::terminalUI ui_{out_, err_};
};

}  // namespace testing_support
