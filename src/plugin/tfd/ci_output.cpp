// SPDX-License-Identifier: Apache-2.0
// The CI's own channels: each CI's lines and files made from the run record, escaped by its
// rules, written after the command's own output.
#include "plugin/tfd/ci_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "base/os.h"
#include "base/sha256.h"
#include "kit/terminal/color.h"
#include "kit/terminal/output.h"

namespace tfd {
namespace {

// Items that were not delivered, and items delivered that hold nothing or were passed over.
bool isFailure(const DeliveryItem& item) {
  return item.Outcome == "failed" || item.Outcome == "invalid" || item.Outcome == "not-sent";
}
bool isWarning(const DeliveryItem& item) {
  return item.Outcome == "empty" || item.Outcome == "ignored";
}

// The message a CI shows for an item: the text tfd showed, with the reason of a refusal.
std::string messageOf(const DeliveryItem& item) {
  if (item.Outcome == "empty")
    return "tfd: " + base::ShownPath(item.Name) + " holds no test results";
  std::string text = item.Message;
  if (item.Reason) {
    text += " (line " + std::to_string(item.Line.value_or(0)) + ", column " +
            std::to_string(item.Column.value_or(0)) + ": " + *item.Reason + ")";
  }
  return text;
}

struct Totals {
  int delivered = 0;
  int not_delivered = 0;
  int empty = 0;
  uint64_t tests = 0;
  uint64_t tests_failed = 0;  // failed and errors
};

Totals totalsOf(const RunRecord& run) {
  Totals totals;
  for (const DeliveryItem& item : run.Items) {
    if (item.Outcome == "delivered" || item.Outcome == "empty") ++totals.delivered;
    if (item.Outcome == "empty") ++totals.empty;
    if (isFailure(item)) ++totals.not_delivered;
    if (item.Tests) {
      totals.tests += item.Tests->Total;
      totals.tests_failed += item.Tests->Failed + item.Tests->Errors;
    }
  }
  return totals;
}

std::string sectionName(std::string_view command) {
  std::string name = "tfd_";
  for (char c : command) name.push_back(c == '-' ? '_' : c);
  return name;
}

int64_t unixSeconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

std::string gitHub(const RunRecord& run, CIReport& report) {
  std::string out;
  for (const DeliveryItem& item : run.Items) {
    if (!isFailure(item) && !isWarning(item)) continue;
    out += isFailure(item) ? "::error " : "::warning ";
    if (item.File) out += "file=" + EscapeGitHubProperty(*item.File) + ",";
    out += "title=tfd::" + EscapeGitHubData(messageOf(item)) + "\n";
  }
  std::string& md = report.StepSummary;
  md += "### tfd " + run.Command + "\n\n";
  md += "| Item | Outcome | Tests | Failed | Skipped | Message |\n";
  md += "| --- | --- | --- | --- | --- | --- |\n";
  for (const DeliveryItem& item : run.Items) {
    md += "| " + EscapeMarkdownCell(item.Name) + " | " + item.Outcome + " | ";
    if (item.Tests) {
      md += std::to_string(item.Tests->Total) + " | " +
            std::to_string(item.Tests->Failed + item.Tests->Errors) + " | " +
            std::to_string(item.Tests->Skipped) + " | ";
    } else {
      md += " |  |  | ";
    }
    md += EscapeMarkdownCell(messageOf(item)) + " |\n";
  }
  md += "\n";
  const Totals totals = totalsOf(run);
  report.Outputs += "tfd_delivered=" + std::to_string(totals.delivered) + "\n";
  report.Outputs += "tfd_failed=" + std::to_string(totals.not_delivered) + "\n";
  report.Outputs += "tfd_tests=" + std::to_string(totals.tests) + "\n";
  report.Outputs += "tfd_tests_failed=" + std::to_string(totals.tests_failed) + "\n";
  if (run.Gate) {
    report.Outputs +=
        std::string("tfd_gate_proceed=") + (run.Gate->Proceed ? "true" : "false") + "\n";
  }
  return out;
}

std::string azure(const RunRecord& run) {
  std::string out;
  for (const DeliveryItem& item : run.Items) {
    if (!isFailure(item) && !isWarning(item)) continue;
    out += std::string("##vso[task.logissue type=") + (isFailure(item) ? "error" : "warning");
    if (item.File) out += ";sourcepath=" + EscapeAzure(*item.File);
    out += "]" + EscapeAzure(messageOf(item)) + "\n";
  }
  out += "##vso[task.setvariable variable=tfd.failed]" +
         std::to_string(totalsOf(run).not_delivered) + "\n";
  return out;
}

std::string teamCity(const RunRecord& run) {
  std::string out;
  for (const DeliveryItem& item : run.Items) {
    if (isFailure(item)) {
      const std::string identity = base::SHA256Hex(item.Kind + ":" + item.Name).substr(0, 16);
      out += "##teamcity[buildProblem description='" + EscapeTeamCity(messageOf(item)) +
             "' identity='" + identity + "']\n";
    } else if (isWarning(item)) {
      out +=
          "##teamcity[message text='" + EscapeTeamCity(messageOf(item)) + "' status='WARNING']\n";
    }
  }
  const Totals totals = totalsOf(run);
  out += "##teamcity[buildStatisticValue key='tfd.tests' value='" + std::to_string(totals.tests) +
         "']\n";
  out += "##teamcity[buildStatisticValue key='tfd.tests.failed' value='" +
         std::to_string(totals.tests_failed) + "']\n";
  return out;
}

std::string gitLab(const RunRecord& run, std::chrono::system_clock::time_point at) {
  const Totals totals = totalsOf(run);
  std::string out = "tfd: " + std::to_string(totals.delivered) + " delivered, " +
                    std::to_string(totals.not_delivered) + " not delivered, " +
                    std::to_string(totals.empty) + " empty, " + std::to_string(totals.tests) +
                    " tests, " + std::to_string(totals.tests_failed) + " failed\n";
  out += "\x1b[0Ksection_end:" + std::to_string(unixSeconds(at)) + ":" + sectionName(run.Command) +
         "\r\x1b[0K\n";
  return out;
}

// Appends to a file the CI named; the error text, or "" when written.
std::string appendTo(const std::string& path, const std::string& text) {
  const int fd = base::OpenForAppend(path);
  if (fd < 0) return base::PathErrorText("open", path, errno);
  size_t done = 0;
  while (done < text.size()) {
    const auto wrote = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (wrote <= 0) {
      const int e = wrote < 0 ? errno : EIO;
      ::close(fd);
      return base::PathErrorText("write", path, e);
    }
    done += static_cast<size_t>(wrote);
  }
  if (::close(fd) != 0) return base::PathErrorText("write", path, errno);
  return "";
}

void warn(const std::string& text) {
  kit::terminal::ErrOutput() << kit::terminal::WarningColor(
                                    "tfd: warning: CI output not written: " + text) +
                                    "\n";
}

struct Replacement {
  char from;
  std::string_view to;
};

// `text` with each character of `table` replaced, one pass.
std::string replaced(std::string_view text, std::initializer_list<Replacement> table) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const Replacement* hit = nullptr;
    for (const Replacement& r : table) {
      if (r.from == c) hit = &r;
    }
    if (hit != nullptr) {
      out += hit->to;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EscapeGitHubData(std::string_view text) {
  return replaced(text, {{'%', "%25"}, {'\r', "%0D"}, {'\n', "%0A"}});
}

std::string EscapeGitHubProperty(std::string_view text) {
  return replaced(text, {{'%', "%25"}, {'\r', "%0D"}, {'\n', "%0A"}, {':', "%3A"}, {',', "%2C"}});
}

// "%" first, as its own escape: the others' "%" is then never read as one.
std::string EscapeAzure(std::string_view text) {
  return replaced(text,
                  {{'%', "%AZP25"}, {';', "%3B"}, {'\r', "%0D"}, {'\n', "%0A"}, {']', "%5D"}});
}

std::string EscapeTeamCity(std::string_view text) {
  std::string out;
  char hex[16];
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\'':
        out += "|'";
        continue;
      case '\n':
        out += "|n";
        continue;
      case '\r':
        out += "|r";
        continue;
      case '|':
        out += "||";
        continue;
      case '[':
        out += "|[";
        continue;
      case ']':
        out += "|]";
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Any other character as its code: UTF-8 decoded, a byte that is none as U+FFFD, a
    // character beyond U+FFFF as its two UTF-16 halves.
    char32_t code = 0xFFFD;
    size_t length = 1;
    if (c >= 0xC2 && c <= 0xF4) {
      length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (i + length <= text.size()) {
        char32_t value = c & (0x7F >> length);
        bool whole = true;
        for (size_t k = 1; k < length; ++k) {
          const auto next = static_cast<unsigned char>(text[i + k]);
          whole = whole && (next & 0xC0) == 0x80;
          value = value << 6 | (next & 0x3F);
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (whole && value >= least && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
          code = value;
        } else {
          length = 1;
        }
      } else {
        length = 1;
      }
    } else if (c < 0x80) {
      code = c;
    }
    i += length - 1;
    if (code > 0xFFFF) {
      const char32_t v = code - 0x10000;
      std::snprintf(hex, sizeof hex, "|0x%04X|0x%04X", static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      std::snprintf(hex, sizeof hex, "|0x%04X", static_cast<unsigned>(code));
    }
    out += hex;
  }
  return out;
}

// A line break would end the table's row: it becomes a blank.
std::string EscapeMarkdownCell(std::string_view text) {
  return replaced(
      text, {{'|', "\\|"}, {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'\r', " "}, {'\n', " "}});
}

std::string CIStartText(CIProvider provider, std::string_view command,
                        std::chrono::system_clock::time_point at) {
  if (provider != CIProvider::kGitLabCI) return "";
  return "\x1b[0Ksection_start:" + std::to_string(unixSeconds(at)) + ":" + sectionName(command) +
         "[collapsed=false]\r\x1b[0Ktfd " + std::string(command) + "\n";
}

CIReport CIEndReport(CIProvider provider, const RunRecord& run,
                     std::chrono::system_clock::time_point at) {
  CIReport report;
  switch (provider) {
    case CIProvider::kGitHubActions:
      report.Stdout = gitHub(run, report);
      break;
    case CIProvider::kAzurePipelines:
      report.Stdout = azure(run);
      break;
    case CIProvider::kTeamCity:
      report.Stdout = teamCity(run);
      break;
    case CIProvider::kGitLabCI:
      report.Stdout = gitLab(run, at);
      break;
    default:
      break;
  }
  return report;
}

void WriteCIStart(std::string_view command) {
  const std::string text =
      CIStartText(DetectCIProvider(), command, std::chrono::system_clock::now());
  if (!text.empty()) kit::terminal::Output() << text << std::flush;
}

void WriteCIEnd(const RunRecord& run) {
  const CIProvider provider = DetectCIProvider();
  const CIReport report = CIEndReport(provider, run, std::chrono::system_clock::now());
  if (!report.Stdout.empty()) kit::terminal::Output() << report.Stdout << std::flush;
  // One warning for all the files that could not be written.
  std::string failure;
  const struct {
    const char* variable;
    const std::string& text;
  } files[] = {{"GITHUB_STEP_SUMMARY", report.StepSummary}, {"GITHUB_OUTPUT", report.Outputs}};
  for (const auto& file : files) {
    if (file.text.empty()) continue;
    std::optional<std::string> path = base::GetEnv(file.variable);
    if (!path || path->empty()) continue;
    std::string error = appendTo(*path, file.text);
    if (failure.empty()) failure = std::move(error);
  }
  if (!failure.empty()) warn(failure);
}

}  // namespace tfd
