// The model viewer run as the program, its standard input a pipe: a quit word,
// or the end of the input, ends it at once.

#include "zv_core/configuration.h"
#include "zv_sceneflow/Multi_scale_model.h"
#include "zv_sceneflow/tests/model_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <thread>

extern char** environ;

namespace {

class ViewerProcess : public zv_test::TempFolder {
 protected:
  struct result {
    int status = -1;
    bool ended = false;  // within the time allowed
    std::string out, err;
  };

  // zvrun on `config` with `input` written into its standard-input pipe, which
  // is then closed.
  result run(const std::string& config, const std::string& input) const {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    const std::string out_path = path("stdout.txt"), err_path = path("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = ZVRUN_PROGRAM, argument = config;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    result r;
    const int spawned = posix_spawn(&pid, ZVRUN_PROGRAM, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(r.ended = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!r.ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read(out_path);
    r.err = read(err_path);
    return r;
  }
};

TEST_F(ViewerProcess, QuitOrTheEndOfInputEndsTheViewer) {
  const std::string keys = "bumblebee_params=" + std::string(zv_test::model_camera) +
                           " model_size=8|0.002|8|0.002|8|0.002|3|1 model_pose_limits=0|1|1 model_loc=" +
                           path("model.txt");
  {
    zv::configuration cfg;
    std::istringstream in(keys);
    for (std::string token; in >> token;)
      cfg.set_param(token.substr(0, token.find('=')), token.substr(token.find('=') + 1));
    testing::internal::CaptureStdout();
    zv::Multi_scale_model model(cfg);
    model.build();
    model.serialize("");
    testing::internal::GetCapturedStdout();
  }
  const std::string config =
      write("view.cfg", "mode=model_viewer object_extractor=dep_and_app_extractor features=lbp scale=(8,1,1) "
                        "classes=3 num_viewpoints=1 distance_function=euclidean classifier_type=nn " +
                            keys);
  for (const char* input : {"q", ""}) {
    SCOPED_TRACE(std::string("input \"") + input + "\"");
    const result r = run(config, input);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("Model viewer system created.\n"));
    EXPECT_THAT(r.out, testing::HasSubstr("Type [q]uit at any time to exit model viewer.\n"
                                          "Model has 3 spatial (0,1,2) and 1 pose dimensions (3).\n"
                                          "Enter the number of the dimension you will slice along: "
                                          "system_wrapper destructor called...\n"));
  }
}

}  // namespace
