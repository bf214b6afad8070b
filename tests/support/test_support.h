// SPDX-License-Identifier: Apache-2.0
// Test helpers shared by every test executable: temporary folders, scoped environment variables.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

/// A fresh folder under the system temp folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// Writes `content` to `relative` (creating folders) and returns the full path.
  std::filesystem::path Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

/// Sets (or with nullopt unsets) an environment variable; restores the old state at destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// Sets (or with nullopt removes) an environment variable of this process; empty values stay set.
void SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

/// `path` with each "/" turned into the platform's separator, for the paths we print.
std::string NativeSeparators(std::string path);

/// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

/// Makes the following death tests start their child by running the test program again (safe
/// with other threads about), unless the run chose a style itself through GTEST_DEATH_TEST_STYLE:
/// the arm64 run under qemu forks only, since the build machine's kernel cannot start an arm64
/// program by itself.
void UseThreadsafeDeathTestsUnlessChosen();

/// Changes the byte at `at` in place, keeping the file's size: a "1" becomes "2", anything else
/// "1" (for tests of a file changed under a reader).
void ChangeByte(const std::filesystem::path& path, size_t at);

/// Entries that are not regular files, made at `path` for tests of readers that must refuse them.
/// POSIX only: on Windows they throw, and the tests that need them are skipped there.
/// A FIFO nobody writes to (opening it for reading the usual way waits for ever).
void MakeFifo(const std::filesystem::path& path);
/// A Unix socket's file, left behind with nobody listening.
void MakeSocketFile(const std::filesystem::path& path);
/// A symbolic link to /dev/zero, which reads without end.
void MakeEndlessLink(const std::filesystem::path& path);

/// How often this process holds the file or folder at `path` open, looking only at what points
/// to that file (never at a count of the whole table, which under wine is the host process's):
/// on POSIX the descriptors /proc/self/fd lists for it; on Windows 1 for one or more handles (an
/// exclusive open is refused) and 0 for none. nullopt where this cannot be told (no /proc, the
/// file missing).
std::optional<int> TimesHeldOpen(const std::filesystem::path& path);

}  // namespace testing_support
