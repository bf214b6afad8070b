// Test helpers on Windows: the environment; the POSIX special files do not exist here.
#include <stdexcept>

#include "base/os.h"
#include "tests/support/test_support.h"

namespace testing_support {

void SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  base::SetEnv(name.c_str(), value);
}

void MakeFifo(const std::filesystem::path& path) {
  throw std::runtime_error("no FIFOs on Windows: " + path.string());
}

void MakeSocketFile(const std::filesystem::path& path) {
  throw std::runtime_error("no socket files on Windows: " + path.string());
}

void MakeEndlessLink(const std::filesystem::path& path) {
  throw std::runtime_error("no endless device on Windows: " + path.string());
}

}  // namespace testing_support
