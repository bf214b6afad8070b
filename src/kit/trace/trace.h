// SPDX-License-Identifier: Apache-2.0
// The trace: a printer that discards, writes to the error output, or appends to a file, chosen by
// the host's trace setting; and the process-wide current printer Logger().
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "kit/terminal/output.h"

namespace kit::trace {

namespace detail {
// Builds the argument list on the stack and hands it to `use` within this one call.
template <class Use, class... Args>
void withArgs(Use use, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    use(std::span<const base::fmt::Arg>());
  } else {
    const base::fmt::Arg list[] = {base::fmt::Arg(args)...};
    use(std::span<const base::fmt::Arg>(list));
  }
}
}  // namespace detail

/// A trace printer. Each call writes one entry; none reports failures. The templates take
/// printf-style values (see base/format.h); implementations override the *Args operations.
class Printer {
 public:
  virtual ~Printer() = default;

  /// Print(a, b): operands in the value notation, a blank between two operands when neither is
  /// text; a line break is added when the entry does not end with one.
  template <class... Args>
  void Print(const Args&... args) {
    detail::withArgs([this](std::span<const base::fmt::Arg> list) { PrintArgs(list); }, args...);
  }
  /// Printf("x %s", v): the format filled printf-style.
  template <class... Args>
  void Printf(std::string_view format, const Args&... args) {
    detail::withArgs(
        [this, format](std::span<const base::fmt::Arg> list) { PrintfArgs(format, list); },
        args...);
  }
  /// Println(a, b): operands in the value notation joined by single blanks, then a line break.
  template <class... Args>
  void Println(const Args&... args) {
    detail::withArgs([this](std::span<const base::fmt::Arg> list) { PrintlnArgs(list); }, args...);
  }

  virtual void PrintArgs(std::span<const base::fmt::Arg> args) = 0;
  virtual void PrintfArgs(std::string_view format, std::span<const base::fmt::Arg> args) = 0;
  virtual void PrintlnArgs(std::span<const base::fmt::Arg> args) = 0;

  /// Hands each piece of a text to `piece`, in order.
  using PieceSource = std::function<void(const std::function<void(std::string_view)>& piece)>;
  /// Println(label, text) for a text that arrives in pieces (a streamed upload body), byte for
  /// byte. This one gathers the text whole first; a printer that can write the pieces as they
  /// come, or that discards them, does better.
  virtual void PrintlnPieces(std::string_view label, const PieceSource& source);
};

/// A Printer whose destination can be closed.
class PrinterCloser : public Printer {
 public:
  /// Closes the destination when it is closeable; none when there is nothing to close.
  virtual base::Error Close() = 0;
};

/// Discards everything.
class NullLogger final : public Printer {
 public:
  void PrintArgs(std::span<const base::fmt::Arg>) override {}
  void PrintfArgs(std::string_view, std::span<const base::fmt::Arg>) override {}
  void PrintlnArgs(std::span<const base::fmt::Arg>) override {}
  /// The source is never read.
  void PrintlnPieces(std::string_view, const PieceSource&) override {}
};

/// Header options of loggerImpl entries (none by default, and the plug-in sets none).
enum LogFlags : int {
  kDate = 1,          // 2009/01/23
  kTime = 2,          // 01:23:23
  kMicroseconds = 4,  // 01:23:23.123123 (implies kTime)
  kLongFile = 8,      // source position; not known here, written as "???:0"
  kShortFile = 16,    // as kLongFile
  kUTC = 32,          // date and time in UTC instead of local time
  kMsgPrefix = 64,    // the prefix right before the text instead of at the line start
  kStdFlags = kDate | kTime,
};

/// The working printer: one entry per call, written whole under a lock to its destination.
class loggerImpl final : public PrinterCloser {
 public:
  /// Writes to `destination`, which must outlive the printer.
  explicit loggerImpl(std::ostream& destination);
  /// Writes to, and owns, a closeable destination (a trace file).
  explicit loggerImpl(std::unique_ptr<terminal::FdOutputStream> closeable);
  /// Writes to a closeable destination shared with other printers of the same file.
  explicit loggerImpl(std::shared_ptr<terminal::FdOutputStream> closeable);
  ~loggerImpl() override;

