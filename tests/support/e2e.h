// SPDX-License-Identifier: Apache-2.0
// End-to-end harness: the emulator in-process, a signed-in temp home, and tfd run as a child.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "emulator/emulator.h"
#include "tests/support/test_support.h"

namespace testing_support {

/// How a child process ended and what it wrote.
struct ProcessResult {
  int ExitStatus = -1;    ///< exit code; -1 when it was ended by a signal or never started
  int Signal = 0;         ///< the signal that ended it, 0 when it exited
  bool TimedOut = false;  ///< the time limit passed; the child (and its group) got SIGKILL
  std::string Stdout{};
  std::string Stderr{};
  std::string Error{};      ///< why the child could not be started; empty when it ran
  long MaxResidentKiB = 0;  ///< the child's peak resident memory
};

struct ProcessOptions {
  std::vector<std::string> Argv{};  ///< Argv[0] is the program's path (no PATH search)
  std::vector<std::pair<std::string, std::string>> Env{};  ///< the child's whole environment
  std::filesystem::path WorkDir{};                         ///< empty: the current folder
  std::string Stdin{};  ///< written to standard input, which is then closed
  std::chrono::milliseconds Timeout{30000};
};

/// Runs a program without a shell (posix_spawn) in its own process group, with exactly the given
/// environment and no other inherited descriptors; captures stdout and stderr byte for byte.
ProcessResult RunProcess(const ProcessOptions& options);

/// The host configuration a test signs in with; the other keys get plausible fixed values.
struct HostConfig {
  std::string IAMToken{};  ///< empty: not signed in
  std::string Trace{};
  std::string Locale{};
  std::string ColorEnabled{};
};

/// Writes `home`/.nimbra/config.json (folder 0700, file 0600) as the host tool writes it:
/// every key of the host record in record order, indented by two spaces. Returns its path.
std::filesystem::path WriteHostConfig(const std::filesystem::path& home, const HostConfig& config);

/// The toolchain id the end-to-end tests use unless they need another.
inline constexpr const char* kE2EToolchain = "tc-e2e-0001";

/// The tfd executable under test: the one TFD_E2E_BINARY names (e.g. a release build), else the
/// one built beside the tests.
inline std::filesystem::path TfdPath() {
  if (const char* chosen = std::getenv("TFD_E2E_BINARY"); chosen != nullptr && *chosen != '\0') {
    return std::filesystem::absolute(chosen);
  }
#ifdef TFD_BINARY_DIR
  return std::filesystem::path(TFD_BINARY_DIR) / "tfd";
#else
  return "tfd";
#endif
}

/// The words of TFD_E2E_LAUNCHER (split at blanks; e.g. "/usr/lib/wine/wine64"): the program that
/// runs the binary under test, and its arguments. Empty: the binary runs by itself.
std::vector<std::string> TfdLauncher();

/// The command line that starts tfd: the launcher's words, the binary, then `args`.
inline std::vector<std::string> TfdCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = TfdLauncher();
  argv.push_back(TfdPath().string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

/// Whether the binary under test is a Windows program (its name ends in ".exe").
inline bool TestsWindowsBinary() {
  std::string name = TfdPath().filename().string();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.ends_with(".exe");
}

/// `text` with its "/" as the binary under test writes the separator of the paths it prints: "\"
/// for a Windows binary. For texts whose only slashes are those of paths.
inline std::string TfdPaths(std::string text) {
  if (TestsWindowsBinary()) {
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
  }
  return text;
}

/// `env` with what a Windows program run by the launcher needs besides: the launcher's own
/// settings (WINE*) join, and the home folder is handed over as NIMBRA_HOME, since the launcher
/// drops HOME and puts its own Windows home variables in place.
std::vector<std::pair<std::string, std::string>> WindowsChildEnvironment(
    std::vector<std::pair<std::string, std::string>> env);

/// The environment a tfd child gets for `env`, the environment a test chose.
inline std::vector<std::pair<std::string, std::string>> TfdEnvironment(
    std::vector<std::pair<std::string, std::string>> env) {
  return TestsWindowsBinary() ? WindowsChildEnvironment(std::move(env)) : env;
}

/// Skips a test about something only POSIX systems have (FIFOs, descriptor limits, terminals,
/// file modes, user ids) when the binary under test is a Windows one.
#define TFD_SKIP_FOR_WINDOWS_BINARY(reason)                                \
  do {                                                                     \
    if (::testing_support::TestsWindowsBinary()) GTEST_SKIP() << (reason); \
  } while (false)

/// Skips a test of a Windows-only rule unless the binary under test is a Windows one.
#define TFD_ONLY_FOR_WINDOWS_BINARY()                                             \
  do {                                                                            \
    if (!::testing_support::TestsWindowsBinary()) GTEST_SKIP() << "Windows rule"; \
  } while (false)

/// A fixture: starts the emulator, signs a temp home in with its token, and runs tfd with
/// HOME, TFD_BROKER_URL, ADDITIONAL_CA_CERT and PATH set and nothing else unless a test adds it.
class E2ETest : public ::testing::Test {
 protected:
  explicit E2ETest(emulator::Options options = {}) : emulator_(std::move(options)) {}

  void SetUp() override {
    base::Error err = emulator_.Start();
    ASSERT_FALSE(err) << "emulator: " << err.text();
    home_ = temp_.path() / "home";
    workdir_ = temp_.path() / "work";
    std::filesystem::create_directories(workdir_);
    host_config_.IAMToken = emulator_.AccessToken();
    WriteHostConfig(home_, host_config_);
    env_ = {{"HOME", home_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"TFD_BROKER_URL", emulator_.BaseURL()},
            {"ADDITIONAL_CA_CERT", emulator_.CAPath().string()}};
  }

  void TearDown() override { emulator_.Stop(); }

  emulator::Emulator& server() { return emulator_; }
  const std::filesystem::path& home() const { return home_; }
  /// The working folder tfd runs in (results files and report-task files go here).
  const std::filesystem::path& workdir() const { return workdir_; }
  TempDir& temp() { return temp_; }

  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void UnsetEnv(const std::string& name) { env_.erase(name); }
  /// Rewrites the host configuration (for example signed out, or with a trace setting).
  void SetHostConfig(const HostConfig& config) {
    host_config_ = config;
    WriteHostConfig(home_, host_config_);
  }

  /// Runs tfd with `args` (without the program name) in workdir().
  ProcessResult RunTfd(const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       const std::string& stdin_text = "") {
    ProcessOptions options = Options(TfdCommand(args), timeout, stdin_text);
    options.Env = TfdEnvironment(std::move(options.Env));
    return RunProcess(options);
  }

  /// Runs any program (argv[0] is its path) with the same environment and folder as tfd.
  ProcessResult Run(const std::vector<std::string>& argv,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30),
                    const std::string& stdin_text = "") {
    return RunProcess(Options(argv, timeout, stdin_text));
  }

 private:
  ProcessOptions Options(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& stdin_text) const {
    ProcessOptions options;
    options.Argv = argv;
    options.Env.assign(env_.begin(), env_.end());
    options.WorkDir = workdir_;
    options.Timeout = timeout;
    options.Stdin = stdin_text;
    return options;
  }

  emulator::Emulator emulator_;
  TempDir temp_;
  std::filesystem::path home_;
  std::filesystem::path workdir_;
  HostConfig host_config_;
  std::map<std::string, std::string> env_;
};

}  // namespace testing_support
