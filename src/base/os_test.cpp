// SPDX-License-Identifier: Apache-2.0
// Tests of the operating-system helpers.
#include "base/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/test_support.h"

#ifdef _WIN32
#include <io.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace base {
namespace {

// Checks the contract of the system helpers on real files, descriptors and environment variables.
// The expected results look like POSIX on both platforms: failures surface as errno values, either
// returned or left in errno, and messages share one wording. Tests that touch the disk work inside
// their own TempDir, and tests that depend on a variable hold a ScopedEnv while they call the
// helper. Behaviour that differs by platform sits behind _WIN32, so a change to one implementation
// needs a run on its own system.
TEST(OsGetEnv, TellsEmptyFromAbsent) {
  {
    testing_support::ScopedEnv unset("TFD_OS_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(GetEnv("TFD_OS_TEST_VARIABLE"), std::nullopt);
  }
  {
    testing_support::ScopedEnv empty("TFD_OS_TEST_VARIABLE", "");
    // The expected value is an engaged optional holding an empty string, so a helper that folds
    // empty into absent fails here.
    EXPECT_EQ(GetEnv("TFD_OS_TEST_VARIABLE"), std::optional<std::string>(""));
  }
  {
    testing_support::ScopedEnv set("TFD_OS_TEST_VARIABLE", "a b=c");
    EXPECT_EQ(GetEnv("TFD_OS_TEST_VARIABLE"), std::optional<std::string>("a b=c"));
  }
  {
    // Values beyond ASCII come back as the same UTF-8 bytes.
    testing_support::ScopedEnv set("TFD_OS_TEST_VARIABLE",
                                   "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x8D");
    EXPECT_EQ(GetEnv("TFD_OS_TEST_VARIABLE"),
              std::optional<std::string>("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\x8D"));
  }
}

// Both ends of a pipe are open and valid yet not terminals, while -1 stands for a descriptor that
// was never opened. The helper must answer false for it rather than fail.
TEST(OsIsTerminal, IsFalseForPipesAndClosedDescriptors) {
  int fds[2];
#ifdef _WIN32
  ASSERT_EQ(_pipe(fds, 256, _O_BINARY), 0);
#else
  ASSERT_EQ(pipe(fds), 0);
#endif
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_FALSE(IsTerminal(fds[1]));
  CloseDescriptor(fds[0]);
  CloseDescriptor(fds[1]);
  EXPECT_FALSE(IsTerminal(-1));
}

TEST(OsUserHome, ComesFromTheUserDatabaseNotTheEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no user database; the profile variables give the home folder";
#else
  // A decoy: if the helper consulted HOME, it would return this folder and the comparison with the
  // database entry would fail.
  testing_support::ScopedEnv home("HOME", "/nowhere/at/all");
  // The database's own answer, asked directly; the tests run as a user it knows.
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->pw_dir, nullptr);
  // An empty entry would let a helper that finds nothing, and so returns an empty string, pass the
  // comparison below.
  ASSERT_STRNE(entry->pw_dir, "");
  EXPECT_EQ(UserHomeFromPasswordDatabase(), entry->pw_dir);
  EXPECT_EQ(PathSeparator(), '/');
#endif
}

TEST(OsUserHome, WindowsHasNoUserDatabaseAndItsOwnSeparator) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows only";
#else
  testing_support::ScopedEnv home("HOME", "C:\\nowhere");
  EXPECT_EQ(UserHomeFromPasswordDatabase(), "");
  EXPECT_EQ(PathSeparator(), '\\');
#endif
}

TEST(OsErrorText, WordsCommonReasonsLikeTheCLibraryOfLinux) {
  // Literal texts rather than strerror, because these must hold on Windows too, where the C
  // library words some reasons differently.
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(ENAMETOOLONG), "File name too long");
  // Inside a path message the reason starts in lower case: EACCES reads "permission denied" after
  // the operation and the path.
  EXPECT_EQ(PathErrorText("open", "a b", EACCES), "open a b: permission denied");
#ifndef _WIN32
  // Our wording is the C library's here, for every reason it names.
  for (int e : {EPERM, ENOENT, EINTR,  EIO,    ENXIO,   EBADF,  EAGAIN,       ENOMEM,    EACCES,
                EBUSY, EEXIST, EXDEV,  ENODEV, ENOTDIR, EISDIR, EINVAL,       ENFILE,    EMFILE,
                EFBIG, ENOSPC, ESPIPE, EROFS,  EMLINK,  EPIPE,  ENAMETOOLONG, ENOTEMPTY, ELOOP}) {
    EXPECT_EQ(SystemErrorText(e), std::strerror(e)) << e;
  }
