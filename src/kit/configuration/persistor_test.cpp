// SPDX-License-Identifier: Apache-2.0
// Tests of the file persistor: recovery on load, damaged-file copies, atomic owner-only saves.
#include "kit/configuration/persistor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kit/configuration/config_values.h"
#include "tests/support/test_support.h"

namespace kit::configuration {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

// Modes are POSIX only: on Windows what we create gets a private access list instead, which the
// file system under test may not even keep.
#ifdef _WIN32
#define EXPECT_MODE(path, mode) (void)(path)
#else
// Drives DiskPersistor over real files in a fresh temp folder, with KeyMap as the record being
// stored. The tests check the bytes on disk, the permission bits and the complete list of names in
// the folder, which is how a forgotten temporary file or damaged-file copy shows up. The Load
// tests take one read outcome after another: missing, damaged, empty, good, refused, and damaged
// with a write-back that fails. A base::Error is true when something failed, so ASSERT_FALSE
// around Save or Load demands success. The last tests check the naming and indenting helpers
// without touching the disk.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}
// A macro rather than a function, so that a failed check is reported at the line of the test that
// used it.
#define EXPECT_MODE(path, mode) EXPECT_EQ(modeOf(path), mode)
#endif

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order. Sorted, "config.json" comes before
  // "config.json.damaged-...", because a prefix sorts first, and tests can rely on the index.
  std::sort(names.begin(), names.end());
  return names;
}

KeyMap keyMap(base::json::Object values) {
  KeyMap map;
  map.values = std::move(values);
  return map;
}

TEST(DiskPersistor, SaveCreatesOwnerOnlyFolderAndFileAndLeavesNoTemporary) {
  TempDir dir;
  fs::path file = dir.path() / "a" / "b" / "config.json";
  DiskPersistor persistor(file.string());
  EXPECT_FALSE(persistor.Exists());
  ASSERT_FALSE(persistor.Save(keyMap({{"k", "<v>"}})));
  EXPECT_TRUE(persistor.Exists());
  EXPECT_EQ(ReadFile(file), "{\n  \"k\": \"\\u003cv\\u003e\"\n}");
  EXPECT_MODE(file, 0600u);
  EXPECT_MODE(dir.path() / "a", 0700u);
  EXPECT_MODE(dir.path() / "a" / "b", 0700u);
  // The temporary file is made in this same folder under a name starting ".config.json.tmp-", so a
  // leftover would appear here.
  EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"config.json"});
}

TEST(DiskPersistor, SaveReplacesAnExistingFileWithMode0600) {
#ifdef _WIN32
  GTEST_SKIP() << "file modes are POSIX only";
#endif
  TempDir dir;
  fs::path file = dir.Write("config.json", "old content that is longer than the new one");
  // The file starts as 0644. It is replaced by a renamed temporary file, which brings its own 0600
  // along instead of taking over the old mode.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  ASSERT_FALSE(DiskPersistor(file.string()).Save(keyMap({})));
  EXPECT_EQ(ReadFile(file), "{}");
  EXPECT_MODE(file, 0600u);
}

TEST(DiskPersistor, ReadersNeverSeeATornOrEmptyFile) {
  TempDir dir;
  fs::path file = dir.path() / "config.json";
  // The two contents differ in length and letter, so a cut-off file, a mixture of both or an empty
  // one equals neither expected text.
  KeyMap first = keyMap({{"v", std::string(200000, 'a')}});
  KeyMap second = keyMap({{"v", std::string(300000, 'b')}});
  std::string first_text = *first.Marshal();
  std::string second_text = *second.Marshal();
  DiskPersistor persistor(file.string());
  // The file has to exist before the reader starts: a failed open yields an empty text, which
  // would count as a bad read.
  ASSERT_FALSE(persistor.Save(first));

  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(file, std::ios::binary);
#ifdef _WIN32
      // A reader may find the file busy for the moment of the replacement; what matters is
      // that whatever it opens is whole.
      if (!in) continue;
#endif
      std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
#ifdef _WIN32
      // Reading without a pause would keep the file open nearly all the time, and Windows does
      // not replace a file while a reader holds it; real readers come and go.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
      if (seen != first_text && seen != second_text) ++bad_reads;
    }
  });
  for (int i = 0; i < 40; ++i) {
    // Starts with `second` because `first` is already on disk; from then on each save really
    // changes the content.
    ASSERT_FALSE(persistor.Save(i % 2 == 0 ? second : first));
  }
  // The reader loops until it sees this flag, so it must be set before the join, which would
  // otherwise wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
}

TEST(DiskPersistor, SaveThroughALinkReplacesTheLinkedFileAndKeepsTheLink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
  TempDir dir;
  fs::path target = dir.Write("dotfiles/config.json", "{}");
  fs::path link = dir.path() / "home" / "config.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
  ASSERT_FALSE(DiskPersistor(link.string()).Save(keyMap({{"k", 1}})));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "{\n  \"k\": 1\n}");
  // With a link, the temporary file is created beside the target and not beside the link, so the
  // target's folder is the one to check for leftovers.
  EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"config.json"});
}

