// SPDX-License-Identifier: Apache-2.0
// Which CI service runs the job, told by the variables each one sets in every job it starts.
#pragma once

#include <string_view>

#include "plugin/tfd/pipeline.h"

namespace tfd {

enum class CIProvider {
  kNone,
  kGitHubActions,
  kGitLabCI,
  kJenkins,
  kAzurePipelines,
  kCircleCI,
  kBuildkite,
  kBitbucketPipelines,
  kTeamCity,
  kTekton,
};

/// The provider whose marker variables `lookup` finds, kNone when none does. The markers are
/// tried in the order of the enumeration; a marker set to "" counts as unset.
CIProvider DetectCIProvider(const VariableLookup& lookup);
/// The same from the process environment.
CIProvider DetectCIProvider();

/// The provider's name as messages show it ("GitHub Actions"); "" for kNone.
std::string_view CIProviderName(CIProvider provider);

}  // namespace tfd
