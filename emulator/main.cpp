// SPDX-License-Identifier: Apache-2.0
// tallyfold-emulator: serves the emulator on 127.0.0.1 until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "emulator/certs.h"
#include "emulator/emulator.h"

namespace {

// Reads the command line into Options, starts the emulator, prints its addresses and file paths as
// NAME=value lines on stdout and then sleeps until a stop signal arrives. The order in main
// matters: the signals are blocked before the server is created, and the demo analysis and its
// report file are in place before the lines are printed. Messages for people go to stderr, so
// stdout stays readable by a script. The exit status is 2 for a bad command line, 1 when the start
// fails and 0 after a normal stop or --help.
constexpr const char* kUsage =
    "usage: tallyfold-emulator [--port N] [--certs DIR] [--token VALUE] [--sonar-token TOKEN]\n"
    "                          [--toolchain ID]... [--server-name NAME]... [--quiet]\n"
    "  --port N           listen on 127.0.0.1:N (default: a free port)\n"
    "  --certs DIR        write ca.pem, server.pem, server-key.pem and report-task.txt to DIR\n"
    "                     (default: a temporary folder removed at exit)\n"
    "  --token VALUE      the Authorization value accepted, as the host config stores it\n"
    "                     (default: \"Bearer tallyfold-demo-token\")\n"
    "  --sonar-token T    the SonarQube user token accepted (default: sonar-demo-token)\n"
    "  --toolchain ID     grant only the named toolchains (repeatable; default: every one)\n"
    "  --server-name NAME a further host name the server certificate names (repeatable)\n"
    "  --quiet            do not log requests on stderr\n";

int usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "tallyfold-emulator: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Refuses empty text (end has not moved), trailing characters as in "80x", and values out of
  // range. A number too big for long needs no check of its own, as strtol then returns the largest
  // or smallest long, which the range test rejects. port is left untouched on failure.
  if (end == text || *end != '\0' || value < 1 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  emulator::Options options;
  options.LogRequests = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--quiet") {
      options.LogRequests = false;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      // The options without a value must be tested before has_value, or they would be refused as
      // the last argument.
      return 0;
    } else if (!has_value) {
      // From here on each known option may read argv[++i] without a bounds check. An unknown
      // option in last place also ends here, hence the double wording.
      return usage(("unknown option or missing value: " + arg).c_str());
    } else if (arg == "--port") {
      if (!parsePort(argv[++i], options.Port))
        return usage("--port needs a number from 1 to 65535");
    } else if (arg == "--certs") {
      options.CertDir = argv[++i];
    } else if (arg == "--token") {
      options.AccessToken = argv[++i];
    } else if (arg == "--sonar-token") {
      options.SonarToken = argv[++i];
    } else if (arg == "--toolchain") {
      options.Toolchains.emplace_back(argv[++i]);
    } else if (arg == "--server-name") {
      // Still only 127.0.0.1 is listened on: a name given here must resolve to it.
      std::string name = argv[++i];
      // The name is joined into a comma-separated list of "DNS:" entries, where these characters
      // could split it or start an entry of another kind.
      if (name.empty() || name.find_first_of(",:= ") != std::string::npos)
        return usage("--server-name needs a host name");
      // Starts from the built-in names the first time, so that further names extend them instead
      // of replacing them.
      if (options.ServerNames.empty()) options.ServerNames = emulator::kServerNames;
      options.ServerNames += ",DNS:" + name;
    } else {
      return usage(("unknown option: " + arg).c_str());
    }
  }

  // Every thread inherits this mask, so the signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  emulator::Emulator server(options);
  if (base::Error err = server.Start()) {
    std::fprintf(stderr, "tallyfold-emulator: %s\n", err.text().c_str());
    return 1;
  }
  // A demo analysis, so a sonarqube test record can be published against this server.
  emulator::SonarAnalysis demo;
  server.AddSonarAnalysis(demo);
  std::filesystem::path report = server.CAPath().parent_path() / "report-task.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is printed.
  std::ofstream(report) << server.ReportTaskText(demo);

  std::printf("TFD_BROKER_URL=%s\nADDITIONAL_CA_CERT=%s\nSONARQUBE_URL=%s\nSONAR_REPORT_TASK=%s\n",
              server.BaseURL().c_str(), server.CAPath().c_str(), server.SonarURL().c_str(),
              report.c_str());
  // When stdout is a pipe it is fully buffered; without the flush a waiting script would see
  // nothing while the process sleeps in sigwait.
  std::fflush(stdout);
  std::fprintf(stderr, "tallyfold-emulator: serving %s until SIGINT or SIGTERM\n",
               server.BaseURL().c_str());

  int signal_number = 0;
  // Takes one of the blocked signals as a plain return value, so the shutdown runs as ordinary
  // code and not inside a signal handler.
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  std::fprintf(stderr, "tallyfold-emulator: stopped (%s)\n", strsignal(signal_number));
  return 0;
}
