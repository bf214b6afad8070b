// The terminal UI: plain lines, warnings, OK and FAILED in the kit's message forms.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "kit/terminal/table.h"

namespace kit::terminal {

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
  // Builds the argument list on the stack and hands it to `use` within this one call.
  template <class... Args>
  static auto withArgs(const Args&... args) {
    return [&](auto use) {
      if constexpr (sizeof...(Args) == 0) {
        use(std::span<const base::fmt::Arg>());
      } else {
        const base::fmt::Arg list[] = {base::fmt::Arg(args)...};
        use(std::span<const base::fmt::Arg>(list));
      }
    };
  }
};

/// The UI over three streams. Tests pass string streams; commands use NewUI().
class terminalUI final : public UI {
 public:
  terminalUI(std::istream& in, std::ostream& out, std::ostream& err_out)
      : In(in), Out(out), ErrOut(err_out) {}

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

  std::istream& In;
  std::ostream& Out;
  std::ostream& ErrOut;
};

/// A UI over standard input, Output() and ErrOutput().
terminalUI NewUI();

}  // namespace kit::terminal