#endif
}

// No file name can add a line of its own to what is shown; nothing else is changed here.
TEST(ShownPath, WritesLineBreaksAsEscapesAndLeavesTheRest) {
  struct Case {
    std::string_view path;
    std::string_view want;
  };
  // Real line breaks turn into a backslash and a letter, while a backslash already followed by n
  // or r in a Windows path stays as it is. The result is therefore for display and cannot be
  // turned back into the path. The last case gives its length, 9, because a plain literal would
  // end at the NUL.
  const Case cases[] = {
      {"r/a.json", "r/a.json"},
      {"x\n##vso[task.setvariable variable=a]b", "x\\n##vso[task.setvariable variable=a]b"},
      {"a\r\nb\r", "a\\r\\nb\\r"},
      {"C:\\work\\new\\r.json", "C:\\work\\new\\r.json"},  // backslashes stay
      {"e\x1b[2J\x07.json", "e\x1b[2J\x07.json"},          // the terminal UI escapes these
      {std::string_view("nul\0.json", 9), std::string_view("nul\0.json", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(ShownPath(c.path), c.want);
  }
  // The message builder must apply the same escaping as ShownPath, so that an error about such a
  // path still fills one line.
  EXPECT_EQ(PathErrorText("open", "x\n::set-output a", ENOENT),
            "open x\\n::set-output a: no such file or directory");
}

TEST(OsPaths, CarryUTF8BothWays) {
  const std::string name = "r\xC3\xA9sultat-\xE6\x97\xA5\xE6\x9C\xAC.txt";
  testing_support::TempDir dir;
  const std::string full = PathToUTF8(dir.path()) + PathSeparator() + name;
  // Round trip through the native path type: on Windows this goes to UTF-16 and back, so a
  // conversion through a legacy code page would lose characters here.
  EXPECT_EQ(PathToUTF8(PathFromUTF8(full)), full);
  EXPECT_EQ(PathToUTF8(PathFromUTF8(full).filename()), name);
  // The name reaches the system as the characters it spells, through every helper.
  const int fd = CreateExclusive(full);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(WriteDescriptor(fd, "abc", 3), 3);
  EXPECT_EQ(SyncDescriptor(fd), 0);
  EXPECT_EQ(CloseDescriptor(fd), 0);
  EXPECT_EQ(KindOf(full), PathKind::kRegular);
  Result<std::string> read = ReadRegularFile(full, kMiB);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, "abc");
  bool listed = false;
  // The folder is listed by the standard library, not by our helpers. If creating and opening both
  // mangled the name in the same way, they would still agree with each other, and only the listing
  // would show it.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    listed = listed || PathToUTF8(entry.path().filename()) == name;
  }
  EXPECT_TRUE(listed);
  // The file still exists, so exclusive creation must refuse it instead of opening or truncating
  // it.
  EXPECT_EQ(CreateExclusive(full), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(RemoveFile(full), 0);
  int error_number = 0;
  // A missing file is reported twice: as the kind, and as the errno in the optional second
  // argument.
  EXPECT_EQ(KindOf(full, &error_number), PathKind::kMissing);
  EXPECT_EQ(error_number, ENOENT);
}

TEST(OsPaths, ListedNamesThatLeadElsewhereAreLeftOut) {
  namespace fs = std::filesystem;
  const std::string cafe = "caf\xC3\xA9";
  EXPECT_EQ(ListedNameToUTF8(PathFromUTF8(cafe)), cafe);
  EXPECT_EQ(ListedNameToUTF8(fs::path("a.xml")), "a.xml");
  // An empty name and the two dot entries would lead back to the folder itself or to its parent
  // when joined to a folder's path.
  for (const char* name : {"", ".", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ListedNameToUTF8(fs::path(name)), std::nullopt);
  }
#ifdef _WIN32
  // What an emulation of Windows may hand over for a name it could not translate.
  for (const wchar_t* name : {L"a\xD800"
                              L"b",
                              L"\xDC00", L"a:b", L"a\\b", L"a/b", L"a\x01", L"a?"}) {
    // Two of these names hold half of a surrogate pair, which has no UTF-8 form. The others hold
    // separators, a control character or characters that Windows forbids in names.
    EXPECT_EQ(ListedNameToUTF8(fs::path(name)), std::nullopt);
  }
#else
  // A stray 0x80 is not valid UTF-8 and a colon is special on Windows only, so both must survive
  // unchanged here.
  EXPECT_EQ(ListedNameToUTF8(fs::path("a\x80:b")), "a\x80:b");  // bytes, as the system has them
#endif
}

TEST(OsPaths, AFolderLinkIsNoFolderOfItsOwn) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  dir.Write("real/f.txt", "x");
  EXPECT_TRUE(IsFolderNotLink(PathToUTF8(dir.path() / "real")));
  EXPECT_FALSE(IsFolderNotLink(PathToUTF8(dir.path() / "real" / "f.txt")));
  EXPECT_FALSE(IsFolderNotLink(PathToUTF8(dir.path() / "missing")));
  std::error_code ec;
  // The target is relative, so it resolves against the folder that holds the link, not against the
  // working directory.
  fs::create_directory_symlink("real", dir.path() / "link", ec);
  // Windows grants links to some users only (and an emulation of it may not make them at all).
  if (ec || !fs::exists(dir.path() / "link")) GTEST_SKIP() << "no folder links here";
  // Following the link would find a folder and give true; the helper has to judge the entry
  // itself.
  EXPECT_FALSE(IsFolderNotLink(PathToUTF8(dir.path() / "link")));
}

