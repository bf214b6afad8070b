// The terminal UI's message forms.
#include "kit/terminal/ui.h"

#include <iostream>

#include "kit/i18n/i18n.h"
#include "kit/terminal/color.h"
#include "kit/terminal/output.h"

namespace kit::terminal {

namespace {

// One line in one write, so lines from the two streams interleave whole.
void writeLine(std::ostream& stream, std::string text) {
  text += '\n';
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Without values the text is taken as it is: a percent sign in it stays a percent sign.
std::string fill(std::string_view format, std::span<const base::fmt::Arg> args) {
  if (args.empty()) return std::string(format);
  return base::fmt::Sprintf(format, args);
}

}  // namespace

void terminalUI::SayArgs(std::string_view format, std::span<const base::fmt::Arg> args) {
  writeLine(Out, fill(format, args));
}

void terminalUI::ErrorArgs(std::string_view format, std::span<const base::fmt::Arg> args) {
  writeLine(ErrOut, fill(format, args));
}

void terminalUI::WarnArgs(std::string_view format, std::span<const base::fmt::Arg> args) {
  // Warnings are always filled, so "%%" becomes "%" even without values.
  writeLine(Out, WarningColor(base::fmt::Sprintf(format, args)));
}

void terminalUI::Ok() { writeLine(Out, SuccessColor(i18n::T("OK"))); }

void terminalUI::FailedArgs(std::string_view format, std::span<const base::fmt::Arg> args) {
  writeLine(ErrOut, FailureColor(i18n::T("FAILED")));
  writeLine(ErrOut, fill(format, args));
  writeLine(ErrOut, "");
}

std::unique_ptr<terminal::Table> terminalUI::Table(std::vector<std::string> headers) {
  return std::make_unique<PrintableTable>(Out, std::move(headers));
}

terminalUI NewUI() { return terminalUI(std::cin, Output(), ErrOutput()); }

}  // namespace kit::terminal
