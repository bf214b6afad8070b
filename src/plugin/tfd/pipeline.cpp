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
namespace {

namespace json = base::json;

PipelineOptions& currentOptions() {
  static PipelineOptions options;
  return options;
}

base::Error invalid(const char* name, const std::string& value, std::string_view allowed) {
  return base::Error::New("invalid " + std::string(name) + " \"" + value +
                          "\": " + std::string(allowed));
}

// A whole decimal number without sign, blanks or leading "+"; nullopt otherwise or when
// larger than `max`.
std::optional<int> wholeNumber(const std::string& text, int max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<std::string> setValue(const VariableLookup& lookup, const char* name) {
  std::optional<std::string> value = lookup(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

base::Error readNumber(const VariableLookup& lookup, const char* name, int min, int max,
                       std::string_view allowed, const std::function<void(int)>& store) {
  std::optional<std::string> text = setValue(lookup, name);
  if (!text) return {};
  std::optional<int> value = wholeNumber(*text, max);
  if (!value || *value < min) return invalid(name, *text, allowed);
  store(*value);
  return {};
}

base::Error readSwitch(const VariableLookup& lookup, const char* name, bool& store) {
  std::optional<std::string> text = setValue(lookup, name);
  if (!text) return {};
  if (*text != "0" && *text != "1") return invalid(name, *text, "use 1 or 0");
  store = *text == "1";
  return {};
}

}  // namespace

base::Error ReadPipelineOptions(const VariableLookup& lookup, PipelineOptions& options) {
  if (std::optional<std::string> path = setValue(lookup, "TFD_SUMMARY")) {
    options.SummaryPath = *path;
  }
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
  return {};
}

base::Error ReadPipelineOptions(PipelineOptions& options) {
  return ReadPipelineOptions([](const char* name) { return base::GetEnv(name); }, options);
}

const PipelineOptions& Pipeline() { return currentOptions(); }

void SetPipeline(PipelineOptions options) { currentOptions() = std::move(options); }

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
  size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return UserPart{begin, begin + at};
}

}  // namespace

std::string MaskURLPassword(std::string_view url) {
  std::optional<UserPart> user = userPart(url);
  if (!user) return std::string(url);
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
  static RunRecord run;
  return run;
}

void BeginRun(std::string_view command) {
  RunRecord& run = CurrentRun();
  run = RunRecord();
  run.Started = true;
  run.Command = std::string(command);
  run.StartedAt = std::chrono::system_clock::now();
  run.StartedSteady = std::chrono::steady_clock::now();
}

void RecordItem(DeliveryItem item) {
  RunRecord& run = CurrentRun();
  if (run.Started) run.Items.push_back(std::move(item));
}

DeliveryCount CountDeliveries(const RunRecord& run) {
  DeliveryCount count;
  for (const DeliveryItem& item : run.Items) {
    if (item.Outcome == "dry-run") continue;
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
  if constexpr (std::is_same_v<T, uint64_t>) {
    return json::Value(static_cast<int64_t>(*value));
  } else {
    return json::Value(*value);
  }
}

}  // namespace

std::string SummaryJSON(const RunRecord& run, std::string_view toolchain_id, int exit_status) {
  json::Array items;
  for (const DeliveryItem& item : run.Items) {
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
  auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - run.StartedSteady);
  json::Object summary{
      {"version", 1},
      {"command", run.Command},
      {"toolchain_id", std::string(toolchain_id)},
      {"exit_status", exit_status},
      {"started_at", base::RFC3339Seconds(run.StartedAt)},
      {"duration_ms", static_cast<int64_t>(duration.count())},
      {"items", std::move(items)},
      {"gate", std::move(gate)},
  };
  return json::Write(json::Value(std::move(summary)));
}

base::Error WriteFileAtomically(const std::string& path, std::string_view content) {
  namespace fs = std::filesystem;
  static std::mt19937_64 generator(std::random_device{}());
  std::string temporary;
  std::FILE* raw = nullptr;
  for (int attempt = 0; attempt < 16 && raw == nullptr; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    temporary = path + "." + suffix + ".tmp";
    errno = 0;
    // Exclusive creation: never follows a planted link nor reuses someone else's file; owner
    // only before a byte is written.
    raw = base::CreateExclusiveStream(temporary, true);
    if (raw == nullptr && errno != EEXIST) break;
  }
  if (raw == nullptr) {
    return base::Error::New(base::PathErrorText("open", path, errno != 0 ? errno : EEXIST));
  }
  std::error_code ignored;
  // Exactly owner read and write, whatever the umask left.
  fs::permissions(base::PathFromUTF8(temporary), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ignored);
  errno = 0;
  bool written = std::fwrite(content.data(), 1, content.size(), raw) == content.size();
  int failure = written ? 0 : (errno != 0 ? errno : EIO);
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

int FinishRun(int exit_status, std::string_view toolchain_id) {
  RunRecord& run = CurrentRun();
  if (!run.Started) return exit_status;
  run.Started = false;
  const PipelineOptions& options = Pipeline();
  DeliveryCount count = CountDeliveries(run);
  const bool strict_failure = options.Strict && count.NotDelivered > 0;
  if (strict_failure && exit_status == 0) exit_status = 1;
  if (!options.SummaryPath.empty()) {
    std::string text = SummaryJSON(run, toolchain_id, exit_status);
    if (base::Error err = WriteFileAtomically(options.SummaryPath, text)) {
      kit::terminal::ErrOutput() << kit::terminal::WarningColor(
                                        "tfd: warning: summary not written: " + err.text()) +
                                        "\n";
    }
  }
  if (options.CIOutput) WriteCIEnd(run);
  // The verdict is the last line on the error stream.
  if (strict_failure) {
    kit::terminal::ErrOutput() << "tfd: strict mode: " + std::to_string(count.NotDelivered) +
                                      " of " + std::to_string(count.Tried) +
                                      (count.Empty > 0 ? " items not delivered or empty\n"
                                                       : " items not delivered\n");
  }
  return exit_status;
}

}  // namespace tfd
