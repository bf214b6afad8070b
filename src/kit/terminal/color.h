// SPDX-License-Identifier: Apache-2.0
// Whether output is coloured, and the colour functions every message uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kit::terminal {

/// Whether standard output is a terminal, determined once (on first use) for the process.
bool TerminalSupportsColors();

/// The colour decision: NIMBRA_COLOR, or CIRRANE_COLOR when that is unset or empty; exactly
/// "false" turns colouring off, exactly "true" turns it on, anything else leaves the decision to
/// whether standard output is a terminal.
bool ColorsEnabled();
/// The same decision with the terminal test given (for tests and for the start routine).
bool ColorsEnabled(bool terminal_supports_colors);

/// Fixes the process-wide colour switch from ColorsEnabled(). The start routine calls it once;
/// without that call the switch is fixed the first time a colour function runs.
void InitColors();

/// True when the colour functions return their text unchanged.
bool ColorsDisabled();

/// Replaces the colour switch for the lifetime of the object (tests), restoring it afterwards.
class ScopedColors {
 public:
  explicit ScopedColors(bool enabled);
  ~ScopedColors();
  ScopedColors(const ScopedColors&) = delete;
  ScopedColors& operator=(const ScopedColors&) = delete;

 private:
  std::optional<bool> previous_disabled_;
};

/// The text wrapped in ESC "[" codes "m" ... ESC "[0m" when colouring is on, else unchanged.
/// `codes` are SGR codes joined by ";" (for example "31;1").
std::string Colorize(std::string_view text, std::string_view codes);

/// Bold.
std::string HeaderColor(std::string_view text);
/// Yellow, bold: names, error texts and commands inside messages.
std::string CommandColor(std::string_view text);
/// Red, bold: the FAILED word.
std::string FailureColor(std::string_view text);
/// Green, bold: the OK word.
std::string SuccessColor(std::string_view text);
/// Cyan, bold.
std::string PromptColor(std::string_view text);
/// Cyan, bold: the first cell of each table row.
std::string TableContentHeaderColor(std::string_view text);
/// Magenta, bold: warnings.
std::string WarningColor(std::string_view text);

}  // namespace kit::terminal
