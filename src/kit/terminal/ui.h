// SPDX-License-Identifier: Apache-2.0
// The terminal UI: plain lines, warnings, OK and FAILED in the kit's message forms.
#pragma once

#include <deque>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "kit/terminal/table.h"

namespace kit::terminal {

/// A message value shown exactly as given, for our own styling (a colour) around text: any
/// outside text inside must already have been passed through EscapeControls. Every other text
/// or JSON value given to a message has its control characters escaped (see EscapeControls).
struct Styled {
  std::string text;
};

namespace detail {

/// The values of one message with the control characters of their texts escaped. Values that
/// hold none are passed on as they are, so normal messages are unchanged byte for byte.
class SafeArgs {
 public:
  SafeArgs(std::span<const base::fmt::Arg> args, std::span<const bool> as_is);
  SafeArgs(const SafeArgs&) = delete;
  SafeArgs& operator=(const SafeArgs&) = delete;
  std::span<const base::fmt::Arg> args() const { return args_; }

 private:
  std::vector<base::fmt::Arg> args_;
  // Stable storage for the escaped copies the values above point to.
  std::deque<std::string> texts_;
  std::deque<base::Error> errors_;
  std::deque<base::json::Value> values_;
  std::deque<base::json::Object> objects_;
  std::deque<base::json::Array> lists_;
};

inline base::fmt::Arg toArg(const Styled& styled) { return base::fmt::Arg(styled.text); }
template <class T>
base::fmt::Arg toArg(const T& value) {
  return base::fmt::Arg(value);
}

}  // namespace detail

/// How commands talk to the user. The templates take printf-style values (see base/format.h);
/// implementations override the *Args operations.
class UI {
 public:
  virtual ~UI() = default;

  /// Failed("x %s", v): the translated FAILED in red bold, the filled message (the format
  /// unchanged when no values are given) and an empty line, each a line on the error output.
  template <class... Args>
  void Failed(std::string_view format, const Args&... args) {
    withArgs(args...)([&](std::span<const base::fmt::Arg> list) { FailedArgs(format, list); });
  }
  /// The translated OK in green bold, as a line on the output.
  virtual void Ok() = 0;
  /// Say("x %s", v): one line on the output; without values the text is written unchanged.
  template <class... Args>
  void Say(std::string_view format, const Args&... args) {
    withArgs(args...)([&](std::span<const base::fmt::Arg> list) { SayArgs(format, list); });
  }
  /// A printer of aligned columns on the output.
  virtual std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) = 0;
  /// Warn("x %s", v): the filled message (always filled, also without values) in magenta bold,
  /// as a line on the output.
  template <class... Args>
  void Warn(std::string_view format, const Args&... args) {
    withArgs(args...)([&](std::span<const base::fmt::Arg> list) { WarnArgs(format, list); });
  }
  /// The output stream.
  virtual std::ostream& Writer() = 0;

  virtual void FailedArgs(std::string_view format, std::span<const base::fmt::Arg> args) = 0;
  virtual void SayArgs(std::string_view format, std::span<const base::fmt::Arg> args) = 0;
  virtual void WarnArgs(std::string_view format, std::span<const base::fmt::Arg> args) = 0;

 protected:
  // Builds the argument list on the stack, with outside texts made safe for the terminal, and
  // hands it to `use` within this one call.
  template <class... Args>
  static auto withArgs(const Args&... args) {
    return [&](auto use) {
      if constexpr (sizeof...(Args) == 0) {
        use(std::span<const base::fmt::Arg>());
      } else {
        const base::fmt::Arg list[] = {detail::toArg(args)...};
        const bool as_is[] = {std::is_same_v<Args, Styled>...};
        const detail::SafeArgs safe(list, as_is);
        use(safe.args());
      }
    };
  }
};

/// The UI over two streams. Tests pass string streams; commands use NewUI().
class terminalUI final : public UI {
 public:
  terminalUI(std::ostream& out, std::ostream& err_out) : Out(out), ErrOut(err_out) {}

  /// As Say, but to the error output.
  template <class... Args>
  void Error(std::string_view format, const Args&... args) {
    withArgs(args...)([&](std::span<const base::fmt::Arg> list) { ErrorArgs(format, list); });
  }
  void ErrorArgs(std::string_view format, std::span<const base::fmt::Arg> args);

  void Ok() override;
  std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) override;
  std::ostream& Writer() override { return Out; }
  void FailedArgs(std::string_view format, std::span<const base::fmt::Arg> args) override;
  void SayArgs(std::string_view format, std::span<const base::fmt::Arg> args) override;
  void WarnArgs(std::string_view format, std::span<const base::fmt::Arg> args) override;

  std::ostream& Out;
  std::ostream& ErrOut;
};

/// A UI over Output() and ErrOutput().
terminalUI NewUI();

}  // namespace kit::terminal
