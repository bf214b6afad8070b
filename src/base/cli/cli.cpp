// SPDX-License-Identifier: Apache-2.0
// The command-line application parser: flag parsing, argument reordering, help output, dispatch.
#include "base/cli/cli.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <utility>

#include "base/format.h"

namespace base::cli {

namespace {

const Flag& helpFlag() {
  static const Flag flag{"help, h", FlagKind::kSwitch, "show help"};
  return flag;
}

/// The names of a "long, S" names text, blanks around each name removed, in declared order.
std::vector<std::string> splitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = names.find(',', start);
    std::string_view part =
        names.substr(start, comma == std::string_view::npos ? names.npos : comma - start);
    size_t first = part.find_first_not_of(' ');
    size_t last = part.find_last_not_of(' ');
    out.emplace_back(first == part.npos ? std::string_view()
                                        : part.substr(first, last - first + 1));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

/// Boolean texts a switch accepts after "=".
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

/// The flag of `flags` that `arg` names (one or two dashes, with or without "=value"), or nullptr;
/// the test that decides which arguments are moved ahead of the positionals.
const Flag* knownFlag(const std::vector<const Flag*>& flags, std::string_view arg) {
  if (arg == "-" || arg == "--" || arg.empty() || arg[0] != '-') return nullptr;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  if (arg.starts_with("-")) arg.remove_prefix(1);
  arg = arg.substr(0, arg.find('='));
  for (const Flag* flag : flags) {
    for (const std::string& name : splitNames(flag->Names)) {
      if (name == arg) return flag;
    }
  }
  return nullptr;
}

/// The arguments of a command in parsing order: the known flags with their values first, then
/// the rest.
struct Reordered {
  std::vector<std::string> flags;
  std::vector<std::string> rest;
  /// Set when the last known flag is a text flag whose value is missing (nothing, or a known
  /// flag, came after it): that flag's name.
  std::optional<std::string> lacks_value;
};

/// Moves every argument naming a known flag ahead of the other arguments, so that flags given
/// after positional arguments still count. A text flag without "=" takes the argument right after
/// it along unless that one is itself a known flag. A switch never takes the next argument, so
/// that argument stays among the positionals: were it moved along, it would end the flags early
/// and the flags behind it would silently read as absent. The first "--" that is no flag's value
/// ends the reordering: it goes in front of the positionals met so far, and what follows it stays
/// positional.
Reordered reorderArgs(const std::vector<const Flag*>& flags, const std::vector<std::string>& args) {
  Reordered out;
  bool next_may_be_value = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Flag* flag = knownFlag(flags, arg);
    if (next_may_be_value && !flag) {
      next_may_be_value = false;
      out.flags.push_back(arg);
    } else if (arg == "--") {
      out.rest.insert(out.rest.begin(), arg);
      out.rest.insert(out.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    } else if (flag) {
      out.flags.push_back(arg);
      next_may_be_value = flag->Kind == FlagKind::kText && arg.find('=') == std::string::npos;
    } else {
      out.rest.push_back(arg);
    }
  }
  if (next_may_be_value) {
    std::string_view name = out.flags.back();
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    out.lacks_value = std::string(name);
  }
  return out;
}

/// Counts UTF-8 characters (continuation bytes do not count).
size_t displayWidth(std::string_view text) {
  size_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

/// The help command's action: the help of the named command, or the application's help.
Error helpAction(Context& context) {
  const App& app = context.app();
  if (context.Args().empty()) {
    app.ShowAppHelp();
    return {};
  }
  if (Error err = ShowCommandHelp(context, context.Args().front())) {
    *app.ErrWriter << err.text() << '\n';
    context.Exit(ExitStatus::kNoCommand);
  }
  return {};
}

const Command& helpCommand() {
  static const Command command = [] {
    Command help;
    help.Name = "help";
    help.Aliases = {"h"};
    help.Usage = "Shows a list of commands or help for one command";
    help.ArgsUsage = "[command]";
    help.Action = helpAction;
    return help;
  }();
  return command;
}

}  // namespace

/// Reads flags the way the standard flag syntax does: "-name" or "--name", optionally "=value";
/// a text flag without "=" takes the next argument whatever it is; parsing stops at the first
/// argument that is not a flag, and "--" is consumed as the end of the flags.
class FlagParser {
 public:
  static void Define(Context& context, const std::vector<const Flag*>& flags) {
    context.slots_.reserve(flags.size());
    for (const Flag* flag : flags) {
      context.slots_.push_back(Context::Slot{flag, "", false, false});
      for (const std::string& name : splitNames(flag->Names)) {
        context.by_name_.emplace(name, context.slots_.size() - 1);
      }
    }
  }

