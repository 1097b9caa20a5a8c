#ifndef ZVRUN_TESTS_PROCESS_RUNNER_H
#define ZVRUN_TESTS_PROCESS_RUNNER_H

// Runs the built program as a user would: on one configuration file, with
// `input` on its standard input (a pipe, closed after it), its streams sent to
// files. A run that has not ended within the time allowed is killed, so a
// program that would loop forever fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

extern char** environ;

namespace zv_test {

struct process_result {
  int status = -1;     // exit status; -1 when the process did not exit normally
  bool ended = false;  // within the time allowed
  std::string out, err;
};

inline std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// zvrun on `config`; its streams go to `stdout.txt` and `stderr.txt` in `dir`.
inline process_result run_zvrun(const std::string& dir, const std::string& config, const std::string& input = "",
                                std::chrono::seconds allowed = std::chrono::seconds(60)) {
  process_result r;
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  const std::string out_path = dir + "/stdout.txt", err_path = dir + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = ZVRUN_PROGRAM, argument = config;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, ZVRUN_PROGRAM, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  while (!(r.ended = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!r.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = read_whole(out_path);
  r.err = read_whole(err_path);
  return r;
}

}  // namespace zv_test

#endif
