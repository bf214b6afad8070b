// SPDX-License-Identifier: Apache-2.0
// measure: runs one program and writes its wall time, peak resident set, CPU time and page faults
// to a file.
//
//   measure RESULT_FILE PROGRAM [ARG]...
//
// RESULT_FILE gets one line:
//   "<wall seconds> <peak RSS KiB> <CPU seconds> <exit status> <page faults>"
// (the page faults are minor and major ones together).
// The program's standard streams are this process's own.
//
// Why a separate small process: Linux carries a process's peak RSS across exec, so a child
// started straight from the (much larger) bench script would report the script's size whenever
// the program itself stays smaller. Started from here it starts from this tiny process instead.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: measure RESULT_FILE PROGRAM [ARG]...\n", stderr);
    return 2;
  }
  double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("measure: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure: wait4");
      return 2;
    }
  }
  double wall = now() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror("measure: result file");
    return 2;
  }
  std::fprintf(out, "%.6f %ld %.6f %d %ld\n", wall, usage.ru_maxrss,
               seconds(usage.ru_utime) + seconds(usage.ru_stime), code,
               usage.ru_minflt + usage.ru_majflt);
  return std::fclose(out) == 0 ? 0 : 2;
}