TEST(OsFiles, ReplaceWithSwapsInTheNewContentAndAppendingAppends) {
  testing_support::TempDir dir;
  const std::string target = PathToUTF8(dir.path() / "config.json");
  dir.Write("config.json", "old");
  std::string temporary;
  // The temporary file is made in the target's own folder, which keeps the later replacement
  // within one file system, where it can be a plain rename.
  const int fd = CreateTemporaryIn(PathToUTF8(dir.path()), ".config.json.tmp-", &temporary);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PathToUTF8(PathFromUTF8(temporary).parent_path()), PathToUTF8(dir.path()));
  ASSERT_EQ(WriteDescriptor(fd, "new", 3), 3);
  ASSERT_EQ(CloseDescriptor(fd), 0);
  EXPECT_EQ(ReplaceWith(temporary, target), 0);
  EXPECT_EQ(testing_support::ReadFile(dir.path() / "config.json"), "new");
  // The replacement must move the file, not copy it, so the temporary name has to be gone
  // afterwards.
  EXPECT_EQ(KindOf(temporary), PathKind::kMissing);

  const std::string log = PathToUTF8(dir.path() / "trace.log");
  // The first round creates the log and the second opens it again. The combined content then shows
  // that reopening neither truncates the file nor changes the line ends.
  for (const char* text : {"one\n", "two\n"}) {
    const int append = OpenForAppend(log);
    ASSERT_GE(append, 0);
    const auto size = static_cast<int64_t>(std::strlen(text));
    EXPECT_EQ(WriteDescriptor(append, text, static_cast<size_t>(size)), size);
    FileIdentity identity;
    // Identification has to work on a descriptor opened for appending, so that mode needs enough
    // access to query the file.
    EXPECT_TRUE(IdentifyFile(append, &identity));
    EXPECT_GT(identity.links, 0u);
    CloseDescriptor(append);
  }
  EXPECT_EQ(testing_support::ReadFile(dir.path() / "trace.log"), "one\ntwo\n");
  EXPECT_EQ(MakePrivateDirectory(PathToUTF8(dir.path() / "folder")), 0);
  // This helper returns the error number itself, unlike OpenForAppend below, which returns -1 and
  // leaves the reason in errno.
  EXPECT_EQ(MakePrivateDirectory(PathToUTF8(dir.path() / "folder")), EEXIST);
  EXPECT_EQ(KindOf(PathToUTF8(dir.path() / "folder")), PathKind::kDirectory);
  EXPECT_EQ(OpenForAppend(PathToUTF8(dir.path() / "folder")), -1);
  EXPECT_EQ(errno, EISDIR);
}

