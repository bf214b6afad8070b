// SPDX-License-Identifier: Apache-2.0
// Writes the manual page tfd.1 from the command tables the help is built from, so that its
// command and flag sections say exactly what `tfd help <command>` says. Built with the build
// machine's compiler, also for cross builds: the page is text, the same for every platform.
//
//   tfd_manpage <version> <date YYYY-MM-DD> <output file>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "base/cli/cli.h"
#include "base/exit_status.h"
#include "plugin/commands/tables.h"

namespace {

/// Text for a roff line: backslashes and hyphen-minus signs escaped, and a leading dot or
/// apostrophe kept from reading as a request.
std::string roff(std::string_view text) {
  std::string out;
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out += "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

/// Running text for the page: escaped as roff() does, in lines of at most 78 bytes broken at
/// blanks (a word longer than that stands alone).
std::string prose(std::string_view text) {
  std::string out;
  size_t line = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t blank = text.find(' ', start);
    std::string_view word = text.substr(start, blank == text.npos ? text.npos : blank - start);
    start = blank == text.npos ? text.size() : blank + 1;
    if (word.empty()) continue;
    std::string piece = roff(word);
    if (line > 0 && line + 1 + piece.size() > 78) {
      out += '\n';
      line = 0;
    }
    if (line > 0) {
      out += ' ';
      ++line;
    }
    out += piece;
    line += piece.size();
  }
  return out;
}

/// The flag names as the help lists them, with the names bold and "value" in italics:
/// "\fB\-\-branch\fR \fIvalue\fR, \fB\-B\fR \fIvalue\fR".
std::string flagTag(const base::cli::Flag& flag) {
  std::string names = base::cli::FlagNamesText(flag);
  std::string out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(", ", start);
    std::string_view one = std::string_view(names).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!out.empty()) out += ", ";
    constexpr std::string_view kValue = " value";
    if (one.size() > kValue.size() && one.substr(one.size() - kValue.size()) == kValue) {
      out += "\\fB" + roff(one.substr(0, one.size() - kValue.size())) + "\\fR \\fIvalue\\fR";
    } else {
      out += "\\fB" + roff(one) + "\\fR";
    }
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  return out;
}

struct Row {
  std::string_view Name;
  std::string_view Text;
};

// The host tool's variables, which every plug-in of it reads, and tfd's own.
constexpr Row kEnvironment[] = {
    {"TOOLCHAIN_ID", "The toolchain id, unless --toolchainid is given."},
    {"PIPELINE_TOOLCHAIN_ID",
     "The toolchain id when TOOLCHAIN_ID is empty, inside a pipeline (QVS_URL set and "
     "NIMBRA_DEVOPS_ENV unset)."},
    {"NIMBRA_DEVOPS_ENV",
     "Which Tallyfold installation: dev, staging, anything else (or unset) production; letter "
     "case does not matter."},
    {"QVS_URL",
     "The pipeline service URL; when NIMBRA_DEVOPS_ENV is unset, its host name tells a "
     "development or staging pipeline."},
    {"PIPELINE_ID, PIPELINE_STAGE_ID, QVS_JOB_ID",
     "With QVS_URL: the job link of build and deployment records when --joburl is not given."},
    {"PIPELINE_STAGE_EXECUTION_ID, TASK_ID", "Likewise, with the three above."},
    {"TALLYFOLD_CLUSTER_URL",
     "One base URL for the lifecycle data and gate services instead of the URLs the broker "
     "returns."},
    {"ADDITIONAL_CA_CERT",
     "A PEM file of extra trusted CA certificates, trusted besides the system's (then no proxy "
     "is used)."},
    {"SSL_CERT_FILE, SSL_CERT_DIR",
     "The trusted roots: a bundle file, or a folder of hashed certificate files, instead of the "
     "system's."},
    {"HTTPS_PROXY, https_proxy, ALL_PROXY, NO_PROXY",
     "The proxy for HTTPS requests and the hosts reached without one."},
    {"LOGICAL_APP_NAME, BUILD_PREFIX",
     "Refused: tfd stops with status 1 when either is set, even empty."},
    {"NIMBRA_TRACE (CIRRANE_TRACE)",
     "The trace of every request and answer: true to standard error, false off, any other value "
     "a file to append to; overrides the host configuration's Trace. The access token is never "
     "traced."},
    {"NIMBRA_COLOR (CIRRANE_COLOR)",
     "true or false forces coloured output on or off; otherwise colour when standard output is "
     "a terminal."},
    {"NIMBRA_CONFIG_HOME", "The host configuration folder itself."},
    {"NIMBRA_HOME (CIRRANE_HOME)",
     "The home folder in which .nimbra (else .cirrane) is looked for; then HOMEDRIVE and "
     "HOMEPATH, USERPROFILE, HOME."},
    {"TFD_BROKER_URL",
     "The toolchain broker's base URL instead of the built-in one (an emulator, a staging "
     "copy)."},
    {"TFD_NO_AUTO", "When set (even empty), LOGICAL_APP_NAME and BUILD_PREFIX are tolerated."},
    {"TFD_RETRIES",
     "0 to 10 (default 0): how many times a failed request is tried again; a POST that may have "
     "arrived is never repeated."},
    {"TFD_RETRY_BUDGET",
     "1 to 3600 seconds (default 120): no wait between attempts ends later than this after the "
     "run's first request."},
    {"TFD_HTTP_TIMEOUT", "1 to 3600 seconds (default 60): the time limit of one HTTP exchange."},
    {"TFD_SONARQUBE_WAIT",
     "0 to 3600 seconds: how long a SonarQube analysis is awaited (polls 5 seconds apart)."},
    {"TFD_STRICT", "1: exit 1 when anything the run was asked to deliver was not delivered."},
    {"TFD_SUMMARY", "A file path: a JSON summary of the run is written there (mode 0600)."},
    {"TFD_DRYRUN", "1: everything up to sending, then a line saying what would be sent."},
    {"TFD_GLOBSTAR", "1: a --filelocation path element ** matches any depth of folders."},
    {"TFD_PROFILE",
     "ci: sets TFD_CI_DETECT, TFD_STRICT, TFD_FOLDERS, TFD_SUMMARY_APPEND, TFD_INSPECT and "
     "TFD_CI_OUTPUT to 1 and TFD_RETRIES to 3; a variable set on its own wins."},
    {"TFD_CI_DETECT",
     "1: empty --branch, --repositoryurl, --commitid, --buildnumber and --joburl are taken from "
     "the CI's variables, then from the git checkout's files; each value taken is named on "
     "standard error."},
    {"TFD_SUMMARY_APPEND", "1: each run is added to the TFD_SUMMARY file instead of replacing it."},
    {"TFD_FOLDERS",
     "1: a --filelocation folder stands for the result files in it; folders a pattern matches "
     "are skipped, not failed."},
    {"TFD_INSPECT", "1: a result file that is refused is reported with the reason why."},
    {"TFD_CI_OUTPUT", "1: results are also reported in the CI's own notation for annotations."},
    {"TFD_PROGRESS",
     "1: when standard error is a terminal, large uploads and the SonarQube wait show a status "
     "line."},
};

