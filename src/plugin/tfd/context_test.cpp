// SPDX-License-Identifier: Apache-2.0
// Tests of the service context and the environment and flag checks.
#include "plugin/tfd/context.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "tests/support/test_support.h"

namespace tfd {
namespace {

using testing_support::ScopedEnv;

// The variables the checks read; every test states each one, so the outside environment of the
// test run cannot leak in.
const char* const kPipelineVariables[] = {
    "TFD_NO_AUTO",  "LOGICAL_APP_NAME", "BUILD_PREFIX",         "NIMBRA_DEVOPS_ENV",
    "TOOLCHAIN_ID", "QVS_URL",          "PIPELINE_TOOLCHAIN_ID"};

// Holds every variable of kPipelineVariables at a known state for as long as the object lives, so
// a test must keep it in a named local while the check runs. A name in `set` that the list lacks
// is silently ignored: a new variable read by the checks has to be added to the list first.
class PipelineEnv {
 public:
  explicit PipelineEnv(const std::map<std::string, std::string>& set) {
    for (const char* name : kPipelineVariables) {
      auto it = set.find(name);
      // A name missing from the map stays std::nullopt instead of becoming "", because the checks
      // tell an absent variable from an empty one.
      std::optional<std::string> value;
      if (it != set.end()) value = it->second;
      scopes_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }

 private:
  // Pointers let the vector grow without moving or copying a ScopedEnv.
  std::vector<std::unique_ptr<ScopedEnv>> scopes_;
};

TEST(ContextSetEnv, LowerCasesAndFallsBackToProd) {
  struct Case {
    std::string input;
    std::string want;
  };
  // " dev" gives "prod" because blanks are not trimmed. The last row holds U+0130 as the bytes C4
  // B0, which lower-case to a plain "i"; the "N" after \xB0 is no hex digit, so the escape ends
  // there.
  const Case cases[] = {
      {"dev", "dev"},         {"Dev", "dev"},         {"STAGING", "staging"},
      {"staging", "staging"}, {"production", "prod"}, {"", "prod"},
      {"prod", "prod"},       {" dev", "prod"},       {"STAG\xC4\xB0NG", "staging"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Context context;
    context.SetEnv(c.input);
    EXPECT_EQ(context.GetEnv(), c.want);
  }
}

TEST(ContextPrint, WritesFourLabelledLines) {
  Context context;
  context.ToolchainID = "tc";
  context.LogicalAppName = "app";
  context.BuildNumber = "7";
  context.SetEnv("dev");
  std::ostringstream out;
  context.Print(out);
  // Each label is followed by two blanks, and the environment appears as SetEnv stored it, not as
  // a caller wrote it.
  EXPECT_EQ(out.str(),
            "ToolchainID:  tc\nLogicalAppName:  app\nBuildNumber:  7\nEnvironment:  dev\n");
}

TEST(ProhibitEnvironmentVariables, NamesTheFirstPresentVariable) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;  // "" for no error
  };
  // In the row "both" the map sorts BUILD_PREFIX first, yet LOGICAL_APP_NAME is wanted: the order
  // comes from the check's own list, not from how the variables were set.
  const Case cases[] = {
      {"nothing set", {}, ""},
      {"app name", {{"LOGICAL_APP_NAME", "a"}}, "LOGICAL_APP_NAME"},
      {"app name empty counts", {{"LOGICAL_APP_NAME", ""}}, "LOGICAL_APP_NAME"},
      {"prefix", {{"BUILD_PREFIX", ""}}, "BUILD_PREFIX"},
      {"both", {{"BUILD_PREFIX", "p"}, {"LOGICAL_APP_NAME", "a"}}, "LOGICAL_APP_NAME"},
      {"switched off by empty TFD_NO_AUTO", {{"TFD_NO_AUTO", ""}, {"LOGICAL_APP_NAME", "a"}}, ""},
      {"switched off", {{"TFD_NO_AUTO", "1"}, {"BUILD_PREFIX", "p"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineEnv env(c.env);
    Context context;
    base::Error err = ProhibitEnvironmentVariables(context);
    // Compares the error state as well as the text, so an error with an empty text cannot pass for
    // success.
    EXPECT_EQ(static_cast<bool>(err), !c.want.empty());
    EXPECT_EQ(err.text(), c.want);
  }
}

TEST(ValidateEnvironmentVariables, DerivesEnvironmentAndToolchain) {
  // The URLs are built from the build's own fragments, so the rows follow the build settings. Each
  // fragment must be non-empty here, since the check skips empty ones and the row would lose the
  // match it is about.
  const std::string dev1 = std::string("https://") + settings::kPipelineDevFragment1 + "/x";
  const std::string staging1 = std::string("https://") + settings::kPipelineStagingFragment1;
  const std::string staging2 = std::string("https://a.") + settings::kPipelineStagingFragment2;
  // This URL also contains the second staging fragment, so the check first selects "staging" and
  // then "dev"; the row fails if the order of the fragments is changed.
  const std::string dev2 = std::string("https://a.") + settings::kPipelineDevFragment2 + ".b";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want_env;
    std::string want_toolchain;
  };
  // NIMBRA_DEVOPS_ENV ends the check early even when empty: with dev1 and "ptc" also set, the
  // result is "prod" and no toolchain id, as neither the URL nor PIPELINE_TOOLCHAIN_ID is used.
  const Case cases[] = {
      {"nothing set", {}, "prod", ""},
      {"capital staging", {{"NIMBRA_DEVOPS_ENV", "STAGING"}}, "staging", ""},
      {"mixed-case dev", {{"NIMBRA_DEVOPS_ENV", "Dev"}}, "dev", ""},
      {"production", {{"NIMBRA_DEVOPS_ENV", "production"}}, "prod", ""},
      {"empty devops env wins over the pipeline URL",
       {{"NIMBRA_DEVOPS_ENV", ""}, {"QVS_URL", dev1}, {"PIPELINE_TOOLCHAIN_ID", "ptc"}},
       "prod",
       ""},
      {"first dev fragment", {{"QVS_URL", dev1}}, "dev", ""},
      {"first staging fragment", {{"QVS_URL", staging1}}, "staging", ""},
      {"second staging fragment", {{"QVS_URL", staging2}}, "staging", ""},
      {"second dev fragment holds the staging one", {{"QVS_URL", dev2}}, "dev", ""},
      {"no fragment", {{"QVS_URL", "https://pipeline.example.com"}}, "prod", ""},
      {"toolchain id", {{"TOOLCHAIN_ID", "tc"}}, "prod", "tc"},
      {"pipeline toolchain needs QVS_URL",
       {{"TOOLCHAIN_ID", ""}, {"PIPELINE_TOOLCHAIN_ID", "ptc"}},
       "prod",
       ""},
      {"pipeline toolchain as fallback",
       {{"QVS_URL", "https://q"}, {"PIPELINE_TOOLCHAIN_ID", "ptc"}},
       "prod",
       "ptc"},
      {"toolchain id wins over the pipeline's",
       {{"QVS_URL", dev1}, {"TOOLCHAIN_ID", "tc"}, {"PIPELINE_TOOLCHAIN_ID", "ptc"}},
       "dev",
       "tc"},
      {"explicit environment keeps TOOLCHAIN_ID",
       {{"NIMBRA_DEVOPS_ENV", "dev"}, {"TOOLCHAIN_ID", "tc"}},
       "dev",
       "tc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineEnv env(c.env);
    // A fresh context for each row, because an id left by an earlier row would block the pipeline
    // fallback and be kept where none is wanted.
    Context context;
    EXPECT_FALSE(ValidateEnvironmentVariables(context));
    EXPECT_EQ(context.GetEnv(), c.want_env);
    EXPECT_EQ(context.ToolchainID, c.want_toolchain);
  }
}

TEST(ValidateEnvironmentVariables, KeepsAToolchainIdWhenNoneIsFound) {
  PipelineEnv env({});
  Context context;
  // The check overwrites the id just with a non-empty value, so one set beforehand survives.
  context.ToolchainID = "earlier";
  EXPECT_FALSE(ValidateEnvironmentVariables(context));
  EXPECT_EQ(context.ToolchainID, "earlier");
}

TEST(ValidateArgs, NamesTheFirstEmptyRequiredFlag) {
  struct Case {
    // std::less<> lets find take the string_view directly, without building a std::string key.
    std::map<std::string, std::string, std::less<>> flags;
    std::string want;
  };
  const Case cases[] = {
      {{{"branch", "main"}, {"status", "pass"}}, ""},
      {{{"branch", "main"}}, "tfd: status flag not specified"},
      {{{"branch", "main"}, {"status", ""}}, "tfd: status flag not specified"},
      {{}, "tfd: branch flag not specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Gives "" for a flag that is not in the map, as FlagLookup asks, so a missing flag and an
    // empty one lead to the same error.
    FlagLookup lookup = [&c](std::string_view name) -> std::string {
      auto it = c.flags.find(name);
      return it == c.flags.end() ? "" : it->second;
    };
    // With no flags at all both names are missing, and "branch" is reported because it is listed
    // first.
    base::Error err = ValidateArgs({"branch", "status"}, lookup);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(static_cast<bool>(err), !c.want.empty());
  }
}

TEST(ValidateArgs, ReadsTheParsersFlags) {
  std::vector<base::cli::Flag> table = {{"branch, b", base::cli::FlagKind::kText, ""},
                                        {"status, s", base::cli::FlagKind::kText, ""}};
  base::cli::Context flags;
  // The flag is given by its short name "-b" but checked as "branch", so this also covers the step
  // from short to long name.
  ASSERT_FALSE(base::cli::ParseFlags(table, {"-b", "main"}, flags));
  EXPECT_EQ(ValidateArgs({"branch", "status"}, flags).text(), "tfd: status flag not specified");
  EXPECT_FALSE(ValidateArgs({"branch"}, flags));
}

}  // namespace
}  // namespace tfd