  void PrintArgs(std::span<const base::fmt::Arg> args) override;
  void PrintfArgs(std::string_view format, std::span<const base::fmt::Arg> args) override;
  void PrintlnArgs(std::span<const base::fmt::Arg> args) override;
  /// Without a header (no flags, no prefix) the pieces go to the destination as they come.
  void PrintlnPieces(std::string_view label, const PieceSource& source) override;
  base::Error Close() override;

  /// Fatal*(...): the entry as Print/Printf/Println would write it, then exit status 1.
  template <class... Args>
  [[noreturn]] void Fatal(const Args&... args) {
    detail::withArgs([this](auto list) { PrintArgs(list); }, args...);
    exitFailure();
  }
  template <class... Args>
  [[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
    detail::withArgs([this, format](auto list) { PrintfArgs(format, list); }, args...);
    exitFailure();
  }
  template <class... Args>
  [[noreturn]] void Fatalln(const Args&... args) {
    detail::withArgs([this](auto list) { PrintlnArgs(list); }, args...);
    exitFailure();
  }
  /// Panic*(...): the entry, then a PanicError carrying the entry text is thrown.
  template <class... Args>
  [[noreturn]] void Panic(const Args&... args) {
    std::string text;
    detail::withArgs([&text](auto list) { text = base::fmt::Sprint(list); }, args...);
    panicWith(text);
  }
  template <class... Args>
  [[noreturn]] void Panicf(std::string_view format, const Args&... args) {
    std::string text;
    detail::withArgs([&](auto list) { text = base::fmt::Sprintf(format, list); }, args...);
    panicWith(text);
  }
  template <class... Args>
  [[noreturn]] void Panicln(const Args&... args) {
    std::string text;
    detail::withArgs([&text](auto list) { text = base::fmt::Sprintln(list); }, args...);
    panicWith(text);
  }

  int Flags() const;
  void SetFlags(int flags);
  std::string Prefix() const;
  void SetPrefix(std::string prefix);
  /// Writes `text` as one entry; `calldepth` is accepted for the source-position headers only.
  /// Returns the write's failure, if any.
  base::Error Output(int calldepth, std::string_view text);
  std::ostream& Writer() const;
  /// Replaces the destination (which must outlive the printer); an owned one stays open until
  /// Close() or the printer's end.
  void SetOutput(std::ostream& destination);

 private:
  [[noreturn]] static void exitFailure();
  [[noreturn]] void panicWith(const std::string& text);
  std::string header() const;

  mutable std::mutex mutex_;
  std::ostream* destination_;
  std::string prefix_;
  int flags_ = 0;
  std::string buffer_;  // reused for each entry
  std::shared_ptr<terminal::FdOutputStream> closeable_;
};

/// Thrown by the Panic family; nothing in the program catches it.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The printer for a trace setting (compared ignoring letter case): empty or "false" discard,
/// "true" writes to the error output; anything else is a file path, used as written.
std::unique_ptr<Printer> NewLogger(std::string_view setting);

/// Appends to the file at `path` (created with permission bits 0600, never truncated). Printers
/// of one file share its descriptor while any of them is alive, so a run that replaces its
/// printer for every request holds that file open once. When it
/// cannot be opened: writes the translated "An error occurred when creating log file ..." entry
/// to the error output and returns a printer on the error output.
std::unique_ptr<PrinterCloser> NewFileLogger(const std::string& path);

/// The process-wide current printer (a NullLogger until replaced).
Printer& Logger();
/// Makes `printer` the current printer. The printer it replaces is kept (not closed) until the
/// process ends, so a reference to it taken earlier stays valid.
void SetLogger(std::unique_ptr<Printer> printer);

namespace detail {
/// Installs `printer` as the current printer and returns the one it replaces (for ScopedLogger).
std::shared_ptr<Printer> SwapLogger(std::shared_ptr<Printer> printer);
}  // namespace detail

/// Replaces the current printer for the lifetime of the object (tests), restoring it afterwards.
class ScopedLogger {
 public:
  explicit ScopedLogger(std::unique_ptr<Printer> printer);
  ~ScopedLogger();
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;

 private:
  std::shared_ptr<Printer> previous_;
};

}  // namespace kit::trace