TEST(DiskPersistor, SaveOverAFolderFailsAndKeepsTheFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "config.json" / "inside");
  // The folder check in replaceFile() comes before the temporary file is made, so the refusal
  // happens with nothing written.
  base::Error err = DiskPersistor((dir.path() / "config.json").string()).Save(keyMap({}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + (dir.path() / "config.json").string() + ": is a directory");
  EXPECT_TRUE(fs::is_directory(dir.path() / "config.json" / "inside"));
}

TEST(DiskPersistor, LoadOfAMissingFileWritesTheRecordAsItStands) {
  TempDir dir;
  fs::path file = dir.path() / "new" / "config.json";
  KeyMap data = keyMap({{"kept", true}});
  // The failed read leaves the record untouched, and Load then saves it, so values set beforehand
  // act as the new file's defaults.
  ASSERT_FALSE(DiskPersistor(file.string()).Load(data));
  EXPECT_EQ(ReadFile(file), "{\n  \"kept\": true\n}");
  EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"config.json"});
}

TEST(DiskPersistor, LoadOfADamagedFileKeepsTheOriginalBytesAside) {
  // A truncated object, text that is no JSON, and valid JSON of the wrong type: an array where the
  // record needs an object. All three take the damaged path.
  const std::string kDamaged[] = {"{\"a\": 1,", "not json at all", "[1, 2]"};
  for (const std::string& original : kDamaged) {
    SCOPED_TRACE(original);
    TempDir dir;
    fs::path file = dir.Write("config.json", original);
    KeyMap data;
    ASSERT_FALSE(DiskPersistor(file.string()).Load(data));
    EXPECT_EQ(ReadFile(file), "{}");
    std::vector<std::string> names = namesIn(dir.path());
    // Stops the test here when the copy is missing, since names[1] is read below.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "config.json");
    EXPECT_TRUE(names[1].starts_with("config.json.damaged-")) << names[1];
    EXPECT_EQ(ReadFile(dir.path() / names[1]), original);
    EXPECT_MODE(dir.path() / names[1], 0600u);
  }
}

TEST(DiskPersistor, SecondDamagedCopyInTheSameSecondGetsItsOwnName) {
  TempDir dir;
  fs::path file = dir.path() / "config.json";
  // The stamp counts whole seconds, so the second copy normally meets a taken name and gets "-2"
  // appended. Should the clock tick in between, the stamps differ and the test still holds.
  for (const char* original : {"first damage", "second damage"}) {
    dir.Write("config.json", original);
    KeyMap data;
    ASSERT_FALSE(DiskPersistor(file.string()).Load(data));
  }
  std::vector<std::string> names = namesIn(dir.path());
  ASSERT_EQ(names.size(), 3u);
  std::string contents = ReadFile(dir.path() / names[1]) + "|" + ReadFile(dir.path() / names[2]);
  EXPECT_TRUE(contents == "first damage|second damage" || contents == "second damage|first damage")
      << contents;
}

TEST(DiskPersistor, LoadOfAnEmptyFileRewritesItWithoutACopy) {
  TempDir dir;
  fs::path file = dir.Write("config.json", "");
  KeyMap data;
  // Empty text fails to decode and counts as damaged, but Load sees there are no bytes to keep and
  // saves without a copy.
  ASSERT_FALSE(DiskPersistor(file.string()).Load(data));
  EXPECT_EQ(ReadFile(file), "{}");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(DiskPersistor, LoadOfAGoodFileWritesNothing) {
  TempDir dir;
  // The uneven spacing is deliberate: a rewrite would come out indented, so identical bytes
  // afterwards show that nothing was written.
  fs::path file = dir.Write("config.json", "{\"b\":1,   \"a\":[]}");
  KeyMap data;
  ASSERT_FALSE(DiskPersistor(file.string()).Load(data));
  EXPECT_EQ(ReadFile(file), "{\"b\":1,   \"a\":[]}");
  EXPECT_EQ(data.values.size(), 2u);
}

TEST(DiskPersistor, LoadReportsARefusedReadAndLeavesTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "file modes are POSIX only";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser is never refused";
#endif
  TempDir dir;
  fs::path file = dir.Write("config.json", "{\"a\":1}");
  fs::permissions(file, fs::perms::none);
  KeyMap data;
  base::Error err = DiskPersistor(file.string()).Load(data);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + file.string() + ": permission denied");
  // The test needs its read permission back before it can look at the content.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(file), "{\"a\":1}");
}

