// SPDX-License-Identifier: Apache-2.0
// The terminal UI's message forms.
#include "kit/terminal/ui.h"

#include "kit/i18n/i18n.h"
#include "kit/terminal/color.h"
#include "kit/terminal/escape.h"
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

// Searches depth first and stops at the first hit. Member names are checked as well as values,
// because both are printed; numbers, booleans and null hold no text and give false.
bool hasControls(const base::json::Value& value) {
  if (value.is_string()) return HasControls(value.as_string());
  if (value.is_array()) {
    for (const base::json::Value& element : value.as_array()) {
      if (hasControls(element)) return true;
    }
  }
  if (value.is_object()) {
    for (const auto& [name, member] : value.as_object()) {
      if (HasControls(name) || hasControls(member)) return true;
    }
  }
  return false;
}

bool hasControls(const base::json::Object& object) {
  for (const auto& [name, member] : object) {
    if (HasControls(name) || hasControls(member)) return true;
  }
  return false;
}

bool hasControls(const base::json::Array& list) {
  for (const base::json::Value& element : list) {
    if (hasControls(element)) return true;
  }
  return false;
}

// Declared ahead because the object and array forms below call it for their elements, while it
// calls them in turn for nested values.
base::json::Value escaped(const base::json::Value& value);

base::json::Object escaped(const base::json::Object& object) {
  base::json::Object out;
  for (const auto& [name, member] : object) out.emplace(EscapeControls(name), escaped(member));
  return out;
}

base::json::Array escaped(const base::json::Array& list) {
  base::json::Array out;
  out.reserve(list.size());
  for (const base::json::Value& element : list) out.push_back(escaped(element));
  return out;
}

// Rebuilds the whole tree with strings and member names escaped; other scalars are copied as they
// are. SafeArgs calls this only after hasControls found something, so ordinary values are not
// copied.
base::json::Value escaped(const base::json::Value& value) {
  if (value.is_string()) return base::json::Value(EscapeControls(value.as_string()));
  if (value.is_array()) return base::json::Value(escaped(value.as_array()));
  if (value.is_object()) return base::json::Value(escaped(value.as_object()));
  return value;
}

}  // namespace

namespace detail {

// Yields exactly one value per input, in the same order, so the format's placeholders still match.
// `as_is` must have at least as many entries as `args`. This object must outlive the use of its
// list, since replaced values refer to the copies it holds.
SafeArgs::SafeArgs(std::span<const base::fmt::Arg> args, std::span<const bool> as_is) {
  using Kind = base::fmt::Arg::Kind;
  args_.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const base::fmt::Arg& arg = args[i];
    if (as_is[i]) {
      args_.push_back(arg);
      continue;
    }
    switch (arg.kind()) {
      case Kind::kText:
        if (HasControls(arg.text())) {
          // The copy is stored first and the argument is made from the stored element. Appending
          // to a deque never moves existing elements, so earlier arguments stay valid; a vector
          // could relocate them.
          args_.emplace_back(texts_.emplace_back(EscapeControls(arg.text())));
          // Continues the loop, not the switch, and so skips the push at the end; a `break`
          // instead leads there and passes the original on.
          continue;
        }
        break;
      case Kind::kError:
        // A null pointer is passed on unchanged, here and in the JSON cases below.
        if (arg.error() != nullptr && HasControls(arg.error()->text())) {
          args_.emplace_back(
              errors_.emplace_back(base::Error::New(EscapeControls(arg.error()->text()))));
          continue;
        }
        break;
      case Kind::kJSON:
        if (arg.json() != nullptr && hasControls(*arg.json())) {
          args_.emplace_back(values_.emplace_back(escaped(*arg.json())));
          continue;
        }
        break;
      case Kind::kObject:
        if (arg.object() != nullptr && hasControls(*arg.object())) {
          args_.emplace_back(objects_.emplace_back(escaped(*arg.object())));
          continue;
        }
        break;
      case Kind::kList:
        if (arg.list() != nullptr && hasControls(*arg.list())) {
          args_.emplace_back(lists_.emplace_back(escaped(*arg.list())));
          continue;
        }
        break;
      // The remaining kinds are not examined and go through as given.
      default:
        break;
    }
    args_.push_back(arg);
  }
}

}  // namespace detail

// Expects values already escaped by withArgs(); nothing is escaped at this level, so a direct
// caller must do it beforehand.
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

// Translated before colouring, so the lookup sees the bare word without escape codes.
void terminalUI::Ok() { writeLine(Out, SuccessColor(i18n::T("OK"))); }

// Three separate writes to the same stream: they keep their order, but text from the other stream
// may appear between them.
void terminalUI::FailedArgs(std::string_view format, std::span<const base::fmt::Arg> args) {
  writeLine(ErrOut, FailureColor(i18n::T("FAILED")));
  writeLine(ErrOut, fill(format, args));
  writeLine(ErrOut, "");
}

// The table keeps a reference to Out, so that stream must outlive it. The return type is qualified
// because this method's own name hides the class inside terminalUI.
std::unique_ptr<terminal::Table> terminalUI::Table(std::vector<std::string> headers) {
  return std::make_unique<PrintableTable>(Out, std::move(headers));
}

// The UI holds references only, which stay valid even during exit because both streams are never
// destroyed.
terminalUI NewUI() { return terminalUI(Output(), ErrOutput()); }

}  // namespace kit::terminal