struct Status {
  base::ExitStatus Value;
  std::string_view Text;
};

constexpr Status kStatuses[] = {
    {base::ExitStatus::kSuccess,
     "Success, help and SendMetadata; also every failure a command only reports: an invalid "
     "status value, no answer or a refused record or upload, files that failed, a negative gate "
     "decision without --forcedecision, failed policy sends."},
    {base::ExitStatus::kFailure,
     "A refused variable; not signed in; no toolchain id, or the broker refused or did not "
     "answer; a required flag missing; a policy file or fetch failure before sending; a negative "
     "decision or a gate refusal under --forcedecision; a wrong flag."},
    {base::ExitStatus::kConfigError, "The host configuration cannot be read or written."},
    {base::ExitStatus::kNoCommand, "The first word names no command."},
};

void tagged(std::string& out, std::string_view tag, std::string_view text) {
  out += ".TP\n" + std::string(tag) + "\n" + prose(text) + "\n";
}

std::string page(std::string_view version, std::string_view date) {
  using tfd::commands::AllCommands;
  using tfd::commands::CommandTable;
  std::string out;
  out += ".\\\" Generated by tools/gen_manpage.cpp from the command tables; do not edit.\n";
  out += ".TH TFD 1 " + std::string(date) + " \"tfd " + std::string(version) +
         "\" \"User Commands\"\n";
  out += ".nh\n.ad l\n";
  out += ".SH NAME\ntfd \\- " + roff(tfd::commands::kPluginDescription) + "\n";
  out += ".SH SYNOPSIS\n";
  out += ".B nimbra tfd\n.I command\n[\\fIcommand options\\fR]\n.br\n";
  out += ".B tfd\n.I command\n[\\fIcommand options\\fR]\n.br\n";
  out += ".B tfd help\n[\\fIcommand\\fR]\n.br\n";
  out += ".B tfd SendMetadata\n";
  out += ".SH DESCRIPTION\n";
  out += prose(
             "tfd is the Tallyfold plug-in of the Nimbra command-line tool. A delivery pipeline, "
             "or a person at a terminal, runs it to tell the Tallyfold service what happened to "
             "an application: build records, deployment records, test, coverage and scan "
             "results, gate decisions under a policy, and the sync of custom data sets and "
             "policies from a JSON policy file.") +
         "\n.PP\n";
  out += prose(
             "The host tool runs the plug-in as nimbra tfd; the program can also be started "
             "directly, with the same effect. Either way it reads the host tool's "
             "configuration: the signed-in user's access token and the trace, colour and locale "
             "settings. tfd SendMetadata prints the plug-in's metadata as JSON, which is how the "
             "host tool learns about it.") +
         "\n.PP\n";
  out += prose(
             "Each flag has a long and a one-letter form. A required flag given empty counts as "
             "missing. Every command first asks the toolchain broker for the toolchain's "
             "service URLs.") +
         "\n";

  out += ".SH COMMANDS\n";
  for (const CommandTable* table : AllCommands()) {
    base::cli::Command command = tfd::commands::ParserCommand(*table, nullptr);
    out += ".SS " + roff(command.Name) + "\n";
    std::string aliases;
    for (const std::string& alias : command.Aliases) {
      aliases += (aliases.empty() ? "" : ", ") + std::string("\\fB") + roff(alias) + "\\fR";
    }
    out += roff(command.Usage) + ".\n.br\nAlso: " + aliases + ".\n";
    out += ".PP\n\\fB" + prose(table->MetadataUsage) + "\\fR\n";
    for (const base::cli::Flag& flag : command.Flags) tagged(out, flagTag(flag), flag.Usage);
  }
  out += ".SS help\n";
  out += roff("Shows a list of commands or help for one command") + ".\n.br\nAlso: \\fBh\\fR.\n";
  out += ".PP\n.B tfd help\n[\\fIcommand\\fR]\n";

  out += ".SH OPTIONS\n";
  tagged(out, "\\fB\\-\\-help\\fR, \\fB\\-h\\fR", "show help");

  out += ".SH EXIT STATUS\n";
  for (const Status& status : kStatuses) {
    tagged(out, std::to_string(static_cast<int>(status.Value)), status.Text);
  }
  out += ".PP\n" +
         prose(
             "Failures are printed on standard error as FAILED, the message and an empty line; "
             "results, warnings and OK on standard output.") +
         "\n";

  out += ".SH ENVIRONMENT\n";
  out += prose(
             "The TFD_ settings are read once when a command runs, before its first request; "
             "help and the metadata ignore them, and one set to the empty text counts as unset. "
             "An invalid value stops the run with status 1 before any request.") +
         "\n";
  for (const Row& row : kEnvironment) tagged(out, "\\fB" + roff(row.Name) + "\\fR", row.Text);

  out += ".SH FILES\n";
  tagged(out, "\\fI~/.nimbra/config.json\\fR",
         "The host configuration (or config.json in NIMBRA_CONFIG_HOME), written by the host "
         "tool when you sign in; tfd reads the access token, Trace, ColorEnabled and Locale from "
         "it. tfd writes it owner-only.");
  tagged(out, "\\fI~/.nimbra/plugins/tfd/\\fR", "The plug-in's own settings.");

  out += ".SH EXAMPLES\n";
  bool first_example = true;
  auto example = [&out, &first_example](std::string_view text, std::string_view command) {
    if (!first_example) out += ".PP\n";
    first_example = false;
    out += prose(text) + "\n.RS\n.EX\n";
    // One line per flag or two, continued for the shell.
    size_t start = 0;
    while (start < command.size()) {
      size_t end = command.find('\n', start);
      std::string_view line =
          command.substr(start, end == command.npos ? command.npos : end - start);
      start = end == command.npos ? command.size() : end + 1;
      out += roff(line) + (start < command.size() ? " \\e\n" : "\n");
    }
    out += ".EE\n.RE\n";
  };
  example("Record a build:",
          "nimbra tfd buildrecord-publish --branch main\n"
          "  --repositoryurl https://git.example/app.git --commitid 4f2a9c1\n"
          "  --status pass --buildnumber 42 --logicalappname hello\n"
          "  --toolchainid demo-toolchain");
  example("Upload two JUnit files found by a wildcard:",
          "nimbra tfd testrecord-publish --type unittest\n"
          "  --filelocation 'results/*.xml' --buildnumber 42\n"
          "  --logicalappname hello --toolchainid demo-toolchain");
  example("Ask the gate, failing the pipeline on a negative decision:",
          "nimbra tfd gate-evaluate --policy release-readiness\n"
          "  --buildnumber 42 --logicalappname hello\n"
          "  --toolchainid demo-toolchain --forcedecision");
  example("Show what a policy file would change, sending nothing:",
          "nimbra tfd policies-update --file policies.json\n"
          "  --toolchainid demo-toolchain --dryrun");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tfd_manpage <version> <date> <output file>\n");
    return 2;
  }
  std::string text = page(argv[1], argv[2]);
  std::string partial = std::string(argv[3]) + ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
      std::fprintf(stderr, "tfd_manpage: cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "tfd_manpage: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