TEST(OsLocalTime, GivesTheZoneOffset) {
  {
    testing_support::ScopedEnv tz("TZ", "UTC-2");  // POSIX sign: two hours east
    // The C library keeps the zone it has read, so the new TZ counts only after this call.
    tzset();
    std::tm fields{};
    int offset = 0;
    ASSERT_TRUE(LocalTime(1714566896, &fields, &offset));  // 2024-05-01T12:34:56Z
    // 12:34 UTC is 14:34 two hours east, and 2 * 3600 gives 7200: the offset is in seconds and
    // positive to the east.
    EXPECT_EQ(offset, 7200);
    EXPECT_EQ(fields.tm_hour, 14);
    ASSERT_TRUE(UTCTime(1714566896, &fields));
    EXPECT_EQ(fields.tm_hour, 12);
    EXPECT_EQ(fields.tm_min, 34);
  }
  // Runs after the ScopedEnv above has gone out of scope, so that the library reads the zone again
  // from the environment as it then stands.
  tzset();
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithoutWaiting) {
  testing_support::TempDir dir;
  const std::string d = PathToUTF8(dir.path());
  dir.Write("plain.txt", "text\n");
  dir.Write("big.txt", std::string(2 * 1024, 'x'));
  std::filesystem::create_directory(dir.path() / "folder");
  const char sep = PathSeparator();
  // A cap of 0 means no limit, and a file exactly as large as its cap is accepted: 2048 bytes pass
  // a cap of 2048 but not one of 1024. Folders and missing files differ in the verb, "read"
  // against "open", which tells the step that failed.
  const struct {
    const char* name;
    uint64_t cap;
    std::string want;
  } kCases[] = {
      {"plain.txt", 0, "text\n"},
      {"big.txt", 2 * 1024, std::string(2 * 1024, 'x')},
      {"big.txt", 1024, "error: read " + d + sep + "big.txt: larger than 1024 bytes"},
      {"big.txt", 0, std::string(2 * 1024, 'x')},
      {"folder", 0, "error: read " + d + sep + "folder: is a directory"},
      {"missing", 0, "error: open " + d + sep + "missing: no such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::string> read = ReadRegularFile(d + sep + c.name, c.cap);
    // Content and error are folded into one string, so that a single column of the table can
    // expect either.
    EXPECT_EQ(read ? *read : "error: " + read.error().text(), c.want);
  }
  // Starts at a value that is no errno, so a helper that leaves it untouched is noticed.
  int error_number = -1;
  EXPECT_FALSE(ReadRegularFile(d + sep + "big.txt", 1024, &error_number));
  EXPECT_EQ(error_number, EFBIG);
  EXPECT_FALSE(ReadRegularFile(d + sep + "folder", 0, &error_number));
  EXPECT_EQ(error_number, EISDIR);
}

TEST(ReadRegularFile, RefusesDevicesWithoutWaiting) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows devices; the POSIX kinds have their own test";
#else
  int error_number = 0;
  // Device names ignore case on Windows, so both spellings must be refused as devices, not looked
  // up as files.
  for (const char* device : {"NUL", "nul"}) {
    Result<std::string> read = ReadRegularFile(device, 0, &error_number);
    ASSERT_FALSE(read) << device;
    EXPECT_EQ(read.error().text(), "read " + std::string(device) + ": not a regular file");
    EXPECT_EQ(error_number, EINVAL);
  }
#endif
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
// helper that waits would hang this test instead of failing it.
TEST(ReadRegularFile, RefusesFifosSocketsAndEndlessDevices) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs, socket files and /dev/zero are POSIX only";
#else
  testing_support::TempDir dir;
  const std::string d = dir.path().string();
  dir.Write("plain.txt", "text\n");
  std::filesystem::create_symlink("plain.txt", dir.path() / "link.txt");
  testing_support::MakeFifo(dir.path() / "fifo");
  testing_support::MakeSocketFile(dir.path() / "socket");
  testing_support::MakeEndlessLink(dir.path() / "zero");
  const struct {
    const char* name;
    uint64_t cap;
    std::string want;
  } kCases[] = {
      {"link.txt", 5, "text\n"},
      {"fifo", 0, "error: read " + d + "/fifo: not a regular file"},
      {"socket", 0, "error: read " + d + "/socket: not a regular file"},
      {"zero", kMiB, "error: read " + d + "/zero: not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::string> read = ReadRegularFile(d + "/" + c.name, c.cap);
    EXPECT_EQ(read ? *read : "error: " + read.error().text(), c.want);
  }
  int error_number = -1;
  EXPECT_FALSE(ReadRegularFile(d + "/fifo", 0, &error_number));
  EXPECT_EQ(error_number, EINVAL);
#endif
}

TEST(OpenRegularFile, GivesABlockingDescriptor) {
#ifdef _WIN32
  GTEST_SKIP() << "descriptor flags are POSIX only";
#else
  testing_support::TempDir dir;
  dir.Write("a.txt", "a");
  Result<int> fd = OpenRegularFile((dir.path() / "a.txt").string(), kMiB);
  ASSERT_TRUE(fd);
  // The flag may be used to open without waiting on a FIFO, but the caller must get a descriptor
  // whose reads block as usual. Close-on-exec has to be set, so that programs started later do not
  // inherit it.
  EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(*fd);
#endif
}

}  // namespace
}  // namespace base