  static Error Parse(Context& context, const std::vector<std::string>& args) {
    context.visited_.clear();
    size_t i = 0;
    while (i < args.size()) {
      const std::string& arg = args[i];
      if (arg.size() < 2 || arg[0] != '-') break;
      size_t dashes = 1;
      if (arg[1] == '-') {
        if (arg.size() == 2) {
          ++i;  // "--" ends the flags and is consumed
          break;
        }
        dashes = 2;
      }
      std::string name = arg.substr(dashes);
      if (name.empty() || name[0] == '-' || name[0] == '=') {
        return Error::New("bad flag syntax: " + arg);
      }
      ++i;
      std::optional<std::string> value;
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      auto found = context.by_name_.find(name);
      if (found == context.by_name_.end()) {
        if (name == "help" || name == "h") return Error::New("flag: help requested");
        return Error::New("flag provided but not defined: -" + name);
      }
      Context::Slot& slot = context.slots_[found->second];
      if (slot.flag->Kind == FlagKind::kSwitch) {
        std::optional<bool> on = value ? parseBool(*value) : std::optional<bool>(true);
        if (!on) {
          return Error::New("invalid boolean value " + fmt::Quote(*value) + " for -" + name +
                            ": parse error");
        }
        slot.on = *on;
      } else {
        if (!value && i < args.size()) value = args[i++];
        if (!value) return Error::New("flag needs an argument: -" + name);
        slot.text = *value;
      }
      slot.set = true;
      context.visited_.push_back(name);
    }
    context.args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return {};
  }

  /// A flag may be given under one of its names only (repeating that name is fine).
  static Error CheckOneForm(const Context& context) {
    for (const Context::Slot& slot : context.slots_) {
      std::optional<std::string> first;
      for (const std::string& name : splitNames(slot.flag->Names)) {
        if (!wasVisited(context, name)) continue;
        if (first)
          return Error::New("Cannot use two forms of the same flag: " + name + " " + *first);
        first = name;
      }
    }
    return {};
  }

 private:
  static bool wasVisited(const Context& context, const std::string& name) {
    for (const std::string& v : context.visited_) {
      if (v == name) return true;
    }
    return false;
  }
};

// ---- Command, Context

bool Command::HasName(std::string_view name) const {
  if (Name == name) return true;
  for (const std::string& alias : Aliases) {
    if (alias == name) return true;
  }
  return false;
}

const Context::Slot* Context::Find(std::string_view name) const {
  auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : &slots_[found->second];
}

const std::string& Context::String(std::string_view name) const {
  static const std::string empty;
  const Slot* slot = Find(name);
  return slot && slot->flag->Kind == FlagKind::kText ? slot->text : empty;
}

bool Context::Fill(std::string_view name, std::string text) {
  auto found = by_name_.find(name);
  if (found == by_name_.end()) return false;
  Slot& slot = slots_[found->second];
  if (slot.flag->Kind != FlagKind::kText) return false;
  slot.text = std::move(text);
  return true;
}

bool Context::Bool(std::string_view name) const {
  const Slot* slot = Find(name);
  return slot && slot->flag->Kind == FlagKind::kSwitch && slot->on;
}

bool Context::IsSet(std::string_view name) const {
  const Slot* slot = Find(name);
  return slot && slot->set;
}

// ---- App

App::App(std::ostream& writer, std::ostream& err_writer)
    : Writer(&writer), ErrWriter(&err_writer) {}

const Command* App::FindCommand(std::string_view name) const {
  for (const Command& command : Commands) {
    if (command.HasName(name)) return &command;
  }
  if (helpCommand().HasName(name)) return &helpCommand();
  return nullptr;
}

Outcome App::Run(const std::vector<std::string>& argv) {
  program_name_ = ProgramName(argv.empty() ? std::string_view() : std::string_view(argv[0]));
  std::vector<std::string> args;
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());

