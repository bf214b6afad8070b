// SPDX-License-Identifier: Apache-2.0
// A small command-line application parser: named commands with aliases, text flags and switches,
// per-command help and actions that return an error.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/exit_status.h"

namespace base::cli {

enum class FlagKind {
  kText,    // takes a value: "--name value", "--name=value", "-n value"
  kSwitch,  // a boolean: "--name" sets it, "--name=false" clears it; never takes the next argument
};

/// One flag of a command. `Names` is the long name, a comma, a blank and the one-letter name
/// ("branch, B"); a single name is allowed too. An absent text flag reads as "", an absent switch
/// as false.
struct Flag {
  std::string Names;
  FlagKind Kind = FlagKind::kText;
  std::string Usage;
};

class Context;

/// What a command does once its flags are read. A returned error goes back to the caller of
/// App::Run; an action that wants to end the process with a status of its own calls
/// Context::Exit before returning.
using ActionFunc = std::function<Error(Context&)>;

struct Command {
  std::string Name;
  std::vector<std::string> Aliases;
  /// The one-line description shown in the help.
  std::string Usage;
  /// Shown after the help name in the command's usage line; "[arguments...]" when empty.
  std::string ArgsUsage;
  std::vector<Flag> Flags;
  ActionFunc Action;

  /// True when `name` is the command's name or one of its aliases.
  bool HasName(std::string_view name) const;
};

class App;

/// What the parser read for one command (or for the application itself): flag values by any of
/// their names, the positional arguments, and the application the run belongs to.
class Context {
 public:
  /// The value of a text flag, by its long or short name; "" when absent or not defined.
  const std::string& String(std::string_view name) const;
  /// The value of a switch, by its long or short name; false when absent or not defined.
  bool Bool(std::string_view name) const;
  /// True when the flag was given on the command line (under either name).
  bool IsSet(std::string_view name) const;
  /// The positional arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  /// The command being run; nullptr at the application level.
  const Command* command() const { return command_; }
  const App& app() const { return *app_; }
  /// Gives a text flag that the command line left empty the value `text` (a value found by
  /// other means); IsSet stays false. False when the command has no such text flag.
  bool Fill(std::string_view name, std::string text);
  /// Asks App::Run to end the process with `status` once the current action returns.
  void Exit(ExitStatus status) { exit_ = status; }
  std::optional<ExitStatus> exit_requested() const { return exit_; }

 private:
  friend class App;
  friend class FlagParser;
  friend Error ParseFlags(const std::vector<Flag>&, const std::vector<std::string>&, Context&);
  struct Slot {
    const Flag* flag = nullptr;
    std::string text;
    bool on = false;
    bool set = false;
  };
  const Slot* Find(std::string_view name) const;

  const App* app_ = nullptr;
  const Command* command_ = nullptr;
  std::vector<Slot> slots_;
  std::map<std::string, size_t, std::less<>> by_name_;  // every name of every flag -> slot
  std::vector<std::string> visited_;                    // flag names as given, in order
  std::vector<std::string> args_;
  std::optional<ExitStatus> exit_;
};

/// What a run of the application came to.
struct Outcome {
  /// Set when the run decided the exit status itself: an action's Context::Exit, or 3 for a
  /// first word (or help topic) that names no command, whose message is already on ErrWriter.
  std::optional<ExitStatus> Exit;
  /// An error handed back to the caller: a flag parser error (the usage text and help are already
  /// on Writer) or an error an action returned.
  Error Err;
};

/// The application. Before running it adds the help command ("help, h") and the help flag
/// ("--help, -h") of its own.
class App {
 public:
  std::string Name;
  /// The one-line description shown in the application's help.
  std::string Usage;
  std::vector<Command> Commands;
  /// Help and usage output.
  std::ostream* Writer;
  /// The "No help topic" message.
  std::ostream* ErrWriter;

  App(std::ostream& writer, std::ostream& err_writer);

  /// Runs the application on `argv`, whose first element is the program path (its last path
  /// element is the program name shown in usage lines); the next picks the command by name or
  /// alias, the rest are that command's flags and arguments. Flags of the command that follow
  /// positional arguments still count: they are moved ahead of the positionals before parsing,
  /// up to a "--".
  Outcome Run(const std::vector<std::string>& argv);

  /// The program name shown in usage lines (valid during and after Run).
  const std::string& program_name() const { return program_name_; }
  /// The command named `name` (name or alias), counting the help command; nullptr when none.
  const Command* FindCommand(std::string_view name) const;

  /// Writes the application's help to Writer:
  ///   NAME:\n   <Name> - <Usage>\n\nUSAGE:\n   <program> [global options] command
  ///   [command options] [arguments...]\n\nCOMMANDS:\n   <names joined by ", ">  <usage>\n...
  ///   \nGLOBAL OPTIONS:\n   --help, -h  show help\n
  /// with the usages of the commands in one column two blanks after the longest names.
  void ShowAppHelp() const;

 private:
  Outcome RunCommand(const Command& command, const std::vector<std::string>& args);

  std::string program_name_;
};

/// Writes the help of the command named `name` (name or alias) to the application's Writer:
///   NAME:\n   <program> <Name> - <Usage>\n\nUSAGE:\n   <program> <Name> [command options]
///   [arguments...]\n\nOPTIONS:\n   <flag names>  <flag usage>\n...   \n
/// A value flag shows as "--branch value, -B value", a switch as "--forcedecision, -D"; the usages
/// form one column two blanks after the longest names; the help flag is not listed. A name that
/// names no command writes nothing and returns the error "No help topic for '<name>'".
Error ShowCommandHelp(const Context& context, std::string_view name);

/// The flag syntax alone, as used for each command (without the reordering and the help flag the
/// application adds): "-name" or "--name", optionally "=value"; a text flag without "=" takes the
/// next argument whatever it is; parsing stops at the first argument that is not a flag ("-" alone
/// is not one), and a "--" there is consumed. Fills `context` (which refers to `flags`: keep them
/// alive) and returns the first error, for example "flag provided but not defined: -bogus",
/// "flag needs an argument: -branch", "bad flag syntax: ---branch",
/// "invalid boolean value \"maybe\" for -D: parse error" or
/// "Cannot use two forms of the same flag: B branch".
Error ParseFlags(const std::vector<Flag>& flags, const std::vector<std::string>& args,
                 Context& context);

/// A flag as the help lists it: "--branch value, -B value" or "--forcedecision, -D".
std::string FlagNamesText(const Flag& flag);

/// The last element of a program path ("/usr/bin/tfd" -> "tfd"); "." for an empty path.
std::string ProgramName(std::string_view path);

/// Lines of cells separated by '\t' laid out in columns: each column as wide as its widest cell
/// in a run of consecutive lines that have it, plus two blanks; the last cell of a line is not
/// padded. Widths count UTF-8 characters.
std::string AlignColumns(std::string_view text);

}  // namespace base::cli
