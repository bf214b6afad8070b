// SPDX-License-Identifier: Apache-2.0
// The test record command: list the result files, check each as it is read, stream each valid
// one to the lifecycle data service as one record.
#include "plugin/commands/testrecord.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/glob.h"
#include "base/glob_recursive.h"
#include "base/json.h"
#include "base/os.h"
#include "base/url.h"
#include "kit/net/http_transport.h"
#include "kit/terminal/color.h"
#include "kit/terminal/escape.h"
#include "kit/terminal/output.h"
#include "plugin/commands/commandsteps.h"
#include "plugin/commands/tables.h"
#include "plugin/commands/testrecord_body.h"
#include "plugin/tfd/progress.h"
#include "plugin/tfd/utils.h"

namespace tfd::commands {

namespace json = base::json;
using base::Error;
using base::Result;
using kit::terminal::UI;

namespace {

// Used both for leaving out the environment name and for choosing the source of the files in Run,
// so the two decisions cannot drift apart.
constexpr std::string_view kSonarqubeType = "sonarqube";
constexpr std::string_view kEventSource = "TFD_CLI";
constexpr std::string_view kBuildWarning =
    "tfd: warning: A build record has not been published for this build yet. Until the build "
    "record is published, these test results will not show up in the product user interface.";

// ---- paths -----------------------------------------------------------------------------------

bool isSeparator(char c) { return c == '/' || c == base::PathSeparator(); }

// The text from the last "." of the last path element; "" when that element has no ".".
std::string_view extension(std::string_view path) {
  // The scan runs backwards and stops at a separator, so a dot in a directory name does not count:
  // "out.d/report" gives "", and "report.json.gz" gives ".gz".
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (isSeparator(c)) break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

// The last element of a path, trailing separators ignored ("a/b.xml" -> "b.xml").
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && isSeparator(path.back())) path.remove_suffix(1);
  // Only an empty path gets here; a lone "/" is kept by the loop above, which stops at one
  // character.
  if (path.empty()) return ".";
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  if (i == path.size()) return std::string(path);  // the root itself
  return std::string(path.substr(i));
}

// ---- one record --------------------------------------------------------------------------------

// What every record of this run shares.
struct RecordSettings {
  std::string Type;
  std::string Environment;  // "" when the type takes none or none was given
  // "" leaves the member out of the record. For a SonarQube run it holds the dashboard link
  // instead of the flag's value.
  std::string DrillDownURL;
};

// Builds everything except "contents" and "contents_type", which publishFile adds once the file
// has passed its check.
json::Object recordMembers(const std::string& path, const RecordSettings& settings,
                           std::string timestamp) {
  json::Object record;
  record["custom_metadata"] = json::Object{{"event_source", json::Value(kEventSource)}};
  record["timestamp"] = std::move(timestamp);
  record["lifecycle_stage"] = settings.Type;
  // Optional members are left out when empty, not sent as empty strings.
  if (!settings.Environment.empty()) record["environment_name"] = settings.Environment;
  if (!settings.DrillDownURL.empty()) record["drilldownurl"] = settings.DrillDownURL;
  // Only the file name is sent, so "a/r.xml" and "b/r.xml" both go out as "r.xml".
  record["test_artifact"] = lastElement(path);
  return record;
}

// The test types whose reports must hold results: a scanner's empty list means no findings.
bool mustHoldResults(std::string_view type) {
  return type == "unittest" || type == "fvt" || type == "code";
}

std::string countsText(const TestCounts& tests) {
  return std::to_string(tests.Total) + " tests, " + std::to_string(tests.Failed) + " failed, " +
         std::to_string(tests.Errors) + " errors, " + std::to_string(tests.Skipped) + " skipped, " +
         std::to_string(tests.Flaky) + " flaky";
}

// A refused file: the message (with Failed) and under inspection the reason line after it.
// `shown` is the file's path as messages show it.
void refuseFile(DeliveryItem item, std::string_view outcome, std::string_view format,
                const std::string& shown, const CheckedFile& checked, UI& ui) {
  if (checked.Reason.empty()) {
    FailItem(std::move(item), outcome, ui, format, shown);
    return;
  }
  const std::string with_reason = std::string(format) + "\ntfd: %s: line %d, column %d: %s";
  ui.Failed(with_reason, shown, shown, static_cast<int64_t>(checked.Line),
            static_cast<int64_t>(checked.Column), checked.Reason);
  item.Outcome = std::string(outcome);
  item.Message = ShownText(format, shown);
  item.Reason = checked.Reason;
  item.Line = checked.Line;
  item.Column = checked.Column;
  RecordItem(std::move(item));
}

// `shown` is the file's path as messages show it.
void reportAnswer(const std::string& shown, const Result<HTTPResponse>& answer, DeliveryItem item,
                  UI& ui) {
  auto failed = [&](std::string_view format, const auto& detail) {
    ui.Failed(format, shown, detail);
    RecordExchange(std::move(item), answer, false, ShownText(format, shown, detail));
  };
  if (!answer) {
    failed("tfd: Failed to upload %s to KELM, Error: %s", answer.error().text());
    return;
  }
  if (answer->Status == 413) {
    ui.Failed("tfd: Failed to upload %s to KELM, Error: payload too large.", shown);
    RecordExchange(std::move(item), answer, false,
                   ShownText("tfd: Failed to upload %s to KELM, Error: payload too large.", shown));
    return;
  }
  const json::Object empty;
  const json::Object& body = answer->Body ? *answer->Body : empty;
  if (answer->Status != 200) {
    auto status = body.find("status");
    const json::Value missing;
    failed("tfd: Failed to upload %s to KELM, Error: %s",
           status == body.end() ? missing : status->second);
    return;
  }
  // A value, so that its control characters are escaped as in every other message.
  ui.Say("tfd: Successfully uploaded %s", shown);
  if (item.Tests) ui.Say("tfd: %s: %s", shown, countsText(*item.Tests));
  const bool holds_nothing = item.Outcome == "empty";
  RecordExchange(std::move(item), answer, true, ShownText("tfd: Successfully uploaded %s", shown));
  // Delivered, but holding nothing: the outcome strict mode and the CI's channels count.
  if (holds_nothing && !CurrentRun().Items.empty()) CurrentRun().Items.back().Outcome = "empty";
  auto exists = body.find("build_exists");
  if (exists != body.end() && exists->second.is_bool() && !exists->second.as_bool()) {
    ui.Say(kBuildWarning);
  }
  ui.Ok();
  if (holds_nothing) {
    kit::terminal::ErrOutput() << kit::terminal::WarningColor(
                                      "tfd: warning: " + kit::terminal::EscapeControls(shown) +
                                      " holds no test results") +
                                      "\n";
  }
}

void publishFile(const std::string& path, const RecordSettings& settings, std::string timestamp,
                 const Context& context, UI& ui) {
  // The members other than the contents, built for this file.
  json::Object record = recordMembers(path, settings, std::move(timestamp));

  // Read the file, checking it on the way when its type asks for a check.
  const std::string shown = base::ShownPath(path);
  Result<std::string_view> mime = getMimeType(path);
  const bool inspect = Pipeline().Inspect;
  Check check = CheckFor(mime);
  // Coverage data is checked to be lcov only when inspecting.
  if (inspect && mime && *mime == "text/plain" && settings.Type == "code") check = Check::kLcov;
  Result<CheckedFile> checked = ReadAndCheck(path, mime.has_value(), check, inspect);
  DeliveryItem item;
  item.Kind = "test";
  item.Name = path;
  item.File = path;
  if (!checked) {
    FailItem(std::move(item), "failed", ui, "Failed to read the file %s Error: %s", shown,
             checked.error().text());
    return;
  }
  item.Bytes = checked->Size;
  if (!mime) {
    FailItem(std::move(item), "invalid", ui, "The format(mime) of the file %s is not supported",
             shown);
    return;
  }
  record["contents_type"] = *mime;
  if (inspect) {
    item.Tests = checked->Tests;
    if (checked->Empty && mustHoldResults(settings.Type)) item.Outcome = "empty";
  }
  if (!checked->Valid && check == Check::kXML) {
    refuseFile(std::move(item), "invalid",
               "tfd: The specified file: %s is not a valid XML file. File ignored.", shown,
               *checked, ui);
    return;
  }
  if (!checked->Valid && check == Check::kLcov) {
    refuseFile(std::move(item), "invalid",
               "tfd: The specified file: %s is not a valid lcov file. File ignored.", shown,
               *checked, ui);
    return;
  }
  if (!checked->Valid) {
    // An empty report, or one behind a byte-order mark, is skipped rather than malformed.
    bool skipped = checked->Size == 0 || checked->StartsWithBOM;
    refuseFile(std::move(item), skipped ? "ignored" : "invalid",
               "tfd: The specified file: %s is not a valid JSON file. File ignored.", shown,
               *checked, ui);
    return;
  }

  // The body: the record around the file's Base64, streamed from the file.
  record["contents"] = "";
  auto body = std::make_shared<RecordBody>();
  body->Path = path;
  body->Checked = *checked;
  SplitAroundContents(record, *body);

  // Send it to this build's results.
  Result<std::string> url = TestRecordURL(context);
  if (!url) {
    FailItem(std::move(item), "not-sent", ui,
             "tfd: testrecord-publish failed, Failed to parse Tallyfold URL");
    return;
  }
  item.Method = "POST";
  item.URL = *url;
  if (DryRunInsteadOfSending(item, body->Size(), ui)) return;
  kit::net::BodyProducer producer = NewBodyProducer(body);
  const bool progress = ProgressWanted() && producer.Size > kProgressThreshold;
  if (progress) producer = WithUploadProgress(producer, path);
  Result<HTTPResponse> answer = HTTPRequest(context, "POST", *url, context.IamToken, producer);
  if (progress) ClearProgress();
  reportAnswer(shown, answer, std::move(item), ui);
}

// A pattern naming exactly the entries of `folder` (with `below`, those of its subfolders too):
// the folder's own name with every character a pattern would read as special escaped.
std::string folderPattern(const std::string& folder, bool below) {
  const bool posix = base::NativePathStyle() == base::PathStyle::kPosix;
  std::string pattern;
  for (char c : folder) {
    const bool special = c == '*' || c == '?' || c == '[' || (posix && c == '\\');
    if (!special) {
      pattern += c;
    } else if (posix) {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += '[';
      pattern += c;
      pattern += ']';
    }
  }
  const std::string separator(1, base::PathSeparator());
  return pattern + (below ? separator + "**" + separator + "*" : separator + "*");
}

bool isResultFile(std::string_view path) {
  std::string_view ext = extension(path);
  return ext == ".json" || ext == ".xml" || ext == ".info";
}

void skip(const std::string& path, std::string_view format, UI& ui) {
  DeliveryItem item;
  item.Kind = "test";
  item.Name = path;
  item.File = path;
  ui.Say(format, path);
  item.Outcome = "skipped";
  item.Message = ShownText(format, path);
  RecordItem(std::move(item));
}

// One entry of what a pattern named: a file to publish, or one skipped with `Skip`'s line.
struct Entry {
  std::string Path;
  const char* Skip = nullptr;
};

// Under TFD_FOLDERS: what `paths` stands for, in order. A named folder stands for the entries in
// it, of which only result files are taken; a folder is skipped wherever it is met.
std::vector<Entry> withFolders(const std::string& pattern, std::vector<std::string> paths) {
  const bool named_folder = paths.size() == 1 &&
                            paths[0] == base::CleanPath(pattern, base::NativePathStyle()) &&
                            base::KindOf(paths[0]) == base::PathKind::kDirectory;
  const bool globstar = Pipeline().Globstar;
  if (named_folder) {
    std::string inner = folderPattern(paths[0], globstar);
    Result<std::vector<std::string>> listed =
        globstar ? base::GlobRecursive(inner) : base::Glob(inner);
    paths = listed ? std::move(*listed) : std::vector<std::string>{};
  }
  std::vector<Entry> entries;
  for (std::string& path : paths) {
    if (base::KindOf(path) == base::PathKind::kDirectory) {
      // Below a named folder the recursive listing already holds the subfolder's files.
      if (!(named_folder && globstar))
        entries.push_back({std::move(path), "tfd: skipped the folder %s"});
    } else if (named_folder && !isResultFile(path)) {
      entries.push_back({std::move(path), "tfd: skipped %s: not a result file"});
    } else {
      entries.push_back({std::move(path)});
    }
  }
  return entries;
}

// Under inspection, with more than one JUnit report uploaded: the sum of their counts.
void sayTotals(const RunRecord& run, size_t first_item, UI& ui) {
  TestCounts sum;
  int files = 0;
  for (size_t i = first_item; i < run.Items.size(); ++i) {
    const DeliveryItem& item = run.Items[i];
    if (!item.Tests || (item.Outcome != "delivered" && item.Outcome != "empty")) continue;
    ++files;
    sum.Total += item.Tests->Total;
    sum.Failed += item.Tests->Failed;
    sum.Errors += item.Tests->Errors;
    sum.Skipped += item.Tests->Skipped;
    sum.Flaky += item.Tests->Flaky;
  }
  if (files > 1) ui.Say("tfd: %d files, %s", files, countsText(sum));
}

}  // namespace

