// SPDX-License-Identifier: Apache-2.0
#include "plugin/tfd/ci_output.h"

#include <gtest/gtest.h>

#include <string>

namespace tfd {
namespace {

// Fixed inputs go through the escapes and the report builders, and the results are compared with
// the exact text a CI would receive. The first test gives one string to five escapes, so the
// expectations side by side show which characters have a meaning for which CI. The second builds a
// RunRecord with one failed item and passes in a fixed time, which lets the expected GitLab line
// hold a literal timestamp.
TEST(CIOutput, EscapesByEachCIsRules) {
  // Besides the ASCII delimiters, the string ends with a two-byte character, a control byte, a
  // four-byte character and 0xFF, which cannot occur in UTF-8.
  const std::string hostile = "a%b\r\nc:d,e;f]g[h|i'j<k>&l\xC3\xA9\x01\xF0\x9F\x98\x80\xFF";
  EXPECT_EQ(EscapeGitHubData(hostile),
            "a%25b%0D%0Ac:d,e;f]g[h|i'j<k>&l\xC3\xA9\x01\xF0\x9F\x98\x80\xFF");
  EXPECT_EQ(EscapeGitHubProperty(hostile),
            "a%25b%0D%0Ac%3Ad%2Ce;f]g[h|i'j<k>&l\xC3\xA9\x01\xF0\x9F\x98\x80\xFF");
  EXPECT_EQ(EscapeAzure(hostile),
            "a%AZP25b%0D%0Ac:d,e%3Bf%5Dg[h|i'j<k>&l\xC3\xA9\x01\xF0\x9F\x98\x80\xFF");
  // TeamCity escapes are UTF-16 units, so the four-byte character U+1F600 becomes the pair D83D
  // and DE00, and the invalid byte becomes FFFD.
  EXPECT_EQ(EscapeTeamCity(hostile),
            "a%b|r|nc:d,e;f|]g|[h||i|'j<k>&l|0x00E9|0x0001|0xD83D|0xDE00|0xFFFD");
  // CR and LF each turn into a space, hence the two spaces after "b".
  EXPECT_EQ(EscapeMarkdownCell(hostile),
            "a%b  c:d,e;f]g[h\\|i'j&lt;k&gt;&amp;l\xC3\xA9\x01\xF0\x9F\x98\x80\xFF");
}

TEST(CIOutput, WritesOnlyForTheCIsItKnows) {
  RunRecord run;
  run.Command = "buildrecord-publish";
  DeliveryItem item;
  item.Kind = "build";
  item.Name = "app/42";
  item.Outcome = "failed";
  item.Message = "tfd: Failed to publish build record to Tallyfold, Body:map[error:busy]";
  run.Items.push_back(item);
  run.Gate = GateOutcome{true, "d-1", std::nullopt};
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  for (CIProvider other : {CIProvider::kNone, CIProvider::kJenkins, CIProvider::kTekton}) {
    const CIReport report = CIEndReport(other, run, at);
    EXPECT_EQ(report.Stdout + report.StepSummary + report.Outputs, "");
    EXPECT_EQ(CIStartText(other, run.Command, at), "");
  }
  const CIReport github = CIEndReport(CIProvider::kGitHubActions, run, at);
  EXPECT_EQ(github.Stdout,
            "::error title=tfd::tfd: Failed to publish build record to Tallyfold, "
            "Body:map[error:busy]\n");
  EXPECT_EQ(github.Outputs,
            "tfd_delivered=0\ntfd_failed=1\ntfd_tests=0\ntfd_tests_failed=0\n"
            "tfd_gate_proceed=true\n");
  EXPECT_EQ(CIEndReport(CIProvider::kAzurePipelines, run, at).Stdout,
            "##vso[task.logissue type=error]tfd: Failed to publish build record to Tallyfold, "
            "Body:map[error:busy%5D\n##vso[task.setvariable variable=tfd.failed]1\n");
  // The section's identifier has the hyphen replaced by an underscore, while the visible heading
  // keeps the command as given.
  EXPECT_EQ(CIStartText(CIProvider::kGitLabCI, run.Command, at),
            "\x1b[0Ksection_start:1700000000:tfd_buildrecord_publish[collapsed=false]\r\x1b[0Ktfd "
            "buildrecord-publish\n");
}

}  // namespace
}  // namespace tfd
