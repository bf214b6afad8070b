// SPDX-License-Identifier: Apache-2.0
// Every command stops at its first empty required flag, before anything is sent: one table over
// the command tables, so a new command is covered as soon as it is listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/commands/buildrecord.h"
#include "plugin/commands/deployrecord.h"
#include "plugin/commands/evaluategate.h"
#include "plugin/commands/tables.h"
#include "plugin/commands/testrecord.h"
#include "plugin/commands/updatepolicies.h"
#include "tests/support/command_test.h"

namespace tfd::commands {
namespace {

using testing_support::CommandTest;

class RequiredFlagsTest : public CommandTest {
 protected:
  // Runs the command of `table` with `args`; fails the test for a command it does not know.
  base::Error Run(const CommandTable& table, const std::vector<std::string>& args) {
    base::cli::Context flags = ParseFlags(table, args);
    if (&table == &kBuildRecordPublish) return BuildRecord().Run(flags, context_, ui_);
    if (&table == &kTestRecordPublish) return TestRecord().Run(flags, context_, ui_);
    if (&table == &kDeployRecordPublish) return DeployRecord().Run(flags, context_, ui_);
    if (&table == &kGateEvaluate) return EvaluateGate().Run(flags, context_, ui_);
    if (&table == &kPoliciesUpdate) return UpdatePolicies().Run(flags, context_, ui_);
    ADD_FAILURE() << "no runner for " << table.Name << ": add it here";
    return base::Error::New("no runner");
  }
};

TEST_F(RequiredFlagsTest, EachCommandNamesItsFirstEmptyRequiredFlagAndSendsNothing) {
  // The missing flag left out, or given with an empty value; every other one given.
  enum class Form { kAbsent, kEmpty };
  for (const CommandTable* table : AllCommands()) {
    ASSERT_FALSE(table->RequiredFlags.empty()) << table->Name;
    for (size_t missing = 0; missing < table->RequiredFlags.size(); ++missing) {
      for (const Form form : {Form::kAbsent, Form::kEmpty}) {
        std::vector<std::string> args;
        for (size_t i = 0; i < table->RequiredFlags.size(); ++i) {
          if (i == missing && form == Form::kAbsent) continue;
          args.push_back("--" + std::string(table->RequiredFlags[i]));
          args.emplace_back(i == missing ? "" : "x");
        }
        const std::string want =
            "tfd: " + std::string(table->RequiredFlags[missing]) + " flag not specified";
        SCOPED_TRACE(std::string(table->Name) + ": " + want +
                     (form == Form::kAbsent ? " (absent)" : " (empty)"));
        ClearOutput();
        base::Error err = Run(*table, args);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.text(), want);
        EXPECT_EQ(Err(), "FAILED\n" + want + "\n\n");
        EXPECT_EQ(Out(), "");
      }
    }
  }
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace tfd::commands