base::Result<std::string_view> getMimeType(std::string_view file_name) {
  std::string_view ext = extension(file_name);
  // The comparison is case-sensitive, so "report.JSON" is unsupported. The returned views point at
  // literals and stay valid after file_name is gone.
  if (ext == ".json") return std::string_view("application/json");
  if (ext == ".xml") return std::string_view("application/xml");
  if (ext == ".info") return std::string_view("text/plain");
  return Error::New(std::string(kUnsupportedFileExtension));
}

bool TakesEnvironmentName(std::string_view test_type) {
  return test_type != "unittest" && test_type != "code" && test_type != "staticsecurityscan" &&
         test_type != kSonarqubeType;
}

base::Result<std::string> TestRecordURL(const Context& context) {
  Result<std::string> base_url = ServiceBaseURL(context.KelmURL, kKelmSegment);
  if (!base_url) return base_url;
  // With toolchain "tc", application "shop" and build "7" the path ends in
  // "/v3/toolchainids/tc/buildartifacts/shop/builds/7/results".
  return *base_url + "/v3/toolchainids/" + context.ToolchainID + "/buildartifacts/" +
         EscapeServicePathSegment(context.LogicalAppName) + "/builds/" +
         EscapeServicePathSegment(context.BuildNumber) + "/results";
}

