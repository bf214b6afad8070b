// SPDX-License-Identifier: Apache-2.0
// Tests for the trace printers, their destinations and their text.
#include "kit/trace/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "base/json.h"
#include "kit/i18n/i18n.h"
#include "kit/terminal/output.h"
#include "tests/support/test_support.h"

namespace kit::trace {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// Sends descriptor 2 to a file while alive; text() returns what was written to it.
class CapturedStderr {
 public:
  // Runs the trace printers against string streams, real files and a redirected descriptor 2, and
  // compares the exact text that arrives. CapturedStderr saves descriptor 2 before pointing it at
  // a file, and InTempDir moves the working folder so that relative trace paths stay contained.
  // The NewLogger and NewFileLogger tests cover the choice of destination and the sharing of one
  // open file. The loggerImpl tests cover entry text, prefix, closing and the fatal and panic
  // paths, and the last ones cover replacing the process-wide printer.
  CapturedStderr() : saved_(::dup(2)) {
#ifdef _WIN32
    // The native path is made of wide characters on Windows, hence _wopen. Binary mode keeps "\n"
    // from being written as "\r\n", which would break the exact comparisons.
    int fd =
        ::_wopen(file_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // The close-on-exec flag belongs to fd alone; the copy that dup2 puts on descriptor 2 doesn't
    // inherit it.
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#endif
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  // Ends the capture before reading, so anything written to descriptor 2 after the first call goes
  // to the real error output and is missing from later results.
  std::string text() {
    restore();
    return ReadFile(file_);
  }

 private:
  // Setting saved_ to -1 makes a second call do nothing, so the destructor can follow text()
  // without closing a descriptor number that may be in use again.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  std::filesystem::path file_ = dir_.path() / "stderr";
  int saved_;
};

// Runs the test body inside a fresh working folder, so relative trace files land there.
class InTempDir {
 public:
  InTempDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  // The destructor body runs before the members are destroyed, so the process has left the folder
  // by the time dir_ goes away.
  ~InTempDir() { std::filesystem::current_path(previous_); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path previous_;
};

// A default-constructed directory_iterator is the end iterator, so equality means the folder has
// no entries.
bool folderIsEmpty(const std::filesystem::path& path) {
  return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

TEST(NewLogger, DiscardsForEmptyAndFalseSettings) {
  InTempDir cwd;
  for (const char* setting : {"", "false", "FALSE", "False"}) {
    SCOPED_TRACE(setting);
    CapturedStderr err;
    auto printer = NewLogger(setting);
    EXPECT_NE(dynamic_cast<NullLogger*>(printer.get()), nullptr);
    printer->Println("nothing");
    printer->Printf("%s", "nothing");
    EXPECT_EQ(err.text(), "");
  }
  // A setting mistaken for a file name would have left a file such as "FALSE" here.
  EXPECT_TRUE(folderIsEmpty(cwd.path()));
}

TEST(NewLogger, WritesToTheErrorOutputForTrueInAnyCase) {
  InTempDir cwd;
  for (const char* setting : {"true", "TRUE", "True"}) {
    SCOPED_TRACE(setting);
    CapturedStderr err;
    auto printer = NewLogger(setting);
    auto* impl = dynamic_cast<loggerImpl*>(printer.get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(&impl->Writer(), &terminal::ErrOutput());
    printer->Println("REQUEST:", "GET");
    EXPECT_EQ(err.text(), "REQUEST: GET\n");  // no date or time in front
  }
  EXPECT_TRUE(folderIsEmpty(cwd.path()));
}

TEST(NewLogger, TakesOtherSettingsAsFileNamesAsWritten) {
  InTempDir cwd;
  // "false " keeps its trailing blank and so doesn't equal "false". "Trace.LOG" shows that
  // lower-casing serves the comparison alone and the path keeps its letters.
  for (const char* setting : {"1", "yes", "false ", "Trace.LOG"}) {
    SCOPED_TRACE(setting);
    auto printer = NewLogger(setting);
    printer->Println("entry");
    EXPECT_EQ(ReadFile(cwd.path() / setting), "entry\n");
  }
}

TEST(NewFileLogger, TwoPrintersAppendToTheSameFile) {
  InTempDir cwd;
  std::filesystem::path path = cwd.path() / "trace.log";
  { std::ofstream(path, std::ios::binary) << "earlier run\n"; }
  auto first = NewLogger("trace.log");
  first->Println("one");
  auto second = NewLogger("trace.log");
  second->Println("two");
  // The first printer writes again after the second was opened, and its entry must land at the end
  // rather than over "two". Print adds the missing line break.
  first->Print("three");
  EXPECT_EQ(ReadFile(path), "earlier run\none\ntwo\nthree\n");
}

#ifndef _WIN32
// Lowers the soft limit on open descriptors while alive.
class ScopedDescriptorLimit {
 public:
  // Lowers the soft limit and leaves the hard one alone, since an unprivileged process can raise
  // the soft limit again only up to the hard one.
  explicit ScopedDescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// Relies on the Linux /proc folder. The count includes the descriptor that the iteration itself
// holds open.
int openDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}
#endif

TEST(NewFileLogger, ReplacingThePrinterForEveryRequestHoldsTheFileOpenOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "descriptor limits are POSIX only";
#else
  TempDir dir;
  const std::string path = (dir.path() / "trace.log").string();
  const int before = openDescriptors();
  {
    // Far more printers than descriptors allowed, each replacing the last as every service
    // operation does; all of them stay alive until the process ends.
    ScopedDescriptorLimit limit(static_cast<rlim_t>(before + 16));
    for (int i = 0; i < 1500; ++i) {
      // Each pass opens the path anew, finds the stream already open for the same file and closes
      // the extra descriptor. With one descriptor kept per printer, the limit would be reached
      // after a few passes and later entries would go to the error output.
      SetLogger(NewLogger(path));
      Logger().Println("request", i);
    }
    // Null installs a NullLogger. The last file printer is retired rather than destroyed, so the
    // shared descriptor may still be open, which is why one holder is accepted below.
    SetLogger(nullptr);
  }
  // The printers share one open file, whatever else the process holds.
  const std::optional<int> held = testing_support::TimesHeldOpen(path);
  ASSERT_TRUE(held);
  EXPECT_LE(*held, 1);
  const std::string written = ReadFile(path);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1500);
  // "request 0\n" is 10 characters, so the first 20 hold exactly two entries.
  EXPECT_EQ(written.substr(0, 20), "request 0\nrequest 1\n");
  EXPECT_NE(written.find("request 1499\n"), std::string::npos);
  EXPECT_EQ(written.find("An error occurred"), std::string::npos);
#endif
}

TEST(NewFileLogger, AClosedOrReplacedFileIsOpenedAfresh) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows a deleted file keeps its name while it is open";
#endif
  TempDir dir;
  const std::filesystem::path path = dir.path() / "trace.log";
  auto first = NewFileLogger(path.string());
  ASSERT_FALSE(first->Close());
  // The first printer is still alive and so is its stream object, but that stream is closed, so it
  // must not be picked for sharing.
  auto second = NewFileLogger(path.string());
  second->Println("after the close");
  // The second printer still holds the deleted file open. That file has no links left, so the next
  // open of the path must get its own stream.
  std::filesystem::remove(path);
  auto third = NewFileLogger(path.string());
  third->Println("new file");
  // The second printer's entry went to the deleted file, so only the third's is found under the
  // path.
  EXPECT_EQ(ReadFile(path), "new file\n");
}

TEST(NewFileLogger, CreatesTheFileForTheOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "file modes are POSIX only";
#else
  TempDir dir;
  std::filesystem::path path = dir.path() / "new.log";
  // With no bits masked, the 0600 checked below must come from the open call itself. The mask is
  // process-wide, so it is put back right after the file is created.
  mode_t old_mask = ::umask(0);
  auto printer = NewFileLogger(path.string());
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(printer->Close().text(), "");
#endif
}

TEST(NewFileLogger, ReportsAnUnopenablePathEachTimeAndTracesToTheErrorOutput) {
  TempDir dir;
  // Opening creates a missing file but not a missing folder, so this path fails every time.
  std::string path = (dir.path() / "missing" / "trace.log").string();
  std::string message = "An error occurred when creating log file '" + path + "':\nopen " + path +
                        ": no such file or directory\n\n";
  CapturedStderr err;
  auto first = NewLogger(path);
  first->Println("entry one");
  auto second = NewLogger(path);
  second->Printf("entry %d", 2);
  // The message already ends in a line break, so Output adds none, and the entries follow its
  // blank line directly. It appears twice because each NewLogger call tries the open again.
  EXPECT_EQ(err.text(), message + "entry one\n" + message + "entry 2\n");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(NewFileLogger, ReportsInTheInstalledLanguage) {
  TempDir dir;
  std::string path = (dir.path() / "missing" / "t.log").string();
  i18n::ScopedT german(i18n::Tfunc({"de_DE"}));
  CapturedStderr err;
  auto printer = NewFileLogger(path);
  // Only the sentence around the failure is translated; the system's error text stays in English.
  EXPECT_EQ(err.text(), "Beim Erstellen der Protokolldatei '" + path +
                            "' ist ein Fehler aufgetreten:\nopen " + path +
                            ": no such file or directory\n\n");
}

TEST(NewFileLogger, PrintsAPercentSignInThePathLiterally) {
  TempDir dir;
  // If the finished message were used as a format, the "%d" in this folder name would be taken for
  // a verb.
  std::string path = (dir.path() / "100%d" / "t.log").string();
  CapturedStderr err;
  auto printer = NewFileLogger(path);
  EXPECT_NE(err.text().find("log file '" + path + "'"), std::string::npos);
}

TEST(loggerImpl, ProducesEntryTexts) {
  base::json::Value body(base::json::Object{{"status", 400}, {"message", "bad"}, {"n", 1000000}});
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*write)(Printer&, const base::json::Value&);
    std::string want;
  };
  // Println puts its own blank after the one in "Method: ", hence two. It also always adds a
  // break, so "****\n" ends in two, while Print adds one only when it is missing. Print separates
  // 1 and 2, but not 2 and "x", because one of those is text. JSON numbers print as floating
  // point, so 1000000 becomes 1e+06, and %s marks each number as a mismatch.
  const Case kCases[] = {
      {"Println label", [](Printer& p, const base::json::Value&) { p.Println("Method: ", "GET"); },
       "Method:  GET\n"},
      {"Println leading break", [](Printer& p, const base::json::Value&) { p.Println("\n****"); },
       "\n****\n"},
      {"Println trailing break", [](Printer& p, const base::json::Value&) { p.Println("****\n"); },
       "****\n\n"},
      {"Println object", [](Printer& p, const base::json::Value& b) { p.Println("Body: ", b); },
       "Body:  map[message:bad n:1e+06 status:400]\n"},
      {"Print texts", [](Printer& p, const base::json::Value&) { p.Print("a", "b"); }, "ab\n"},
      {"Print numbers", [](Printer& p, const base::json::Value&) { p.Print(1, 2, "x", 3); },
       "1 2x3\n"},
      {"Print ending in a break", [](Printer& p, const base::json::Value&) { p.Print("done\n"); },
       "done\n"},
      {"Printf quote",
       [](Printer& p, const base::json::Value&) {
         p.Printf("Failed to append %q to RootCAs: %v", "C:\\ca \"x\".pem", "gone");
       },
       "Failed to append \"C:\\\\ca \\\"x\\\".pem\" to RootCAs: gone\n"},
      {"Printf no values", [](Printer& p, const base::json::Value&) { p.Printf("plain"); },
       "plain\n"},
      {"Printf %s object", [](Printer& p, const base::json::Value& b) { p.Printf("%s", b); },
       "map[message:bad n:%!s(float64=1e+06) status:%!s(float64=400)]\n"},
      {"Println empty", [](Printer& p, const base::json::Value&) { p.Println(); }, "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    loggerImpl printer(out);
    c.write(printer, body);
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(loggerImpl, PutsThePrefixInFront) {
  std::ostringstream out;
  loggerImpl printer(out);
  EXPECT_EQ(printer.Prefix(), "");
  EXPECT_EQ(printer.Flags(), 0);
  printer.SetPrefix("[t] ");
  printer.Println("a");
  printer.SetFlags(kLongFile | kMsgPrefix);
  EXPECT_EQ(printer.Output(1, "b").text(), "");
  EXPECT_EQ(out.str(), "[t] a\n???:0: [t] b\n");
}

// A text in pieces is written as Println writes it whole, with and without a header; the
// printer that discards never reads the source.
TEST(Printer, PrintlnPiecesWritesWhatPrintlnWrites) {
  const Printer::PieceSource pieces = [](const std::function<void(std::string_view)>& piece) {
    piece("{\"a\":");
    piece("");
    piece("1}");
  };
  // The empty prefix takes the path that streams pieces straight to the destination. "[t] " forces
  // the one that gathers the text first and then calls Println.
  for (const std::string prefix : {"", "[t] "}) {
    SCOPED_TRACE(prefix);
    std::ostringstream streamed;
    std::ostringstream whole;
    loggerImpl streaming(streamed);
    loggerImpl gathering(whole);
    streaming.SetPrefix(prefix);
    gathering.SetPrefix(prefix);
    streaming.PrintlnPieces("Body: ", pieces);
    gathering.Println("Body: ", "{\"a\":1}");
    EXPECT_EQ(streamed.str(), whole.str());
  }
  bool read = false;
  NullLogger discard;
  discard.PrintlnPieces("Body: ",
                        [&read](const std::function<void(std::string_view)>&) { read = true; });
  EXPECT_FALSE(read);
}

TEST(loggerImpl, SetOutputRedirectsEntries) {
  std::ostringstream first;
  std::ostringstream second;
  loggerImpl printer(first);
  printer.SetOutput(second);
  printer.Print("x");
  EXPECT_EQ(&printer.Writer(), &second);
  EXPECT_EQ(first.str(), "");
  EXPECT_EQ(second.str(), "x\n");
}

TEST(loggerImpl, CloseIsNoneWithoutAFileAndClosesAFileOnce) {
  std::ostringstream out;
  loggerImpl stream_printer(out);
  EXPECT_FALSE(stream_printer.Close());
  TempDir dir;
  auto file_printer = NewFileLogger((dir.path() / "c.log").string());
  EXPECT_FALSE(file_printer->Close());
  // The second Close reports an error because the stream is already closed.
  EXPECT_TRUE(file_printer->Close());
  file_printer->Println("after close");  // dropped, not a crash
  EXPECT_EQ(ReadFile(dir.path() / "c.log"), "");
}

TEST(loggerImpl, PanicWritesTheEntryThenThrows) {
  std::ostringstream out;
  loggerImpl printer(out);
  try {
    printer.Panicf("broken %d", 7);
    FAIL() << "no panic";
  } catch (const PanicError& e) {
    // The exception carries the bare text; the line break in the stream is added by Output when it
    // writes the entry.
    EXPECT_STREQ(e.what(), "broken 7");
  }
  EXPECT_EQ(out.str(), "broken 7\n");
}

TEST(loggerImplDeathTest, FatalWritesTheEntryThenExitsWithStatusOne) {
  testing_support::UseThreadsafeDeathTestsUnlessChosen();
  // The statement runs in a child process, so the exit doesn't end the test run, and the pattern
  // is matched against the child's error output.
  EXPECT_EXIT(
      {
        loggerImpl printer(terminal::ErrOutput());
        printer.Fatalln("fatal", "end");
      },
      testing::ExitedWithCode(1), "^fatal end\n$");
}

TEST(Logger, IsReplacedAndRestoredByScopedLogger) {
  // Both streams are declared before the scoped printers, which keep only a pointer to them, so
  // they outlive the time those printers are current.
  std::ostringstream outer_out;
  std::ostringstream out;
  ScopedLogger outer(std::make_unique<loggerImpl>(outer_out));
  Printer* const before = &Logger();
  {
    ScopedLogger scoped(std::make_unique<loggerImpl>(out));
    EXPECT_NE(&Logger(), before);
    Logger().Println("captured");
    // Replaces the scoped printer inside its own scope. The destructor puts back the printer it
    // saved, whichever one is current by then.
    SetLogger(NewLogger(""));
    Logger().Println("discarded");
  }
  // The printer in place before the scope is back, and it still works.
  EXPECT_EQ(&Logger(), before);
  Logger().Println("restored");
  EXPECT_EQ(out.str(), "captured\n");
  EXPECT_EQ(outer_out.str(), "restored\n");
}

TEST(Logger, KeepsAReplacedPrinterUsable) {
  std::ostringstream out;
  ScopedLogger scoped(std::make_unique<loggerImpl>(out));
  // A reference doesn't keep the printer alive by itself; it stays valid because SetLogger moves
  // the replaced printer to the retired list.
  Printer& held = Logger();
  SetLogger(NewLogger("false"));
  held.Println("still fine");
  EXPECT_EQ(out.str(), "still fine\n");
}

}  // namespace
}  // namespace kit::trace