TEST(DiskPersistor, LoadRefusesWhatIsNoConfigurationFileAndLeavesItThere) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs, socket files and /dev/zero are POSIX only";
#endif
  TempDir dir;
  const std::string d = dir.path().string();
  testing_support::MakeFifo(dir.path() / "fifo");
  testing_support::MakeSocketFile(dir.path() / "socket");
  testing_support::MakeEndlessLink(dir.path() / "zero");
  // The wrapping adds 6 bytes in front and 2 behind, which puts the file 8 bytes over the 16 MiB
  // limit. It is valid JSON, so only its size can cause the refusal.
  dir.Write("huge.json", "{\"a\":\"" + std::string(16 * 1024 * 1024, 'x') + "\"}");
  const struct {
    const char* name;
    std::string want;
  } kCases[] = {
      {"fifo", "read " + d + "/fifo: not a regular file"},
      {"socket", "read " + d + "/socket: not a regular file"},
      {"zero", "read " + d + "/zero: not a regular file"},
      {"huge.json", "read " + d + "/huge.json: larger than 16 MiB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A non-empty record, so that a mistaken write-back would put visible content in place of the
    // entry.
    KeyMap data = keyMap({{"k", 1}});
    EXPECT_EQ(DiskPersistor(d + "/" + c.name).Load(data).text(), c.want);
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fifo", "huge.json", "socket", "zero"}));
  EXPECT_EQ(fs::read_symlink(dir.path() / "zero"), "/dev/zero");
  EXPECT_EQ(fs::file_size(dir.path() / "huge.json"), 16u * 1024 * 1024 + 8);
}

// A damaged file whose replacement cannot be written: every run fails on the temporary file and
// none leaves a copy of the file behind.
TEST(DiskPersistor, AWriteBackThatCannotCompleteLeavesNoCopies) {
#ifdef _WIN32
  GTEST_SKIP() << "/proc and symbolic links are POSIX only";
#endif
  TempDir dir;
  // The file lives behind a link in a folder where no file can be made, not even by the
  // superuser; it holds text, not JSON.
  fs::create_symlink("/proc/version", dir.path() / "config.json");
  const std::string link = (dir.path() / "config.json").string();
  for (int run = 0; run < 2; ++run) {
    KeyMap data;
    // /proc/version can be read but not decoded, so Load goes on to the write-back. The link
    // resolves into /proc, where creating the temporary file fails, and that step comes before the
    // copy is made.
    base::Error err = DiskPersistor(link).Load(data);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.text().starts_with("create temporary file in /proc: ")) << err.text();
  }
  // A copy would be placed next to the link, not in /proc, so this is the folder to list.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(DiskPersistor, AWriteBackIntoAnUnwritableFolderLeavesNoCopies) {
#ifdef _WIN32
  GTEST_SKIP() << "folder modes are POSIX only";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes every folder";
#endif
  TempDir dir;
  fs::path file = dir.Write("conf/config.json", "{damaged");
  // Read and execute let the file be found and read, while the missing write permission stops any
  // new file from being created.
  fs::permissions(dir.path() / "conf", fs::perms::owner_read | fs::perms::owner_exec);
  for (int run = 0; run < 2; ++run) {
    KeyMap data;
    EXPECT_EQ(DiskPersistor(file.string()).Load(data).text(),
              "create temporary file in " + (dir.path() / "conf").string() + ": permission denied");
  }
  // Deleting the file inside needs write permission on its folder, so it is given back before the
  // test ends.
  fs::permissions(dir.path() / "conf", fs::perms::owner_all);
  EXPECT_EQ(namesIn(dir.path() / "conf"), std::vector<std::string>{"config.json"});
  EXPECT_EQ(ReadFile(file), "{damaged");
}

TEST(DamagedCopyPath, NamesTheMomentInUTC) {
  // 1714566896 is 45296 seconds past midnight UTC on 1 May 2024, and 12 h 34 min 56 s is 43200 +
  // 2040 + 56 = 45296.
  EXPECT_EQ(DamagedCopyPath("/h/.cirrane/config.json", 1714566896),
            "/h/.cirrane/config.json.damaged-20240501T123456Z");
}

TEST(IndentJSON, IndentsAndKeepsMemberOrder) {
  // The string in "z" holds a comma, a colon, brackets and an escaped quote, all of which must
  // pass through unchanged. Were the backslash not tracked, the quote after it would end the
  // string early and the rest would be treated as structure.
  EXPECT_EQ(IndentJSON(R"({"b":1,"a":{"y":[],"x":null,"z":[1.5,"s,:{[\"x"]},"e":{}})"),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": {\n"
            "    \"y\": [],\n"
            "    \"x\": null,\n"
            "    \"z\": [\n"
            "      1.5,\n"
            "      \"s,:{[\\\"x\"\n"
            "    ]\n"
            "  },\n"
            "  \"e\": {}\n"
            "}");
  EXPECT_EQ(IndentJSON("{}"), "{}");
  // A lone scalar meets no bracket or comma, so no line break or indent is added.
  EXPECT_EQ(IndentJSON("null"), "null");
}

}  // namespace
}  // namespace kit::configuration
