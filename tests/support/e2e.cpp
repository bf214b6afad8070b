// SPDX-License-Identifier: Apache-2.0
// Child processes for the end-to-end tests, and the host configuration they sign in with.
#include "tests/support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testing_support {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() { Close(); }
  // A socket pair for standard input, so that writing after the child has gone gives EPIPE
  // (send with MSG_NOSIGNAL) rather than SIGPIPE in the test process.
  bool Open(bool socket = false) {
    int fds[2];
    int rc = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                    : ::pipe2(fds, O_CLOEXEC);
    if (rc != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void Close() {
    CloseRead();
    CloseWrite();
  }
};

// Feeds stdin and drains stdout and stderr until both close or the deadline passes.
bool pump(Pipe& in, Pipe& out, Pipe& err, const std::string& input, ProcessResult& result,
          std::chrono::steady_clock::time_point deadline) {
  std::size_t written = 0;
  if (input.empty()) in.CloseWrite();
  while (out.read >= 0 || err.read >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Pipe& p = i == 0 ? out : err;
      ssize_t n = ::read(p.read, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.Stdout : result.Stderr).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        p.CloseRead();
      }
    }
    if (fds[2].revents != 0) {
      ssize_t n = ::send(in.write, input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) in.CloseWrite();
    }
  }
  return true;
}

std::string quoteJSON(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> TfdLauncher() {
  std::vector<std::string> words;
  const char* launcher = std::getenv("TFD_E2E_LAUNCHER");
  std::istringstream in(launcher != nullptr ? launcher : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::pair<std::string, std::string>> WindowsChildEnvironment(
    std::vector<std::pair<std::string, std::string>> env) {
  auto has = [&env](std::string_view name) {
    return std::any_of(env.begin(), env.end(), [name](const auto& e) { return e.first == name; });
  };
  // The home folder as the configuration rules would find it from HOME: NIMBRA_HOME comes first
  // in them and is left alone by the launcher. A test that chose a home variable of its own keeps
  // it.
  if (!has("NIMBRA_HOME") && !has("CIRRANE_HOME")) {
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>(env)) {
      if (name == "HOME") env.emplace_back("NIMBRA_HOME", value);
    }
  }
  // The launcher turns the arguments and the environment into the program's wide characters by
  // the character set of the POSIX locale: UTF-8, so they reach the program as the test wrote them.
  if (!has("LC_ALL")) env.emplace_back("LC_ALL", "C.UTF-8");
  // The launcher keeps desktop files of its own under HOME: give it a home beside its prefix, so
  // the test's home holds only what the program wrote.
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') {
    for (auto& [name, value] : env) {
      if (name == "HOME") value = std::string(prefix) + "-home";
    }
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (!text.starts_with("WINE") || equals == std::string_view::npos) continue;
    const std::string name(text.substr(0, equals));
    if (!has(name)) env.emplace_back(name, std::string(text.substr(equals + 1)));
  }
  return env;
}

ProcessResult RunProcess(const ProcessOptions& options) {
  ProcessResult result;
  if (options.Argv.empty()) {
    result.Error = "no program given";
    return result;
  }
  Pipe in, out, err;
  if (!in.Open(/*socket=*/true) || !out.Open() || !err.Open()) {
    result.Error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  // Nothing else of this process (emulator sockets included) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.WorkDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.WorkDir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> env_text;
  for (const auto& [name, value] : options.Env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (const std::string& a : options.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, options.Argv[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  if (rc != 0) {
    result.Error = "cannot start " + options.Argv[0] + ": " + std::strerror(rc);
    return result;
  }

  auto deadline = std::chrono::steady_clock::now() + options.Timeout;
  if (!pump(in, out, err, options.Stdin, result, deadline)) {
    result.TimedOut = true;
    ::kill(-pid, SIGKILL);  // the child's own process group, grandchildren included
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.MaxResidentKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.ExitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  return result;
}

std::filesystem::path WriteHostConfig(const std::filesystem::path& home, const HostConfig& config) {
  std::filesystem::path dir = home / ".nimbra";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  std::filesystem::path file = dir / "config.json";
  std::string text = R"({
  "APIEndpoint": "https://cloud.nimbra.example",
  "ConsoleEndpoint": "https://console.nimbra.example",
  "CloudType": "public",
  "CloudName": "nimbra",
  "Region": "eu-central",
  "RegionID": "eu-central",
  "IAMEndpoint": "https://iam.nimbra.example",
  "IAMToken": )" + quoteJSON(config.IAMToken) +
                     R"(,
  "IAMRefreshToken": "",
  "Account": {
    "GUID": "a1b2c3d4e5f60718293a4b5c6d7e8f90",
    "Name": "E2E Account",
    "Owner": "e2e@example.com"
  },
  "ResourceGroup": {
    "GUID": "",
    "Name": "",
    "State": "",
    "Default": false,
    "QuotaID": ""
  },
  "LoginAt": "2024-05-01T12:00:00Z",
  "ZYNETargeted": false,
  "ZYNEEnvID": "",
  "PluginRepos": null,
  "SSLDisabled": false,
  "Locale": )" + quoteJSON(config.Locale) +
                     R"(,
  "Trace": )" + quoteJSON(config.Trace) +
                     R"(,
  "ColorEnabled": )" +
                     quoteJSON(config.ColorEnabled) + R"(,
  "HTTPTimeout": 0,
  "CLIInfoEndpoint": "",
  "CheckCLIVersionDisabled": false,
  "UsageStatsDisabled": true,
  "SDKVersion": "0.3.0",
  "UpdateCheckInterval": 0,
  "UpdateRetryCheckInterval": 0,
  "UpdateNotificationInterval": 0
})";
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace);
  return file;
}

}  // namespace testing_support
