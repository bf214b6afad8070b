// SPDX-License-Identifier: Apache-2.0
// Tests of the command-line application parser: flag syntax, reordering, dispatch and help texts.
#include "base/cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace base::cli {
namespace {

using Args = std::vector<std::string>;

// ---- the flag syntax alone (value flag "branch, B", switch "D")

std::vector<Flag> syntaxFlags() {
  // The one definition "branch, B" gives a value flag two names, and the tests below read its
  // value through either of them. D has a single name and takes no word after it.
  return {{"branch, B", FlagKind::kText, "the branch"}, {"D", FlagKind::kSwitch, "a switch"}};
}

// Covers command lines that parse without error. Flags are read up to the first word that is not
// one: in {"pos", "-branch", "x"} all three words end up as positionals and branch stays "".
TEST(ParseFlags, ReadsValuesSwitchesAndPositionals) {
  struct Case {
    Args args;
    // An expected "" covers both an absent flag and an empty value ("-branch="), which these rows
    // do not tell apart.
    std::string branch;
    bool d;
    Args positionals;
  };
  // A value flag takes the next word whatever it looks like, so "-x" and "--" can be values. A
  // switch takes a value only after "=": "-D false" sets D and leaves "false" as a positional. A
  // "--" where a flag could stand ends the flags and is dropped, while a lone "-" ends them and is
  // kept.
  const Case kCases[] = {
      {{"-branch", "main"}, "main", false, {}},
      {{"--branch", "main"}, "main", false, {}},
      {{"-branch=main"}, "main", false, {}},
      {{"--branch=main"}, "main", false, {}},
      {{"-B", "main"}, "main", false, {}},
      {{"-branch", "-x"}, "-x", false, {}},
      {{"-branch", "--"}, "--", false, {}},
      {{"-branch="}, "", false, {}},
      {{"-D"}, "", true, {}},
      {{"--D=false"}, "", false, {}},
      {{"-D=0"}, "", false, {}},
      {{"-D=T"}, "", true, {}},
      {{"-D", "false"}, "", true, {"false"}},
      {{"pos", "-branch", "x"}, "", false, {"pos", "-branch", "x"}},
      {{"--", "-branch", "x"}, "", false, {"-branch", "x"}},
      {{"-", "-branch", "x"}, "", false, {"-", "-branch", "x"}},
      {{"-branch", "a", "-branch", "b"}, "b", false, {}},
      {{}, "", false, {}},
  };
  for (const Case& c : kCases) {
    // The cases share the same assertion lines, so the trace adds the arguments of the failing one
    // to its message.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<Flag> flags = syntaxFlags();
    Context context;
    // An Error converts to true on failure. ASSERT_ leaves the whole test at the first failure, so
    // the remaining cases are then not tried.
    ASSERT_FALSE(ParseFlags(flags, c.args, context));
    // Both names must give the value, whichever of them was typed.
    EXPECT_EQ(context.String("branch"), c.branch);
    EXPECT_EQ(context.String("B"), c.branch);
    EXPECT_EQ(context.Bool("D"), c.d);
    EXPECT_EQ(context.Args(), c.positionals);
  }
}

// Messages about a known or undefined flag name it with one dash even when two were typed, while a
// syntax error quotes the word as it stands, as in "---branch".
TEST(ParseFlags, ReportsErrorsNamingTheFlag) {
  struct Case {
    Args args;
    std::string error;
  };
  // Words for a switch are matched by exact spelling: "T" is accepted in the table above, "tRuE"
  // is refused here. Using both names of one flag is an error in either order, and the message
  // lists them as "B branch" both times.
  const Case kCases[] = {
      {{"-branch"}, "flag needs an argument: -branch"},
      {{"--branch"}, "flag needs an argument: -branch"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"--bogus", "pos"}, "flag provided but not defined: -bogus"},
      {{"---branch", "x"}, "bad flag syntax: ---branch"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-D=maybe"}, "invalid boolean value \"maybe\" for -D: parse error"},
      {{"-D=tRuE"}, "invalid boolean value \"tRuE\" for -D: parse error"},
      {{"-B", "a", "--branch", "b"}, "Cannot use two forms of the same flag: B branch"},
      {{"--branch", "a", "-B", "b"}, "Cannot use two forms of the same flag: B branch"},
      {{"-h"}, "flag: help requested"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<Flag> flags = syntaxFlags();
    Context context;
    Error err = ParseFlags(flags, c.args, context);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.error);
  }
}

