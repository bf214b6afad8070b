// SPDX-License-Identifier: Apache-2.0
// The test record command: uploads result files, or the results of a SonarQube analysis, as
// test records of one build.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/cli/cli.h"
#include "base/error.h"
#include "kit/terminal/ui.h"
#include "plugin/tfd/context.h"
#include "plugin/tfd/sonarqube.h"

namespace tfd::commands {

/// The error text of getMimeType for a name it does not know.
inline constexpr std::string_view kUnsupportedFileExtension = "Unsupported file extension";

/// The contents type of a result file by the extension of its last path element (the text from
/// its last "."), compared exactly: ".json" -> "application/json", ".xml" -> "application/xml",
/// ".info" -> "text/plain". Any other extension, or none, fails with kUnsupportedFileExtension.
base::Result<std::string_view> getMimeType(std::string_view file_name);

/// Whether records of `test_type` carry the env flag as "environment_name": every type except
/// "unittest", "code", "staticsecurityscan" and "sonarqube" (compared exactly).
bool TakesEnvironmentName(std::string_view test_type);

/// Where the test records of the context's build go: the lifecycle data service's base (see
/// ServiceBaseURL) + "/v3/toolchainids/" + ToolchainID (as it is) + "/buildartifacts/" + the
/// escaped LogicalAppName + "/builds/" + the escaped BuildNumber + "/results". A name of "." or
/// ".." is written "%2E" or "%2E%2E", so that it cannot climb the path. Fails when KelmURL does
/// not parse (with the parse error).
base::Result<std::string> TestRecordURL(const Context& context);

/// testrecord-publish.
///
/// Checks the required flags (filelocation, type, logicalappname, buildnumber), then uploads one
/// record per file: the files named by the filelocation pattern, in the order the pattern lists
/// them, or for type "sonarqube" the one results file of the analysis (whose dashboard link
/// becomes the drilldownurl). Each file is read in pieces and checked as it is read (".xml"
/// well-formed, ".json" one JSON text, ".info" not checked); a valid one is sent as
///   {"contents":<base64>,"contents_type":…,"custom_metadata":{"event_source":"TFD_CLI"},
///    ["drilldownurl":…,]["environment_name":…,]"lifecycle_stage":<type>,
///    "test_artifact":<file name>,"timestamp":<RFC 3339 local>}
/// with the body streamed from the file, so that memory does not grow with the file. A file
/// whose bytes change between the check and the upload is not sent whole: the upload stops and
/// is reported as failed.
///
/// Output: per file either the plain line "tfd: Successfully uploaded <path>" (then the build
/// warning when the answer says build_exists false) and OK, or one FAILED message; nothing
/// stops the loop.
class TestRecord {
 public:
  /// Time stamps from the local clock, real waits between SonarQube task queries.
  TestRecord();
  /// `timestamp` gives each record's time text; `sleep` replaces the SonarQube wait (tests).
  TestRecord(std::function<std::string()> timestamp, SleepFunction sleep);

  /// Runs with a terminal UI on Output() and ErrOutput().
  base::Error Run(const base::cli::Context& flags, tfd::Context& context);

  /// Runs with the given UI. Returns an error (printed with Failed first) only when a required
  /// flag is empty; every other failure is printed and the run ends without error.
  base::Error Run(const base::cli::Context& flags, tfd::Context& context, kit::terminal::UI& ui);

 private:
  std::function<std::string()> timestamp_;
  SleepFunction sleep_;
};

}  // namespace tfd::commands
