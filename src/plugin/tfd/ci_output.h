// SPDX-License-Identifier: Apache-2.0
// The CI's own channels for what a run delivered: GitHub Actions' step summary, workflow commands
// and outputs, Azure Pipelines' logging commands, TeamCity's service messages and GitLab's
// collapsible section. Every text placed in them comes from files and answers, so each is
// escaped by that CI's own rules: no name or message can start a command of its own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "plugin/tfd/ci_provider.h"
#include "plugin/tfd/pipeline.h"

namespace tfd {

/// What the end of a run writes for a CI: lines for standard output, and the texts appended to
/// the files the CI names (GitHub's GITHUB_STEP_SUMMARY and GITHUB_OUTPUT).
struct CIReport {
  std::string Stdout;
  std::string StepSummary;
  std::string Outputs;
};

/// The line written before the command's output (GitLab's section start); "" for other CIs.
std::string CIStartText(CIProvider provider, std::string_view command,
                        std::chrono::system_clock::time_point at);
/// What the end of `run` writes for `provider`.
CIReport CIEndReport(CIProvider provider, const RunRecord& run,
                     std::chrono::system_clock::time_point at);

/// Under TFD_CI_OUTPUT, in the CI the environment names: the start of the run, then its end
/// (standard output, then the CI's files, appended to, never replaced; a file that cannot be
/// written gives one warning on standard error).
void WriteCIStart(std::string_view command);
void WriteCIEnd(const RunRecord& run);

/// The escapes, each by its CI's rules.
std::string EscapeGitHubData(std::string_view text);
std::string EscapeGitHubProperty(std::string_view text);
std::string EscapeAzure(std::string_view text);
std::string EscapeTeamCity(std::string_view text);
std::string EscapeMarkdownCell(std::string_view text);

}  // namespace tfd
