// SPDX-License-Identifier: Apache-2.0
// Temporary folders and scoped environment variables for tests.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "base/os.h"

namespace testing_support {

// Makes and undoes what tests change outside their own memory: folders, files and environment
// variables. TempDir and ScopedEnv act in the constructor and take it back in the destructor, so
// scope decides how long a change lasts. Nested ScopedEnv objects for one name must end in reverse
// order, since each puts back the value it found.
TempDir::TempDir() {
  std::random_device rd;
  std::error_code ec;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("tfd-test-" + std::to_string(rd()));
    // False for a folder that already exists, so one left by another run is not adopted; the loop
    // draws a new number.
    if (std::filesystem::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave unreadable folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before increment tries to enter the folder, so the added owner bits already count for
    // the descent.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative,
                                     const std::string& content) const {
  std::filesystem::path full = path_ / base::PathFromUTF8(relative);
  std::error_code ec;
  std::filesystem::create_directories(full.parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  return full;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(base::GetEnv(name_.c_str())) {
  SetEnvironmentVariable(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariable(name_, old_); }

std::string NativeSeparators(std::string path) {
  for (char& c : path) {
    if (c == '/') c = base::PathSeparator();
  }
  return path;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void UseThreadsafeDeathTestsUnlessChosen() {
  if (!base::GetEnv("GTEST_DEATH_TEST_STYLE")) GTEST_FLAG_SET(death_test_style, "threadsafe");
}

void ChangeByte(const std::filesystem::path& path, size_t at) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(at));
  const char byte = static_cast<char>(file.get());
  // A file stream has one position for reading and writing, and get moved it past the byte, so it
  // goes back before put.
  file.seekp(static_cast<std::streamoff>(at));
  file.put(byte == '1' ? '2' : '1');
}

}  // namespace testing_support
