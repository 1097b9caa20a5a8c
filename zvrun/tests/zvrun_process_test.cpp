// Runs the built program as a process on configuration files written here, and
// compares both streams and the exit status.

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Starts the built program with chosen arguments, waits for it to exit, and compares its exit
// status and the exact text of both streams with what is expected. Each test gets its own
// temporary folder, which holds the configurations it writes and the two stream files. Those files
// are truncated at every run, so a result is copied into strings before the next run starts.
extern char** environ;

namespace {

struct process_result {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out, err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZvrunProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern needs to be a writable string
    // and holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zvrun_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Taking an error code keeps remove_all from throwing on a file system error, so a failed
    // clean-up does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a program can be started on it.
    std::ofstream(path) << text;
    return path;
  }

  // zvrun with `args`, its streams sent to files of the folder.
  process_result run(const std::vector<std::string>& args) const {
    const std::string out_path = dir_ + "/stdout.txt", err_path = dir_ + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptors 1 and 2 are redirected; standard input is inherited from the test process.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words{ZVRUN_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers refer to the characters inside `words`, which must not be changed or resized
    // until the spawn is done. For two arguments the array holds four entries: program, both
    // arguments and the closing null.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    process_result r;
    const int spawned = posix_spawn(&pid, ZVRUN_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return r;
    int wait_status = 0;
    // Blocks with no time limit until the program ends; the stream files are read after this, when
    // they are complete.
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    if (WIFEXITED(wait_status)) r.status = WEXITSTATUS(wait_status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
  }

  std::string dir_;
};

const std::string dashes(73, '-');
const std::string teardown =
    "system_wrapper destructor called...\n"
    "system destroyed, beginning configuration destruction.\n"
    "system_wrapper destructor done.\n";
const std::string no_system = "System has not been initialised yet, and so cannot run\n";

// For a count of 2 the details read "2 arguments were passed"; the program's own name is not
// counted.
std::string count_report(int count) {
  return "Exception occurred\n" + dashes +
         "\nzvrun/main(15)\nint main(int, char**)\nDetails: zvrun::main() : " + std::to_string(count) +
         " arguments were passed. Exactly one argument is required, which is the path of the config file to use.\n\n";
}

TEST_F(ZvrunProcess, RefusesAnyArgumentCountButOne) {
  struct count_case {
    std::vector<std::string> args;
    int count;
  } cases[] = {{{}, 0}, {{write("a.cfg", "mode=train"), write("b.cfg", "mode=test")}, 2}};
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.count);
    const process_result r = run(c.args);
    EXPECT_EQ(r.out, count_report(c.count));
    EXPECT_EQ(r.err, count_report(c.count));
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(ZvrunProcess, RunsWithoutAModeAndFails) {
  const std::string absent = dir_ + "/absent.cfg";
  struct mode_case {
    const char* name;
    std::string path;
    std::string err;
  } cases[] = {
      // The configuration only reports a file it cannot open; the mode stays empty.
      {"missing file", absent,
       "Input config file was not opened: " + absent + "\nsystem_wrapper::init() : Unrecognised mode: \n" + no_system},
      {"refused value", write("fly.cfg", "mode=fly"),
       "unrecognised mode: \"fly\"\nsystem_wrapper::init() : Unrecognised mode: \n" + no_system},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.name);
    const process_result r = run({c.path});
    // The teardown lines are expected even though no mode was accepted, so the wrapper is still
    // destroyed in order on this path.
    EXPECT_EQ(r.out, teardown);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(ZvrunProcess, AMalformedTokenIsReportedWithoutTeardown) {
  // The first token is well formed; the second has two equals signs.
  const std::string path = write("bad.cfg", "mode=train sf_estimator=particles=gpu\n");
  // The configuration's own error text, raised in this process from the same file.
  std::string text;
  ::testing::internal::CaptureStderr();
  try {
    zv::configuration cfg(path.c_str());
  } catch (const zv::exception_l& e) {
    text = e.what();
  }
  ::testing::internal::GetCapturedStderr();
  // Had the constructor not thrown, `text` would still be empty and the test would stop here
  // instead of comparing against a report with no details.
  ASSERT_NE(text.find("Details: "), std::string::npos);

  const process_result r = run({path});
  const std::string report = "Exception occurred\n" + dashes + "\n" + text + "\n";
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, report);
  // Under the sanitizers a leaked configuration would change the status.
  EXPECT_EQ(r.status, 1);
}

}  // namespace
