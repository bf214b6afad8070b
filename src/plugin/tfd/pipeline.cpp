// SPDX-License-Identifier: Apache-2.0
// Reading the pipeline settings, and what a run delivered: strict mode's verdict and the summary.
#include "plugin/tfd/pipeline.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "base/os.h"
#include "base/timefmt.h"
#include "kit/terminal/color.h"
#include "kit/terminal/output.h"
#include "plugin/tfd/ci_output.h"

namespace tfd {

// CI files write switches in many ways; these are the ones no reader can take the wrong way.
std::optional<bool> SwitchValue(const std::string& text) {
  // Only the letters A to Z are folded, whatever the locale, so "Yes" and "TRUE" are understood.
  // Blanks are not trimmed: " 1" matches nothing.
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* on : {"1", "true", "yes", "on"}) {
    if (lower == on) return true;
  }
  for (const char* off : {"0", "false", "no", "off"}) {
    if (lower == off) return false;
  }
  // Means "not understood", which is not the same as off; readSwitch turns it into an error
  // instead of picking a side. Empty text ends here too.
  return std::nullopt;
}

namespace {

namespace json = base::json;

// The one set of options of the process, made with its defaults on first use. Pipeline,
// SetPipeline and ScopedPipelineOptions all work on this object, and no lock guards it.
PipelineOptions& currentOptions() {
  static PipelineOptions options;
  return options;
}

// Quotes the rejected text and says what is accepted, for example: invalid TFD_RETRIES "11": a
// whole number from 0 to 10.
base::Error invalid(const char* name, const std::string& value, std::string_view allowed) {
  return base::Error::New("invalid " + std::string(name) + " \"" + value +
                          "\": " + std::string(allowed));
}

// A whole decimal number without sign, blanks or leading "+"; nullopt otherwise or when
// larger than `max`.
std::optional<int> wholeNumber(const std::string& text, int max) {
  // Nine digits at most, so the largest value is 999999999, which fits a 32-bit int, and the sum
  // below cannot overflow. Leading zeros are accepted but count towards the nine.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Treats a variable that is set but empty as unset, so the readers below leave the option at its
// default instead of refusing it.
std::optional<std::string> setValue(const VariableLookup& lookup, const char* name) {
  std::optional<std::string> value = lookup(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Calls `store` only for a value within the range; when the variable is unset or invalid, the
// option keeps what it had. An empty Error means success, also for an unset variable.
base::Error readNumber(const VariableLookup& lookup, const char* name, int min, int max,
                       std::string_view allowed, const std::function<void(int)>& store) {
  std::optional<std::string> text = setValue(lookup, name);
  if (!text) return {};
  std::optional<int> value = wholeNumber(*text, max);
  // wholeNumber has checked the upper bound already, so only the lower one is left.
  if (!value || *value < min) return invalid(name, *text, allowed);
  store(*value);
  return {};
}

// Same contract as readNumber: `store` is written only when the text is understood.
base::Error readSwitch(const VariableLookup& lookup, const char* name, bool& store) {
  std::optional<std::string> text = setValue(lookup, name);
  if (!text) return {};
  std::optional<bool> value = SwitchValue(*text);
  if (!value) return invalid(name, *text, "use 1 or 0 (or true/false, yes/no, on/off)");
  store = *value;
  return {};
}

// What TFD_PROFILE=ci stands for: each value is taken only when its own variable is unset.
struct ProfileSetting {
  const char* name;
  const char* value;
};
// The values are text because they pass through the same checks as a user's own. A name must match
// the one ReadPipelineOptions asks for, otherwise the entry has no effect there.
constexpr ProfileSetting kCIProfile[] = {
    {"TFD_CI_DETECT", "1"},      {"TFD_STRICT", "1"},  {"TFD_RETRIES", "3"},   {"TFD_FOLDERS", "1"},
    {"TFD_SUMMARY_APPEND", "1"}, {"TFD_INSPECT", "1"}, {"TFD_CI_OUTPUT", "1"},
};

}  // namespace

// Sets `with_profile` to the plain lookup first, so the caller has a working lookup in each
// outcome, also when the profile's name is refused.
base::Error ReadProfile(const VariableLookup& lookup, VariableLookup& with_profile) {
  with_profile = lookup;
  std::optional<std::string> profile = setValue(lookup, "TFD_PROFILE");
  if (!profile) return {};
  if (*profile != "ci") return invalid("TFD_PROFILE", *profile, "use ci");
  // Captures the lookup by value: the new function is kept in PipelineOptions::Variables and
  // outlives this call, so a reference would dangle.
  with_profile = [lookup](const char* name) -> std::optional<std::string> {
    std::optional<std::string> own = lookup(name);
    // What the user set wins, even when it switches something off: with TFD_PROFILE=ci and
    // TFD_STRICT=0 strict mode stays off. An empty value gives way to the profile.
    if (own && !own->empty()) return own;
    for (const ProfileSetting& setting : kCIProfile) {
      // Comparing as string_view compares the characters; two plain char pointers would be
      // compared by address.
      if (std::string_view(setting.name) == name) return std::string(setting.value);
    }
    return own;
  };
  return {};
}

base::Error ReadPipelineOptions(const VariableLookup& plain_lookup, PipelineOptions& options) {
  // Read before anything that can fail and from the plain lookup, so the summary path is known to
  // the caller even when a later setting is refused.
  if (std::optional<std::string> path = setValue(plain_lookup, "TFD_SUMMARY")) {
    options.SummaryPath = *path;
  }
  VariableLookup lookup;
  base::Error invalid_profile = ReadProfile(plain_lookup, lookup);
  // Stored before the profile's error is returned, so Variables can be used on that path too.
  options.Variables = lookup;
  if (invalid_profile) return invalid_profile;
  // The settings are read one after another and the first bad one ends the reading. Options read
  // before it keep their new values, those after it stay as the caller passed them.
  if (base::Error err = readSwitch(lookup, "TFD_SUMMARY_APPEND", options.SummaryAppend)) {
    return err;
  }
  // Zero is a valid number of retries, while the budget and the timeout below start at 1 second.
  if (base::Error err = readNumber(lookup, "TFD_RETRIES", 0, 10, "a whole number from 0 to 10",
                                   [&](int v) { options.Retries = v; })) {
    return err;
  }
  if (base::Error err =
          readNumber(lookup, "TFD_RETRY_BUDGET", 1, 3600, "whole seconds from 1 to 3600",
                     [&](int v) { options.RetryBudgetSeconds = v; })) {
    return err;
  }
  if (base::Error err =
          readNumber(lookup, "TFD_HTTP_TIMEOUT", 1, 3600, "whole seconds from 1 to 3600",
                     [&](int v) { options.HTTPTimeoutSeconds = v; })) {
    return err;
  }
  if (base::Error err =
          readNumber(lookup, "TFD_SONARQUBE_WAIT", 0, 3600, "whole seconds from 0 to 3600",
                     [&](int v) { options.SonarQubeWaitSeconds = v; })) {
    return err;
  }
  if (base::Error err = readSwitch(lookup, "TFD_STRICT", options.Strict)) return err;
  if (base::Error err = readSwitch(lookup, "TFD_DRYRUN", options.DryRun)) return err;
  if (base::Error err = readSwitch(lookup, "TFD_GLOBSTAR", options.Globstar)) return err;
  if (base::Error err = readSwitch(lookup, "TFD_PROGRESS", options.Progress)) return err;
  if (base::Error err = readSwitch(lookup, "TFD_INSPECT", options.Inspect)) return err;
  if (base::Error err = readSwitch(lookup, "TFD_CI_OUTPUT", options.CIOutput)) return err;
  if (base::Error err = readSwitch(lookup, "TFD_CI_DETECT", options.CIDetect)) return err;
  if (base::Error err = readSwitch(lookup, "TFD_FOLDERS", options.Folders)) return err;
  return {};
}

base::Error ReadPipelineOptions(PipelineOptions& options) {
  return ReadPipelineOptions([](const char* name) { return base::GetEnv(name); }, options);
}

// The reference stays valid for the whole process, but what it shows changes with SetPipeline and
// ScopedPipelineOptions; copy a value that has to outlast such a change.
const PipelineOptions& Pipeline() { return currentOptions(); }

void SetPipeline(PipelineOptions options) { currentOptions() = std::move(options); }

// Puts the new options in place and keeps the old ones in a single step. Nested scopes must end in
// reverse order, as they do for local variables, or the wrong options are put back.
ScopedPipelineOptions::ScopedPipelineOptions(PipelineOptions options)
    : previous_(std::exchange(currentOptions(), std::move(options))) {}

ScopedPipelineOptions::~ScopedPipelineOptions() { currentOptions() = std::move(previous_); }

namespace {

// Where the user part of an absolute URL lies: [begin, at) before the "@"; nullopt without one.
struct UserPart {
  size_t begin;
  size_t at;
};

std::optional<UserPart> userPart(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  size_t begin = scheme_end + 3;
  size_t end = url.find_first_of("/?#", begin);
  if (end == std::string_view::npos) end = url.size();
  // Takes the last "@" before that end, so a password with an unescaped "@" in it still lies
  // wholly inside the user part.
  size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return UserPart{begin, begin + at};
}

}  // namespace

std::string MaskURLPassword(std::string_view url) {
  std::optional<UserPart> user = userPart(url);
  if (!user) return std::string(url);
  // The first colon ends the user name; further colons belong to the password and are masked with
  // it.
  size_t colon = url.substr(user->begin, user->at - user->begin).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, user->begin + colon + 1)) + "***" +
         std::string(url.substr(user->at));
}

std::optional<std::string> WithoutCredentials(std::string_view url) {
  std::optional<UserPart> user = userPart(url);
  if (!user) return std::nullopt;
  return std::string(url.substr(0, user->begin)) + std::string(url.substr(user->at + 1));
}

// ---- the run record --------------------------------------------------------------------------

RunRecord& CurrentRun() {
  // One record for the process, shared by BeginRun, RecordItem and FinishRun without a lock.
  static RunRecord run;
  return run;
}

void BeginRun(std::string_view command) {
  RunRecord& run = CurrentRun();
  // Starts from a fresh record, so items, gate and detected values of an earlier run in the same
  // process do not show up in this one.
  run = RunRecord();
  run.Started = true;
  run.Command = std::string(command);
  run.StartedAt = std::chrono::system_clock::now();
  // Two clocks on purpose: the wall clock gives the date shown in the summary, while the steady
  // one gives the duration and is not moved when the system time is corrected.
  run.StartedSteady = std::chrono::steady_clock::now();
}

void RecordItem(DeliveryItem item) {
  RunRecord& run = CurrentRun();
  // An item that arrives before BeginRun or after FinishRun is dropped without a message.
  if (run.Started) run.Items.push_back(std::move(item));
}

// Anything tried that is not "delivered" counts as not delivered, unknown outcomes included, and
// "empty" is counted in both numbers. One delivered, one empty and one skipped item give Tried 2,
// NotDelivered 1 and Empty 1.
DeliveryCount CountDeliveries(const RunRecord& run) {
  DeliveryCount count;
  for (const DeliveryItem& item : run.Items) {
    if (item.Outcome == "dry-run" || item.Outcome == "skipped") continue;
    ++count.Tried;
    if (item.Outcome != "delivered") ++count.NotDelivered;
    if (item.Outcome == "empty") ++count.Empty;
  }
  return count;
}

namespace {

template <class T>
json::Value orNull(const std::optional<T>& value) {
  if (!value) return json::Value(nullptr);
  // Chosen at compile time, because the JSON value takes a signed 64-bit integer and the byte
  // counts are unsigned.
  if constexpr (std::is_same_v<T, uint64_t>) {
    return json::Value(static_cast<int64_t>(*value));
  } else {
    return json::Value(*value);
  }
}

}  // namespace

namespace {

// One run as the summary shows it, without the format's version.
json::Object runObject(const RunRecord& run, std::string_view toolchain_id, int exit_status) {
  json::Array items;
  for (const DeliveryItem& item : run.Items) {
    // A detail that is not known is written as null rather than left out, so a reader of the
    // summary finds the same members in each item. The URL loses its password here, before it can
    // reach the file.
    json::Object member{
        {"kind", item.Kind},
        {"name", item.Name},
        {"file", orNull(item.File)},
        {"bytes", orNull(item.Bytes)},
        {"method", orNull(item.Method)},
        {"url", item.URL ? json::Value(MaskURLPassword(*item.URL)) : json::Value(nullptr)},
        {"status", orNull(item.Status)},
        {"outcome", item.Outcome},
        {"message", item.Message},
        {"attempts", orNull(item.Attempts)},
    };
    // Taken from the options in force while the summary is built, not from a parameter; without
    // the switch these members are missing altogether, not null.
    if (Pipeline().Inspect) {
      member["reason"] = orNull(item.Reason);
      member["line"] = orNull(item.Line);
      member["column"] = orNull(item.Column);
      json::Value tests(nullptr);
      if (item.Tests) {
        auto number = [](uint64_t n) { return json::Value(static_cast<int64_t>(n)); };
        tests = json::Object{{"total", number(item.Tests->Total)},
                             {"failed", number(item.Tests->Failed)},
                             {"errors", number(item.Tests->Errors)},
                             {"skipped", number(item.Tests->Skipped)},
                             {"flaky", number(item.Tests->Flaky)}};
      }
      member["tests"] = std::move(tests);
    }
    items.push_back(std::move(member));
  }
  json::Value gate(nullptr);
  if (run.Gate) {
    gate = json::Object{{"proceed", run.Gate->Proceed},
                        {"decision_id", run.Gate->DecisionID},
                        {"report_url", orNull(run.Gate->ReportURL)}};
  }
  // Measured up to this moment, so the summary has to be built once the work is done.
  auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - run.StartedSteady);
  json::Object summary{
      {"command", run.Command},
      {"toolchain_id", std::string(toolchain_id)},
      {"exit_status", exit_status},
      {"started_at", base::RFC3339Seconds(run.StartedAt)},
      {"duration_ms", static_cast<int64_t>(duration.count())},
      {"items", std::move(items)},
      {"gate", std::move(gate)},
  };
  // Present only when detection left a result, even an empty one. The values are keyed by flag, so
  // a flag listed twice keeps its last entry.
  if (run.Detected) {
    json::Object detected;
    for (const DetectedValue& value : *run.Detected) {
      detected[value.Flag] = json::Object{{"value", value.Value}, {"source", value.Source}};
    }
    summary.emplace("detected", std::move(detected));
  }
  return summary;
}

// Version 2 holds a list of runs; version 1, written by SummaryJSON, is a single run with its
// members at the top level.
std::string versionTwo(json::Array runs) {
  return json::Write(json::Value(json::Object{{"version", 2}, {"runs", std::move(runs)}}));
}

// The longest name a folder entry may have on the systems we run on.
constexpr size_t kNameLimit = 255;

// A summary grows by one run per command; a file far past any job's is not ours to rewrite.
constexpr uint64_t kSummaryCap = 64 * base::kMiB;

// How long a run waits for another one adding to the same summary.
constexpr int kSummaryLockWaitMs = 10 * 1000;

std::string hexOf(uint64_t value) {
  // Sixteen hex digits and the closing zero byte. The padding keeps the length fixed, which the
  // names built from it rely on.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The lock file beside `path`: "<name>.lock", or a short name made from the summary's name when
// that would be too long to create.
std::string lockPathFor(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path native = base::PathFromUTF8(path);
  std::string name = base::PathToUTF8(native.filename());
  std::string lock_name = name + ".lock";
  // Counted in UTF-8 bytes, ending included: a name of 250 bytes just fits with ".lock", one of
  // 251 gets the hashed name of 34 bytes.
  if (lock_name.size() > kNameLimit) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The cast makes the hash the same whether char is signed or not. Runs must arrive at the same
    // lock name for the same summary, or they would not exclude each other; two names with an
    // equal hash merely wait for one another.
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    lock_name = ".tfd-summary-" + hexOf(hash) + ".lock";
  }
  return base::PathToUTF8(native.parent_path() / base::PathFromUTF8(lock_name));
}

base::Error writeInPlace(const std::string& path, std::string_view content) {
  const int fd = base::OpenExistingForAppend(path);
  if (fd < 0) return base::Error::New(base::PathErrorText("open", path, errno));
  std::string text(content);
  // Whatever reads the stream (a log, a terminal) gets the summary as a line of its own.
  text += '\n';
  size_t done = 0;
  int failure = 0;
  // One write may take only part of the text, so the loop goes on from `done` until nothing is
  // left. An interrupted write is simply tried again from the same place.
  while (done < text.size()) {
    int64_t n = base::WriteDescriptor(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Falls back to EIO so that a failed write cannot leave `failure` at 0 and pass for success.
      failure = errno != 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Closes after a failed write as well, and reports the close error only when nothing went wrong
  // before it.
  int closed = base::CloseDescriptor(fd);
  if (failure == 0) failure = closed;
  if (failure != 0) return base::Error::New(base::PathErrorText("write", path, failure));
  return {};
}

// The runs of the summary at `path` with `run` added; an error when the file is not a summary.
base::Result<std::string> withRunAdded(const std::string& path, json::Object run) {
  int error_number = 0;
  base::Result<std::string> existing = base::ReadRegularFile(path, kSummaryCap, &error_number);
  json::Array runs;
  if (!existing) {
    // A file that does not exist yet starts an empty list, as does an empty file. Any other read
    // error stops here, so a summary that could not be read is not replaced by one with a single
    // run.
    if (error_number != ENOENT) return existing.error();
  } else if (!existing->empty()) {
    base::Result<json::Value> parsed = json::Parse(*existing);
    const json::Value* version = parsed && parsed->is_object() ? parsed->Find("version") : nullptr;
    // A missing version, or one that is not a whole number, becomes 0 and ends in the refusal
    // below.
    const int64_t number = version ? version->exact_integer().value_or(0) : 0;
    const json::Value* earlier = number == 2 ? parsed->Find("runs") : nullptr;
    // A version 1 file is itself one run: it loses its "version" and becomes the first entry.
    // {"version":1,"command":"c"} turns into version 2 with {"command":"c"} followed by the new
    // run.
    if (number == 1) {
      json::Object first = parsed->as_object();
      first.erase("version");
      runs.push_back(std::move(first));
    } else if (earlier != nullptr && earlier->is_array()) {
      runs = earlier->as_array();
    } else {
      return base::Error::New(path + " is not a tfd summary; it was left as it is");
    }
  }
  runs.push_back(std::move(run));
  return versionTwo(std::move(runs));
}

base::Error addToSummary(const std::string& path, json::Object run) {
  const std::string lock_path = lockPathFor(path);
  // Held from before the read until after the replacement; otherwise two runs could read the same
  // list and the later one would wipe out the other's entry. The lock is a separate file because
  // the summary itself is replaced by a rename, and a lock on it would stay with the old file.
  const int lock = base::LockFileExclusive(lock_path, kSummaryLockWaitMs);
  if (lock < 0) {
    if (errno == ETIMEDOUT) {
      // The 10 s in the text repeat kSummaryLockWaitMs; change both together.
      return base::Error::New(path + ": another run held " + lock_path + " for 10 s");
    }
    return base::Error::New(base::PathErrorText("lock", lock_path, errno));
  }
  base::Result<std::string> text = withRunAdded(path, std::move(run));
  // On an error from withRunAdded nothing is written, and the lock is released either way.
  base::Error err = text ? WriteFileAtomically(path, *text) : text.error();
  (void)base::CloseDescriptor(lock);
  return err;
}

}  // namespace

std::string SummaryJSON(const RunRecord& run, std::string_view toolchain_id, int exit_status) {
  json::Object summary = runObject(run, toolchain_id, exit_status);
  summary.emplace("version", 1);
  return json::Write(json::Value(std::move(summary)));
}

// Chooses the way of writing by what stands at `path`: special entries are written in place, while
// a regular or missing file is replaced as a whole, after merging in the earlier runs when
// `append` is set.
base::Error WriteSummary(const std::string& path, const RunRecord& run,
                         std::string_view toolchain_id, int exit_status, bool append) {
  int error_number = 0;
  const base::EntryKind kind = base::KindOfEntry(path, &error_number);
  // A missing file is the normal first run and goes on; another error number means that the path
  // could not be examined.
  if (kind == base::EntryKind::kMissing && error_number != ENOENT) {
    return base::Error::New(base::PathErrorText("open", path, error_number));
  }
  if (kind == base::EntryKind::kDirectory) {
    return base::Error::New(base::PathErrorText("open", path, EISDIR));
  }
  if (kind == base::EntryKind::kLink || kind == base::EntryKind::kOther) {
    // A link, a device or a FIFO is somebody's: it gets the run, but is never replaced.
    if (!append) return writeInPlace(path, SummaryJSON(run, toolchain_id, exit_status));
    // The earlier content of a pipe or device cannot be read back and merged, so with `append`
    // each run is written as a complete version 2 document with one entry.
    json::Array alone;
    alone.push_back(runObject(run, toolchain_id, exit_status));
    return writeInPlace(path, versionTwo(std::move(alone)));
  }
  if (append) return addToSummary(path, runObject(run, toolchain_id, exit_status));
  return WriteFileAtomically(path, SummaryJSON(run, toolchain_id, exit_status));
}

base::Error WriteFileAtomically(const std::string& path, std::string_view content) {
  namespace fs = std::filesystem;
  // Seeded once per process and kept between calls, so successive temporary names differ.
  static std::mt19937_64 generator(std::random_device{}());
  // The temporary name is short, so that a name near the system's limit still gets one.
  const fs::path folder = base::PathFromUTF8(path).parent_path();
  std::string temporary;
  std::FILE* raw = nullptr;
  // Tries a new random name only when the last one was taken; any other error, such as a missing
  // folder, would repeat and ends the loop at once.
  for (int attempt = 0; attempt < 16 && raw == nullptr; ++attempt) {
    // Lies in the target's own folder because a rename replaces a file in one step only within the
    // same file system. A reader of `path` thus sees the old content or the whole new one.
    temporary = base::PathToUTF8(folder / (".tfd-" + hexOf(generator()) + ".tmp"));
    errno = 0;
    // Exclusive creation: never follows a planted link nor reuses someone else's file; owner
    // only before a byte is written.
    raw = base::CreateExclusiveStream(temporary, true);
    if (raw == nullptr && errno != EEXIST) break;
  }
  if (raw == nullptr) {
    // Names the file the user asked for, not the temporary one.
    return base::Error::New(base::PathErrorText("open", path, errno != 0 ? errno : EEXIST));
  }
  // A failure to set the permissions does not stop the write, as the file was created for its
  // owner only.
  std::error_code ignored;
  // Exactly owner read and write, whatever the umask left.
  fs::permissions(base::PathFromUTF8(temporary), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ignored);
  errno = 0;
  bool written = std::fwrite(content.data(), 1, content.size(), raw) == content.size();
  int failure = written ? 0 : (errno != 0 ? errno : EIO);
  // Closing flushes what fwrite left in the buffer, so a full disk may show up only here. It
  // therefore has to come before the rename, and an earlier failure keeps its own number.
  if (std::fclose(raw) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (failure == 0) {
    if (int renamed = base::ReplaceWith(temporary, path)) {
      (void)base::RemoveFile(temporary);
      return base::Error::New(base::PathErrorText("rename", path, renamed));
    }
    return {};
  }
  (void)base::RemoveFile(temporary);
  return base::Error::New(base::PathErrorText("write", path, failure));
}

// Settles the strict verdict before writing the summary, so the exit_status recorded there is the
// one returned. Without a started run the status passes through untouched.
int FinishRun(int exit_status, std::string_view toolchain_id) {
  RunRecord& run = CurrentRun();
  if (!run.Started) return exit_status;
  // Cleared first, so a second call neither writes the summary again nor repeats the verdict. The
  // items stay in the record for the steps below.
  run.Started = false;
  const PipelineOptions& options = Pipeline();
  DeliveryCount count = CountDeliveries(run);
  const bool strict_failure = options.Strict && count.NotDelivered > 0;
  // Only a success is turned into 1; a command that failed already keeps its own exit status.
  if (strict_failure && exit_status == 0) exit_status = 1;
  if (!options.SummaryPath.empty()) {
    // A summary that cannot be written gives a warning and leaves the exit status alone, so
    // reporting trouble does not fail a run that delivered.
    if (base::Error err = WriteSummary(options.SummaryPath, run, toolchain_id, exit_status,
                                       options.SummaryAppend)) {
      kit::terminal::ErrOutput() << kit::terminal::WarningColor(
                                        "tfd: warning: summary not written: " + err.text()) +
                                        "\n";
    }
  }
  if (options.CIOutput) WriteCIEnd(run);
  // The verdict is the last line on the error stream.
  if (strict_failure) {
    // With one item delivered and one empty this reads "1 of 2 items not delivered or empty"; the
    // shorter ending is used when no item was empty.
    kit::terminal::ErrOutput() << "tfd: strict mode: " + std::to_string(count.NotDelivered) +
                                      " of " + std::to_string(count.Tried) +
                                      (count.Empty > 0 ? " items not delivered or empty\n"
                                                       : " items not delivered\n");
  }
  return exit_status;
}

}  // namespace tfd