  // Application level: only the help flag, no reordering; the first non-flag picks the command.
  Context context;
  context.app_ = this;
  FlagParser::Define(context, {&helpFlag()});
  Error parse_error = FlagParser::Parse(context, args);
  if (Error two_forms = FlagParser::CheckOneForm(context)) {
    *Writer << two_forms.text() << '\n';
    ShowAppHelp();
    return {std::nullopt, two_forms};
  }
  if (parse_error) {
    *Writer << "Incorrect Usage. " << parse_error.text() << "\n\n";
    ShowAppHelp();
    return {std::nullopt, parse_error};
  }
  if (context.Bool("help")) {
    ShowAppHelp();
    return {};
  }
  if (!context.Args().empty()) {
    if (const Command* command = FindCommand(context.Args().front())) {
      std::vector<std::string> tail(context.Args().begin() + 1, context.Args().end());
      return RunCommand(*command, tail);
    }
  }
  // No command: the help command's behaviour on the same words (help, or "No help topic").
  Error err = helpAction(context);
  return {context.exit_requested(), err};
}

Outcome App::RunCommand(const Command& command, const std::vector<std::string>& args) {
  std::vector<const Flag*> flags;
  for (const Flag& flag : command.Flags) flags.push_back(&flag);
  flags.push_back(&helpFlag());

  Context context;
  context.app_ = this;
  context.command_ = &command;
  FlagParser::Define(context, flags);
  Reordered reordered = reorderArgs(flags, args);
  Error err;
  if (reordered.lacks_value) {
    // A text flag left without its value must not take a positional argument as its value:
    // parsing the flags alone reports the missing value (or an earlier error).
    err = FlagParser::Parse(context, reordered.flags);
    if (!err) err = Error::New("flag needs an argument: -" + *reordered.lacks_value);
  } else {
    std::vector<std::string> all = std::move(reordered.flags);
    all.insert(all.end(), reordered.rest.begin(), reordered.rest.end());
    err = FlagParser::Parse(context, all);
  }
  if (!err) err = FlagParser::CheckOneForm(context);
  if (err) {
    *Writer << "Incorrect Usage: " << err.text() << "\n\n";
    (void)ShowCommandHelp(context, command.Name);
    return {std::nullopt, err};
  }
  if (context.Bool("help")) {
    (void)ShowCommandHelp(context, command.Name);
    return {};
  }
  if (!command.Action) return {};
  err = command.Action(context);
  return {context.exit_requested(), err};
}

std::string FlagNamesText(const Flag& flag) {
  std::string out;
  for (const std::string& name : splitNames(flag.Names)) {
    if (!out.empty()) out += ", ";
    out += name.size() == 1 ? "-" : "--";
    out += name;
    if (flag.Kind == FlagKind::kText) out += " value";
  }
  return out;
}

void App::ShowAppHelp() const {
  std::string text = "NAME:\n   " + Name;
  if (!Usage.empty()) text += " - " + Usage;
  text += "\n\nUSAGE:\n   " + program_name_ +
          " [global options] command [command options] [arguments...]\n\nCOMMANDS:\n";
  auto add_command = [&text](const Command& command) {
    text += "   " + command.Name;
    for (const std::string& alias : command.Aliases) text += ", " + alias;
    text += "\t" + command.Usage + "\n";
  };
  for (const Command& command : Commands) add_command(command);
  add_command(helpCommand());
  text += "\nGLOBAL OPTIONS:\n   " + FlagNamesText(helpFlag()) + "\t" + helpFlag().Usage + "\n";
  *Writer << AlignColumns(text);
}

Error ShowCommandHelp(const Context& context, std::string_view name) {
  const App& app = context.app();
  const Command* command = app.FindCommand(name);
  if (!command) return Error::New("No help topic for '" + std::string(name) + "'");
  std::string help_name = app.program_name() + " " + command->Name;
  std::string text = "NAME:\n   " + help_name;
  if (!command->Usage.empty()) text += " - " + command->Usage;
  text += "\n\nUSAGE:\n   " + help_name;
  if (!command->Flags.empty()) text += " [command options]";
  text += " " + (command->ArgsUsage.empty() ? std::string("[arguments...]") : command->ArgsUsage);
  text += "\n";
  if (!command->Flags.empty()) {
    text += "\nOPTIONS:\n";
    for (const Flag& flag : command->Flags) {
      text += "   " + FlagNamesText(flag) + "\t" + flag.Usage + "\n";
    }
    text += "   \n";
  }
  *app.Writer << AlignColumns(text);
  return {};
}

Error ParseFlags(const std::vector<Flag>& flags, const std::vector<std::string>& args,
                 Context& context) {
  context = Context();
  std::vector<const Flag*> defined;
  defined.reserve(flags.size());
  for (const Flag& flag : flags) defined.push_back(&flag);
  FlagParser::Define(context, defined);
  if (Error err = FlagParser::Parse(context, args)) return err;
  return FlagParser::CheckOneForm(context);
}

std::string ProgramName(std::string_view path) {
  // Separators the platform's paths use: '/' everywhere, '\' too where it is the native one.
  std::string separators = "/";
  if (std::filesystem::path::preferred_separator != '/') separators += '\\';
  while (path.size() > 1 && separators.find(path.back()) != std::string::npos) {
    path.remove_suffix(1);
  }
  if (path.empty()) return ".";
  size_t cut = path.find_last_of(separators);
  if (cut == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(cut + 1));
}

std::string AlignColumns(std::string_view text) {
  // Split into lines (keeping whether each ended in a line break) and cells.
  struct Line {
    std::vector<std::string_view> cells;  // all but the last end in '\t'
    bool newline = false;
  };
  std::vector<Line> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    Line line;
    line.newline = end != std::string_view::npos;
    size_t start = 0;
    for (size_t tab = raw.find('\t'); tab != raw.npos; tab = raw.find('\t', start)) {
      line.cells.push_back(raw.substr(start, tab - start));
      start = tab + 1;
    }
    line.cells.push_back(raw.substr(start));
    text.remove_prefix(line.newline ? end + 1 : text.size());
    lines.push_back(std::move(line));
  }
  // A column's width holds over each run of consecutive lines that have a cell in it.
  std::string out;
  std::vector<std::vector<size_t>> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) widths[i].resize(lines[i].cells.size() - 1);
  for (size_t column = 0;; ++column) {
    bool any = false;
    size_t i = 0;
    while (i < lines.size()) {
      if (lines[i].cells.size() - 1 <= column) {
        ++i;
        continue;
      }
      any = true;
      size_t run_end = i;
      size_t width = 1;
      while (run_end < lines.size() && lines[run_end].cells.size() - 1 > column) {
        width = std::max(width, displayWidth(lines[run_end].cells[column]) + 2);
        ++run_end;
      }
      for (; i < run_end; ++i) widths[i][column] = width;
    }
    if (!any) break;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    for (size_t c = 0; c + 1 < line.cells.size(); ++c) {
      out += line.cells[c];
      out.append(widths[i][c] - displayWidth(line.cells[c]), ' ');
    }
    out += line.cells.back();
    if (line.newline) out += '\n';
  }
  return out;
}

}  // namespace base::cli
