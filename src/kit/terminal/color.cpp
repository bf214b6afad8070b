// SPDX-License-Identifier: Apache-2.0
// The colour decision and the colour functions.
#include "kit/terminal/color.h"

#include "base/os.h"

namespace kit::terminal {

namespace {

// The process-wide switch meaning "colouring off"; empty until fixed.
std::optional<bool>& colorSwitch() {
  // Three states: empty is undecided, true is off, false is on. As a function-local static it is
  // built on first use, so initialisers of other statics can already colour text.
  static std::optional<bool> disabled;
  return disabled;
}

std::string environmentValue(const char* name) { return base::GetEnv(name).value_or(""); }

}  // namespace

bool TerminalSupportsColors() {
  static const bool is_terminal = base::IsTerminal(1);
  return is_terminal;
}

bool ColorsEnabled() { return ColorsEnabled(TerminalSupportsColors()); }

bool ColorsEnabled(bool terminal_supports_colors) {
  std::string setting = environmentValue("NIMBRA_COLOR");
  // A non-empty first setting hides the second even when it is neither word: "yes" here with
  // "false" in CIRRANE_COLOR ends at the terminal test.
  if (setting.empty()) setting = environmentValue("CIRRANE_COLOR");
  // Only the exact lower-case words count; "TRUE" or "1" fall through to the terminal test.
  if (setting == "false") return false;
  if (setting == "true") return true;
  return terminal_supports_colors;
}

void InitColors() {
  // The switch stores "disabled", hence the negation. A value already present is kept, so later
  // changes to the environment have no effect.
  if (!colorSwitch().has_value()) colorSwitch() = !ColorsEnabled();
}

bool ColorsDisabled() {
  InitColors();
  return *colorSwitch();
}

// Copies the optional itself before the body overwrites it, so an undecided switch returns to
// undecided. Nested objects must end in reverse order of creation.
ScopedColors::ScopedColors(bool enabled) : previous_disabled_(colorSwitch()) {
  colorSwitch() = !enabled;
}

ScopedColors::~ScopedColors() { colorSwitch() = previous_disabled_; }

std::string Colorize(std::string_view text, std::string_view codes) {
  if (ColorsDisabled()) return std::string(text);
  std::string out;
  // The 7 is ESC "[" (2), "m" (1) and the reset (4): "OK" in "32;1" takes 2 + 4 + 7 = 13 bytes.
  out.reserve(text.size() + codes.size() + 7);
  out.append("\x1b[").append(codes).append("m").append(text).append("\x1b[0m");
  return out;
}

std::string HeaderColor(std::string_view text) { return Colorize(text, "1"); }
std::string CommandColor(std::string_view text) { return Colorize(text, "33;1"); }
std::string FailureColor(std::string_view text) { return Colorize(text, "31;1"); }
std::string SuccessColor(std::string_view text) { return Colorize(text, "32;1"); }
std::string PromptColor(std::string_view text) { return Colorize(text, "36;1"); }
std::string TableContentHeaderColor(std::string_view text) { return Colorize(text, "36;1"); }
std::string WarningColor(std::string_view text) { return Colorize(text, "35;1"); }

}  // namespace kit::terminal
