// SPDX-License-Identifier: Apache-2.0
// The build's identity (commit, branch, repository, build number, job link) as the CI that runs
// the job and the git checkout tell it, for the flags a pipeline leaves empty.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "plugin/tfd/ci_provider.h"
#include "plugin/tfd/ci_sources.h"
#include "plugin/tfd/pipeline.h"

namespace tfd {

/// A value and where it came from, as the "using" line names it ("GITHUB_SHA (GitHub Actions)",
/// "the git checkout").
struct FoundValue {
  std::string Value;
  std::string Source;
};

/// The fields of the build's identity that a source may give.
struct BuildIdentity {
  std::optional<FoundValue> Commit;
  std::optional<FoundValue> Branch;
  std::optional<FoundValue> Repository;
  std::optional<FoundValue> BuildNumber;
  std::optional<FoundValue> JobURL;
};

/// Which fields the caller wants; the others are not looked for.
struct WantedIdentity {
  bool Commit = false;
  bool Branch = false;
  bool Repository = false;
  bool BuildNumber = false;
  bool JobURL = false;
};

/// Reads the checkout; called at most once, and only when a wanted field is still empty.
using CheckoutReader = std::function<GitCheckout()>;

/// The wanted fields from the provider `lookup` names, then from the checkout for those still
/// empty. Empty values count as absent; branches lose "refs/heads/" (and a merge queue's ref
/// gives its branch); URLs with a scheme lose their user part.
BuildIdentity DetectBuildIdentity(const WantedIdentity& wanted, const VariableLookup& lookup,
                                  const CheckoutReader& checkout);

/// A branch as records carry it: without "refs/heads/", a merge queue's ref as its branch.
std::string CleanBranch(std::string branch);

}  // namespace tfd