// Reading a flag has no failure of its own: an undefined name, or one of the other kind, gives ""
// or false. IsSet follows the flag and not the spelling, so "-B x" makes "branch" count as set.
TEST(ParseFlags, UnknownNamesReadAsAbsent) {
  std::vector<Flag> flags = syntaxFlags();
  Context context;
  ASSERT_FALSE(ParseFlags(flags, {"-B", "x"}, context));
  EXPECT_EQ(context.String("nosuch"), "");
  EXPECT_FALSE(context.Bool("nosuch"));
  EXPECT_FALSE(context.Bool("branch"));  // a text flag is no switch
  EXPECT_EQ(context.String("D"), "");    // and a switch has no text
  EXPECT_TRUE(context.IsSet("branch"));
  EXPECT_FALSE(context.IsSet("D"));
}

// ---- the application (command "pub" with value flag "branch, B" and switch "force, D")

struct PubRun {
  Outcome outcome;
  std::string out;
  std::string err;
  // Stays false when the action is not called. The three fields below are filled by the action
  // too, so they hold just their defaults in that case.
  bool ran = false;
  std::string branch;
  bool force = false;
  Args positionals;
};

PubRun runPub(const Args& args, Error action_error = {},
              std::optional<ExitStatus> action_exit = std::nullopt) {
  PubRun run;
  std::ostringstream out;
  std::ostringstream err;
  App app(out, err);
  app.Name = "demo";
  app.Usage = "A demonstration";
  Command pub;
  pub.Name = "pub";
  pub.Aliases = {"publish", "p"};
  pub.Usage = "Publish something";
  pub.Flags = {{"branch, B", FlagKind::kText, "The branch"},
               {"force, D", FlagKind::kSwitch, "Force it"}};
  pub.Action = [&](Context& context) {
    run.ran = true;
    run.branch = context.String("branch");
    run.force = context.Bool("force");
    run.positionals = context.Args();
    if (action_exit) context.Exit(*action_exit);
    return action_error;
  };
  app.Commands.push_back(pub);
  Args argv = {"/opt/bin/demo"};
  argv.insert(argv.end(), args.begin(), args.end());
  run.outcome = app.Run(argv);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// The left column is as wide as its longest entry plus two blanks: "--branch value, -B value" has
// 24 characters, so "--force, -D" with 11 is followed by 15 blanks. The last line, three blanks,
// belongs to the expected text.
const char kPubHelp[] =
    "NAME:\n"
    "   demo pub - Publish something\n"
    "\n"
    "USAGE:\n"
    "   demo pub [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --branch value, -B value  The branch\n"
    "   --force, -D               Force it\n"
    "   \n";

// The help command is listed although runPub registers just "pub". Commands and global options are
// aligned apart from each other, at 15 + 2 and 10 + 2 characters.
const char kAppHelp[] =
    "NAME:\n"
    "   demo - A demonstration\n"
    "\n"
    "USAGE:\n"
    "   demo [global options] command [command options] [arguments...]\n"
    "\n"
    "COMMANDS:\n"
    "   pub, publish, p  Publish something\n"
    "   help, h          Shows a list of commands or help for one command\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --help, -h  show help\n";

// Unlike ParseFlags on its own, a command also reads flags that come after positionals: "pub pos
// --branch main" gives branch "main" and leaves {"pos"}.
TEST(App, RunsTheCommandWithItsFlags) {
  struct Case {
    Args args;
    std::string branch;
    bool force;
    Args positionals;
  };
  // An undefined flag after a positional stays among the positionals ("pub pos --bogus"), whereas
  // directly after the command name it is an error, as a later test shows. After "--" nothing
  // counts as a flag: "a -- b -D" leaves force false and keeps "-D" as a word.
  const Case kCases[] = {
      {{"pub", "pos", "--branch", "main"}, "main", false, {"pos"}},
      {{"pub", "-B", "main"}, "main", false, {}},
      {{"publish", "--branch=main"}, "main", false, {}},
      {{"p", "-branch", "main", "-D"}, "main", true, {}},
      {{"pub", "pos", "--bogus"}, "", false, {"pos", "--bogus"}},
      {{"pub", "--force", "false"}, "", true, {"false"}},
      {{"pub", "--branch", "-D"}, "-D", false, {}},
      {{"pub", "-B", "a", "-B", "b"}, "b", false, {}},
      {{"pub", "pos", "--", "--branch", "x"}, "", false, {"pos", "--branch", "x"}},
      // A switch leaves the word after it among the positionals, so later flags still count.
      {{"pub", "a", "-D", "b", "--branch", "x", "c"}, "x", true, {"a", "b", "c"}},
      {{"pub", "pos", "--force", "false"}, "", true, {"pos", "false"}},
      {{"pub", "pos", "--branch=x", "y"}, "x", false, {"pos", "y"}},
      {{"pub", "--branch", "--", "x"}, "--", false, {"x"}},
      {{"pub", "a", "--", "b", "-D"}, "", false, {"a", "b", "-D"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    PubRun run = runPub(c.args);
    EXPECT_TRUE(run.ran);
    EXPECT_FALSE(run.outcome.Err);
    EXPECT_FALSE(run.outcome.Exit);
    EXPECT_EQ(run.branch, c.branch);
    EXPECT_EQ(run.force, c.force);
    EXPECT_EQ(run.positionals, c.positionals);
    // A run that succeeds writes nothing of its own, so the output belongs to the action alone.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

// Asking for help is a success: neither Err nor Exit is set, and the text goes to the normal
// output.
TEST(App, ShowsHelpWithoutRunningAnything) {
  struct Case {
    Args args;
    std::string out;
  };
  // The place of the flag decides whose help appears: "-h pub" shows the application's, "pub -h"
  // the command's. An alias leads to the same text, headed by the main name "pub".
  const Case kCases[] = {
      {{}, kAppHelp},
      {{"help"}, kAppHelp},
      {{"h"}, kAppHelp},
      {{"--help"}, kAppHelp},
      {{"-h"}, kAppHelp},
      {{"-h", "pub"}, kAppHelp},
      {{"help", "pub"}, kPubHelp},
      {{"h", "p"}, kPubHelp},
      {{"pub", "-h"}, kPubHelp},
      {{"publish", "--help"}, kPubHelp},
      {{"pub", "pos", "-h"}, kPubHelp},
      {{"pub", "-B", "x", "--help"}, kPubHelp},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    PubRun run = runPub(c.args);
    EXPECT_FALSE(run.ran);
    EXPECT_FALSE(run.outcome.Err);
    EXPECT_FALSE(run.outcome.Exit);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// The failure is reported through Exit while Err stays empty, and the message goes to the error
// stream. Names are compared with case, so "PUB" is unknown.
TEST(App, UnknownFirstWordOrHelpTopicEndsWithStatusThree) {
  struct Case {
    Args args;
    std::string err;
  };
  const Case kCases[] = {
      {{"nosuch"}, "No help topic for 'nosuch'\n"},
      {{"nosuch", "--branch", "x"}, "No help topic for 'nosuch'\n"},
      {{"help", "nosuch"}, "No help topic for 'nosuch'\n"},
      {{"SendMetadata", "extra"}, "No help topic for 'SendMetadata'\n"},
      {{"PUB"}, "No help topic for 'PUB'\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    PubRun run = runPub(c.args);
    EXPECT_FALSE(run.ran);
    EXPECT_FALSE(run.outcome.Err);
    EXPECT_EQ(run.outcome.Exit, ExitStatus::kNoCommand);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// The command does not run, and the caller gets the error with no exit status. The explanation
// goes to the normal output, not to the error stream.
TEST(App, CommandFlagErrorShowsUsageAndCommandHelpAndReturnsTheError) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case kCases[] = {
      {{"pub", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"pub", "--branch"}, "flag needs an argument: -branch"},
      // A value flag at the end never takes a positional argument as its value.
      {{"pub", "pos", "--branch"}, "flag needs an argument: -branch"},
      {{"pub", "pos", "-D", "-B"}, "flag needs an argument: -B"},
      {{"pub", "-B", "a", "--branch", "b"}, "Cannot use two forms of the same flag: B branch"},
      {{"pub", "-D=maybe"}, "invalid boolean value \"maybe\" for -D: parse error"},
      {{"p", "---branch", "x"}, "bad flag syntax: ---branch"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    PubRun run = runPub(c.args);
    EXPECT_FALSE(run.ran);
    ASSERT_TRUE(run.outcome.Err);
    EXPECT_EQ(run.outcome.Err.text(), c.error);
    EXPECT_FALSE(run.outcome.Exit);
    EXPECT_EQ(run.out, "Incorrect Usage: " + c.error + "\n\n" + kPubHelp);
    EXPECT_EQ(run.err, "");
  }
}

// A flag before the command name belongs to the application, so its help is shown, not that of
// "pub". The heading here is "Incorrect Usage." with a full stop, where a command's flag error has
// a colon.
TEST(App, FlagErrorBeforeTheCommandShowsApplicationHelp) {
  PubRun run = runPub({"--bogus", "pub"});
  EXPECT_FALSE(run.ran);
  ASSERT_TRUE(run.outcome.Err);
  EXPECT_EQ(run.outcome.Err.text(), "flag provided but not defined: -bogus");
  EXPECT_FALSE(run.outcome.Exit);
  // The std::string is needed because + cannot join two character arrays.
  EXPECT_EQ(run.out,
            std::string("Incorrect Usage. flag provided but not defined: -bogus\n\n") + kAppHelp);
  EXPECT_EQ(run.err, "");
}

// An action's error comes back unchanged and is not printed. Its text "Exit" has no special
// effect: Exit gets set by the request in the second run, which in turn leaves Err empty.
TEST(App, ActionErrorAndExitRequestReachTheCaller) {
  PubRun failed = runPub({"pub"}, Error::New("Exit"));
  EXPECT_TRUE(failed.ran);
  ASSERT_TRUE(failed.outcome.Err);
  EXPECT_EQ(failed.outcome.Err.text(), "Exit");
  EXPECT_FALSE(failed.outcome.Exit);
  EXPECT_EQ(failed.out + failed.err, "");

  PubRun exited = runPub({"pub"}, {}, ExitStatus::kFailure);
  EXPECT_TRUE(exited.ran);
  EXPECT_FALSE(exited.outcome.Err);
  EXPECT_EQ(exited.outcome.Exit, ExitStatus::kFailure);
}

TEST(ShowCommandHelp, WritesTheNamedCommandsHelpOrRefusesAnUnknownName) {
  std::ostringstream out;
  std::ostringstream err;
  App app(out, err);
  app.Name = "demo";
  Command pub{"pub", {"p"}, "Publish something", "", {{"x", FlagKind::kSwitch, "X"}}, nullptr};
  Command other{"other", {}, "Other thing", "", {}, nullptr};
  pub.Action = [&out](Context& context) {
    out << "[";
    Error unknown = ShowCommandHelp(context, "nosuch");
    EXPECT_EQ(unknown.text(), "No help topic for 'nosuch'");
    out << "]";
    return ShowCommandHelp(context, "other");
  };
  app.Commands = {pub, other};
  Outcome outcome = app.Run({"C:tools/demo.exe", "p"});
  EXPECT_FALSE(outcome.Err);
  EXPECT_EQ(out.str(),
            "[]NAME:\n   demo.exe other - Other thing\n\n"
            "USAGE:\n   demo.exe other [arguments...]\n");
}

TEST(ShowCommandHelp, HelpCommandHasItsOwnHelp) {
  PubRun run = runPub({"help", "help"});
  EXPECT_EQ(run.out,
            "NAME:\n   demo help - Shows a list of commands or help for one command\n\n"
            "USAGE:\n   demo help [command]\n");
}

// A trailing slash is dropped and an extension is kept. A path of slashes alone gives "/", and an
// empty one gives ".".
TEST(ProgramName, IsTheLastPathElement) {
  struct Case {
    std::string path;
    std::string name;
  };
  const Case kCases[] = {
      {"/usr/local/bin/tfd", "tfd"}, {"tfd", "tfd"}, {"./tfd.exe", "tfd.exe"},
      {"dir/tfd/", "tfd"},           {"/", "/"},     {"", "."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ProgramName(c.path), c.name);
  }
}

// Tabs separate cells, and a cell is padded to the widest of its column plus two blanks: "longer"
// makes the first column 8 wide. The line "plain" has no tab and ends the run, so the lines after
// it start again with a column of 3.
TEST(AlignColumns, AlignsEachRunOfLinesSeparately) {
  EXPECT_EQ(AlignColumns("a\tone\nlonger\ttwo\nplain\nx\ty\tz\n\tq"),
            "a       one\nlonger  two\nplain\nx  y  z\n   q");
  // Width is counted in characters, not bytes: the first cell has five bytes but three characters,
  // so it gets three blanks next to the four characters of "abcd".
  EXPECT_EQ(AlignColumns("\xc3\xa9t\xc3\xa9\tx\nabcd\ty\n"), "\xc3\xa9t\xc3\xa9   x\nabcd  y\n");
  EXPECT_EQ(AlignColumns(""), "");
}

}  // namespace
}  // namespace base::cli