TestRecord::TestRecord() : TestRecord(LocalTimestamp, RealSleep) {}

TestRecord::TestRecord(std::function<std::string()> timestamp, SleepFunction sleep)
    : timestamp_(std::move(timestamp)), sleep_(std::move(sleep)) {}

base::Error TestRecord::Run(const base::cli::Context& flags, tfd::Context& context) {
  return RunInTerminal(*this, flags, context);
}

base::Error TestRecord::Run(const base::cli::Context& flags, tfd::Context& context, UI& ui) {
  // The trace, and the required flags.
  if (Error err = StartRun(kTestRecordPublish, flags, context, ui)) return err;
  context.LogicalAppName = flags.String("logicalappname");
  context.BuildNumber = flags.String("buildnumber");

  RecordSettings settings;
  settings.Type = flags.String("type");
  if (TakesEnvironmentName(settings.Type)) settings.Environment = flags.String("env");
  settings.DrillDownURL = flags.String("drilldownurl");

  // The files: the SonarQube results file, or what the pattern names.
  std::vector<std::string> paths;
  if (settings.Type == kSonarqubeType) {
    DeliveryItem collection;
    collection.Kind = "sonarqube";
    collection.Name = flags.String("filelocation");
    collection.File = collection.Name;
    if (flags.String("sqtoken").empty()) {
      FailItem(std::move(collection), "invalid", ui,
               "tfd: testrecord-publish failed, sqtoken flag required for type=sonarqube");
      return {};
    }
    Result<SonarqubeData> sonar = GetSonarqubeData(flags, context, sleep_);
    if (!sonar) {
      FailItem(std::move(collection), "failed", ui, "tfd: testrecord-publish failed, error: %s",
               sonar.error().text());
      return {};
    }
    collection.Outcome = "delivered";
    collection.Message = "collected into " + sonar->Path;
    RecordItem(std::move(collection));
    paths.push_back(sonar->Path);
    settings.DrillDownURL = sonar->DashboardURL;
  } else {
    const std::string& pattern = flags.String("filelocation");
    Result<std::vector<std::string>> matched =
        Pipeline().Globstar && base::HasRecursiveElement(pattern) ? base::GlobRecursive(pattern)
                                                                  : base::Glob(pattern);
    DeliveryItem none;
    none.Kind = "test";
    none.Name = pattern;
    if (!matched) {
      FailItem(std::move(none), "not-sent", ui, "Failed to read the file(s) from %s Error: %s",
               base::ShownPath(pattern), matched.error().text());
      return {};
    }
    if (Pipeline().Folders && !matched->empty()) {
      std::vector<Entry> entries = withFolders(pattern, std::move(*matched));
      size_t files = 0;
      for (const Entry& entry : entries) {
        if (entry.Skip == nullptr) ++files;
      }
      for (const Entry& entry : entries) {
        if (entry.Skip != nullptr) {
          skip(entry.Path, entry.Skip, ui);
        } else {
          publishFile(entry.Path, settings, timestamp_(), context, ui);
        }
      }
      if (files == 0) {
        FailItem(std::move(none), "not-sent", ui, "No file(s) found at specified file location %s",
                 pattern);
      }
      return {};
    }
    if (matched->empty()) {
      FailItem(std::move(none), "not-sent", ui, "No file(s) found at specified file location %s",
               base::ShownPath(pattern));
      return {};
    }
    paths = std::move(*matched);
  }

  // One record per file, in list order; a failure goes on with the next file.
  const size_t before = CurrentRun().Items.size();
  for (const std::string& path : paths) publishFile(path, settings, timestamp_(), context, ui);
  sayTotals(CurrentRun(), before, ui);
  return {};
}

}  // namespace tfd::commands
