#ifndef ZV_BENCH_QUIET_REPORT_H
#define ZV_BENCH_QUIET_REPORT_H

// Runs the benchmarks of a program whose measured code prints progress lines:
// those go to /dev/null, the benchmark report to the original standard output.
// `quiet_stderr` also silences standard error, for code that chats there too.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace zv_bench {

inline int run_with_quiet_progress(int argc, char** argv, bool quiet_stderr = false) {
  std::fflush(stdout);
  const int report_fd = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  if (quiet_stderr) dup2(null_fd, STDERR_FILENO);
  close(null_fd);
  std::ofstream report("/dev/fd/" + std::to_string(report_fd));
  benchmark::Initialize(&argc, argv);
  // Plain text: the report stream is not a terminal the library could test.
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zv_bench

#endif
