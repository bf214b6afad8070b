// SPDX-License-Identifier: Apache-2.0
// The optional behaviour a CI pipeline switches on through TFD_* variables (retries, time limits,
// strict mode, the summary file, dry runs, recursive patterns, progress), and the record of what
// one command run tried to deliver, from which strict mode and the summary are made.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/tfd/test_counts.h"

namespace tfd {

/// The settings a run reads once, before its first request. The defaults are the behaviour with
/// no variable set.
/// Looks a variable up; nullopt when it is not set.
using VariableLookup = std::function<std::optional<std::string>(const char* name)>;

struct PipelineOptions {
  int Retries = 0;
  int RetryBudgetSeconds = 120;
  int HTTPTimeoutSeconds = 60;
  /// How long a SonarQube analysis may be awaited; nullopt keeps the fixed number of polls.
  std::optional<int> SonarQubeWaitSeconds;
  bool Strict = false;
  std::string SummaryPath;  ///< "" when no summary is wanted
  bool DryRun = false;
  bool Globstar = false;
  bool Progress = false;
  /// Why a file was refused, what a report holds, and empty reports.
  bool Inspect = false;
  /// The CI's own channels (step summary, workflow commands, service messages).
  bool CIOutput = false;
  /// Adds the run to the summary file instead of replacing it.
  bool SummaryAppend = false;
  /// Fills empty identity flags from the CI's variables and the git checkout.
  bool CIDetect = false;
  /// A --filelocation naming a folder stands for the result files in it.
  bool Folders = false;
  /// How the run's variables were read: the environment with TFD_PROFILE's values for the
  /// variables left unset. Settings read elsewhere go through it too (nullptr until read).
  VariableLookup Variables;
};

/// `lookup` with the values TFD_PROFILE stands for in place of the variables it leaves unset;
/// `lookup` itself without TFD_PROFILE. Fails (with `with_profile` still `lookup`) for a profile
/// other than "ci".
base::Error ReadProfile(const VariableLookup& lookup, VariableLookup& with_profile);

/// Whether a switch variable's text turns it on (1, true, yes, on in any letter case) or off (0,
/// false, no, off); nullopt for any other text.
std::optional<bool> SwitchValue(const std::string& text);

/// Reads every TFD_* setting through `lookup` into `options`; a variable set to "" counts as
/// unset. The first invalid value stops the reading with the text
/// `invalid <NAME> "<value>": <what is allowed>`; the summary path is read first, so it is known
/// even then.
base::Error ReadPipelineOptions(const VariableLookup& lookup, PipelineOptions& options);
/// The same from the process environment.
base::Error ReadPipelineOptions(PipelineOptions& options);

/// The settings of the running command (the defaults until a command has read them).
const PipelineOptions& Pipeline();
/// Makes `options` the settings of the process's run.
void SetPipeline(PipelineOptions options);
/// Replaces the settings of the process for its lifetime, then restores them.
class ScopedPipelineOptions {
 public:
  explicit ScopedPipelineOptions(PipelineOptions options);
  ~ScopedPipelineOptions();
  ScopedPipelineOptions(const ScopedPipelineOptions&) = delete;
  ScopedPipelineOptions& operator=(const ScopedPipelineOptions&) = delete;

 private:
  PipelineOptions previous_;
};

/// `url` with the password of its user part (if any) written "***".
std::string MaskURLPassword(std::string_view url);

/// `url` without any "user:password@" or "user@" part; nullopt when it has none.
std::optional<std::string> WithoutCredentials(std::string_view url);

// ---- what a run delivered --------------------------------------------------------------------

/// One thing a run tried to deliver. Fields that do not apply stay empty (null in the summary).
struct DeliveryItem {
  std::string Kind;  ///< build, deployment, test, dataset, policy, gate, sonarqube
  std::string Name;
  std::optional<std::string> File;
  std::optional<uint64_t> Bytes;
  std::optional<std::string> Method;
  std::optional<std::string> URL;
  std::optional<int> Status;
  std::string Outcome;  ///< delivered, failed, not-sent, invalid, ignored, dry-run, empty
  std::string Message;
  std::optional<int> Attempts;
  /// Under TFD_INSPECT: why a file was refused and where (null otherwise).
  std::optional<std::string> Reason;
  std::optional<uint64_t> Line;
  std::optional<uint64_t> Column;
  /// Under TFD_INSPECT: what a JUnit report holds.
  std::optional<TestCounts> Tests;
};

/// The gate decision a run received.
struct GateOutcome {
  bool Proceed = false;
  std::string DecisionID;
  std::optional<std::string> ReportURL;
};

/// A flag value the run took from the CI or the git checkout, and where from.
struct DetectedValue {
  std::string Flag;
  std::string Value;
  std::string Source;
};

/// What one command run did, kept for strict mode and the summary.
struct RunRecord {
  bool Started = false;
  std::string Command;
  std::chrono::system_clock::time_point StartedAt;
  std::chrono::steady_clock::time_point StartedSteady;
  std::vector<DeliveryItem> Items;
  std::optional<GateOutcome> Gate;
  /// When the run's first HTTP attempt began: the retry budget counts from it.
  std::optional<std::chrono::steady_clock::time_point> FirstAttempt;
  /// HTTP attempts made by the most recent exchange.
  int LastAttempts = 0;
  /// The values filled in by TFD_CI_DETECT (nullopt when it is off).
  std::optional<std::vector<DetectedValue>> Detected;
};

/// The record of the process's run.
RunRecord& CurrentRun();
/// Starts the record of `command` (clears any earlier one).
void BeginRun(std::string_view command);
/// Adds an item to the running record (nothing when no run was begun).
void RecordItem(DeliveryItem item);

/// The items that count for strict mode (every item but dry-run and skipped ones) and of them
/// those not
/// delivered.
struct DeliveryCount {
  int Tried = 0;
  int NotDelivered = 0;  ///< empty reports among them
  int Empty = 0;
};
DeliveryCount CountDeliveries(const RunRecord& run);

/// The summary's JSON text: compact, keys sorted.
std::string SummaryJSON(const RunRecord& run, std::string_view toolchain_id, int exit_status);

/// Writes the summary of `run` to `path`. A regular file or nothing there is replaced
/// atomically; anything else (a link, a device, a FIFO) is opened for appending and written in
/// place, never replaced. With `append` a regular file gains the run (version 2) under a lock
/// beside it; a file that is not a summary is left as it is and the error says so.
base::Error WriteSummary(const std::string& path, const RunRecord& run,
                         std::string_view toolchain_id, int exit_status, bool append);

/// Writes `content` to `path` atomically (a new file beside it, then a rename), mode 0600.
base::Error WriteFileAtomically(const std::string& path, std::string_view content);

/// The end of a command run: under strict mode the closing line and status, then the summary.
/// Returns the exit status the process ends with. Does nothing when no run was begun.
int FinishRun(int exit_status, std::string_view toolchain_id);

}  // namespace tfd
