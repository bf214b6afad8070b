// SPDX-License-Identifier: Apache-2.0
// Fuzz target: what TFD_CI_DETECT reads from files a job leaves (an event file, a properties
// file, git's HEAD, refs, packed-refs, config and .git files). Every reader sees every input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin/tfd/ci_detect.h"
#include "plugin/tfd/ci_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)tfd::JSONStringAt(text, {"pull_request", "head", "sha"});

  if (std::optional<std::string> branch = tfd::JavaPropertiesValue(text, "teamcity.build.branch")) {
    // Decoding only ever shortens or keeps: an escape never stands for more than 4 bytes.
    if (branch->size() > text.size() * 2) std::abort();
    (void)tfd::CleanBranch(*branch);
  }

  if (std::optional<std::string> target = tfd::GitDirFileTarget(text)) {
    if (target->empty() || target->find('\n') != std::string::npos) std::abort();
  }

  tfd::GitHead head = tfd::ParseGitHead(text);
  // A name read from HEAD is looked up as a path: it must be one that stays in the repository.
  if (head.SymbolicRef && !tfd::IsSafeRefName(*head.SymbolicRef)) std::abort();
  if (head.Commit && !tfd::IsFullCommitID(*head.Commit)) std::abort();
  if (head.SymbolicRef && head.Commit) std::abort();

  if (std::optional<std::string> packed = tfd::PackedRef(text, "refs/heads/main")) {
    if (!tfd::IsFullCommitID(*packed)) std::abort();
  }

  if (std::optional<std::string> url = tfd::GitOriginURL(text)) {
    if (url->size() > text.size()) std::abort();
  }

  if (tfd::IsSafeRefName(text)) {
    if (text.find("..") != std::string_view::npos || text.find('\\') != std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
