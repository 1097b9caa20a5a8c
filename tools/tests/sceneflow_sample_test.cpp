// The bundled scene-flow sample: its generator reproduces the committed files,
// and the built zvrun, started from the source root as the README's first
// command is, scores its configurations as the README says.

#include "tools/sceneflow_sample_scene.h"
#include "zv_core/matrix.h"
#include "zv_core/tensor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string root = ZV_SOURCE_ROOT_DIR;
const std::string sample_dir = root + "/data/sceneflow_sample/";

// The configurations of the other modes, written by hand beside the generated
// files (the sample's README lists them); each runs in a test below.
const std::vector<std::string> hand_written = {"cc_eval_clean.cfg", "cc_eval_outlier.cfg", "cc_noise_eval.cfg",
                                               "ml_train.cfg",      "sample_traj.cfg",     "replay_flow.cfg",
                                               "replay_trajectories.cfg"};

struct process_result {
  int status = -1;
  std::string out, err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// results.txt without its time line (and the blank after it is kept).
std::string without_time(const std::string& report) {
  std::istringstream in(report);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind("Test run at ", 0) != 0) kept += line + "\n";
  return kept;
}

// The value after "<label> = " or "<label> " on the first line starting with it.
double value_of(const std::string& report, const std::string& label, const std::string& section = "") {
  std::string::size_type at = section.empty() ? 0 : report.find(section);
  at = report.find(label, at);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(report.c_str() + at + label.size(), nullptr);
}

class SceneFlowSample : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zv_sample_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // `program` with `args` in `cwd`, its streams into files of the folder.
  process_result run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) const {
    const std::string out_path = dir_ + "/stdout.txt", err_path = dir_ + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    process_result r;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return r;
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    if (WIFEXITED(wait_status)) r.status = WEXITSTATUS(wait_status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
  }

  // zvrun from the source root on a committed configuration, its results
  // redirected into `results` (a folder of this test).
  process_result run_sample(const std::string& config, const std::string& results) const {
    fs::create_directories(dir_ + "/" + results);
    const std::string path = write(results + ".cfg", "import=data/sceneflow_sample/" + config + "\nsf_results_loc=" +
                                                         dir_ + "/" + results + "/\n");
    return run(ZVRUN_PROGRAM, {path}, root);
  }

  std::string dir_;
};

TEST_F(SceneFlowSample, RegeneratingReproducesTheCommittedFiles) {
  const std::string out = dir_ + "/regenerated";
  const process_result r = run(ZV_SAMPLE_GENERATOR, {out, out + "/"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(out)) made.push_back(entry.path().filename().string());
  std::sort(made.begin(), made.end());
  std::vector<std::string> committed;
  for (const auto& entry : fs::directory_iterator(sample_dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "README.md" && std::find(hand_written.begin(), hand_written.end(), name) == hand_written.end())
      committed.push_back(name);
  }
  std::sort(committed.begin(), committed.end());
  EXPECT_EQ(made, committed);
  for (const std::string& name : made) {
    SCOPED_TRACE(name);
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".png" || ext == ".tiff") {
      const cv::Mat a = cv::imread(out + "/" + name, cv::IMREAD_UNCHANGED);
      const cv::Mat b = cv::imread(sample_dir + name, cv::IMREAD_UNCHANGED);
      ASSERT_FALSE(a.empty());
      ASSERT_EQ(a.type(), b.type());
      ASSERT_EQ(a.size(), b.size());
      EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    } else if (ext == ".cfg") {
      EXPECT_EQ(replace_all(read_file(out + "/" + name), out + "/", "data/sceneflow_sample/"),
                read_file(sample_dir + name));
    } else {
      EXPECT_EQ(read_file(out + "/" + name) == read_file(sample_dir + name), true);
    }
  }
  // The disparity maps keep their fractions: no 8-bit quantisation on the way.
  const cv::Mat disparity = cv::imread(sample_dir + "disp_f0.tiff", cv::IMREAD_UNCHANGED);
  EXPECT_EQ(disparity.type(), CV_32FC1);
  EXPECT_FLOAT_EQ(disparity.at<float>(60, 80), zv_sample::sceneflow_scene().disparity(0).at<float>(60, 80));
}

TEST_F(SceneFlowSample, ExtrasAddMetricTruthAndFlowFiles) {
  const std::string out = dir_ + "/extras";
  const process_result r = run(ZV_SAMPLE_GENERATOR, {out, "x/", "--extras"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"gt_metric.txt", "of_f0.flo", "of_f1.flo", "of_f2.flo"})
    EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
  EXPECT_NE(read_file(out + "/sample.cfg").find("sample=x/f3_c1.png|-1|0|160|0|120|0\n"), std::string::npos);
  EXPECT_EQ(run(ZV_SAMPLE_GENERATOR, {}, dir_).status, 2);
}

// The figures the README gives for camera 0 alone with the optical-flow estimator.
const char* const optical_flow_report =
    "Averaged over 3 frames, with 7794 total invalid pixels skipped.\n"
    "Average coverage 94.3431 %\n"
    "AVERAGE_TIME"
    "\n"
    "--------------------Pixels and Frames---------------\n"
    "---RMS---\n"
    "Z Velocity = 0.00146258 disparity/frame\n"
    "Z Position = 1.53523e-06 disparies\n"
    "Optical Flow = 0.00491711 pixels/frame\n"
    "Scene Flow = 0.0046342 pixels/frame\n"
    "---NRMS---\n"
    "Z Velocity = 0.433141 % (based on z gt, not vz)\n"
    "Z Position = 4.49032e-05 %\n"
    "Optical Flow = 0.152371 %\n"
    "---AAE---\n"
    "Optical Flow = 13.8456 degrees\n"
    "Scene Flow = 7.59814 degrees\n";

TEST_F(SceneFlowSample, OpticalFlowConfigurationReproducesTheReadme) {
  const process_result r = run_sample("sample_of.cfg", "of");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = read_file(dir_ + "/of/results.txt");
  std::string expected = optical_flow_report;
  // Timing is the only measured figure: take the run's own line.
  const std::string::size_type at = report.find("Average scene flow iteration time: ");
  ASSERT_NE(at, std::string::npos);
  expected = replace_all(expected, "AVERAGE_TIME", report.substr(at, report.find('\n', at) - at + 1));
  EXPECT_EQ(without_time(report), expected);
  EXPECT_NE(r.out.find(without_time(report).substr(0, 60)), std::string::npos);  // printed as well
  for (int n = 0; n < 3; ++n)
    EXPECT_TRUE(fs::exists(dir_ + "/of/Angle_3D_Error_C0_F" + std::to_string(n) + ".png")) << n;
  // The README's table quotes the same figures, as the report prints them.
  const std::string readme = read_file(root + "/README.md");
  for (const char* value : {"| 94.3431 % |", "| 0.00146258 |", "| 1.53523e-06 |", "| 0.00491711 |", "| 0.0046342 |",
                            "| 13.8456 |", "| 7.59814 |"})
    EXPECT_NE(readme.find(value), std::string::npos) << value;
}

// Zero motion's RMS optical-flow error, in the report's units (/60): the
// baseline the particle run must beat.
double zero_motion_rms_of() {
  const zv_sample::sceneflow_scene scene;
  double total = 0;
  for (int n = 0; n + 1 < scene.frames; ++n) {
    double sum = 0;
    int valid = 0;
    for (int x = 0; x < scene.width; ++x)
      for (int y = 0; y < scene.height; ++y) {
        double v[6];
        scene.image_plane_truth(n, x, y, v);
        if (v[2] == 0 || v[3] == 255) continue;
        sum += v[3] * v[3] + v[4] * v[4];
        ++valid;
      }
    total += std::sqrt(sum / valid) / 60;
  }
  return total / (scene.frames - 1);
}

// The committed configuration with `key`'s line replaced by `key`=`value` (the
// sample's own results folder is left to the caller's wrapper).
std::string with_key(const std::string& config, const std::string& key, const std::string& value) {
  std::istringstream in(config);
  std::string line, out;
  bool replaced = false;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) {
      line = key + "=" + value;
      replaced = true;
    }
    out += line + "\n";
  }
  EXPECT_TRUE(replaced) << key;
  return out;
}

// The particle run seeds from the clock: its figures vary from run to run. The
// tuned figures need the committed 24 particles per pixel, which a sanitizer
// build cannot run in a test's time (the Release stage of scripts/test.sh
// checks them); this runs the committed keys with 4 particles per pixel, whose
// bounds hold those of Release runs with a margin, and which today's structure
// cue and motion model must still pass: depth motion well inside zero motion's
// error (0.0578), image motion inside 0.8 of it.
TEST_F(SceneFlowSample, ParticleConfigurationMeetsItsBounds) {
  fs::create_directories(dir_ + "/particles");
  const std::string config = with_key(read_file(sample_dir + "sample.cfg"), "value_num_particles", "76800");
  const std::string path = write("particles.cfg", with_key(config, "sf_results_loc", dir_ + "/particles/"));
  const process_result r = run(ZVRUN_PROGRAM, {path}, root);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  const std::string report = read_file(dir_ + "/particles/results.txt");
  EXPECT_NE(report.find("Averaged over 3 frames, with 7794 total invalid pixels skipped.\n"), std::string::npos);
  EXPECT_GE(value_of(report, "Average coverage "), 90.0);
  EXPECT_LT(value_of(report, "Z Velocity = ", "---RMS---"), 0.02);
  const double rms_of = value_of(report, "Optical Flow = ", "---RMS---");
  EXPECT_LT(rms_of, 0.025);
  EXPECT_LT(rms_of, 0.8 * zero_motion_rms_of());
  EXPECT_LT(value_of(report, "Scene Flow = ", "---RMS---"), 0.025);
  // Positions sit on the structure; with few particles a ray refilled from its
  // neighbours is a little off it (up to 2e-3 seen).
  EXPECT_LT(value_of(report, "Z Position = ", "---RMS---"), 0.01);
  EXPECT_LT(value_of(report, "Scene Flow = ", "---AAE---"), 28.0);
  EXPECT_TRUE(fs::exists(dir_ + "/particles/flow_file.txt"));
}

TEST_F(SceneFlowSample, FailuresOfTheDemoEndTheRunWithStatusOne) {
  // The committed configuration with its first frame only.
  std::string text = read_file(sample_dir + "sample_of.cfg");
  std::string single;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("sample=", 0) != 0 || line.find("f0_c0") != std::string::npos)
      single += (line.rfind("sf_results_loc=", 0) == 0 ? "sf_results_loc=" + dir_ + "/single/" : line) + "\n";
  const process_result r = run(ZVRUN_PROGRAM, {write("single.cfg", single)}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Exception thrown when running system: "), std::string::npos);
  EXPECT_NE(r.err.find("Failed to load sufficient images for scene flow estimation. 1 cameras were expected (with "
                       "at least 2 frames from each), but only 1 images were read"),
            std::string::npos);
}

// The configurations beside the sample, run unchanged as a user runs them: from
// a folder where data/ is the repository's data folder, writing results/ there.
class ShippedConfigurations : public SceneFlowSample {
 protected:
  void SetUp() override {
    SceneFlowSample::SetUp();
    work_ = dir_ + "/work";
    fs::create_directories(work_);
    fs::create_directory_symlink(root + "/data", work_ + "/data");
  }
  process_result zvrun(const std::string& config) const { return run(ZVRUN_PROGRAM, {config}, work_); }
  std::string results(const std::string& name) const { return work_ + "/results/sceneflow_sample/" + name + "/"; }
  std::string work_;
};

size_t line_count(const std::string& path) {
  const std::string text = read_file(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The number before " samples (" in the evaluation's failure line.
int failures_in(const std::string& out) {
  const std::string::size_type at = out.find(" samples (");
  if (at == std::string::npos) return -1;
  return std::atoi(out.c_str() + out.rfind('\n', at) + 1);
}

TEST_F(ShippedConfigurations, TheEvaluationsWriteTheirResultsOnTheSample) {
  for (const std::string name : {"cc_eval_clean", "cc_eval_outlier", "cc_noise_eval"}) {
    SCOPED_TRACE(name);
    const process_result r = zvrun("data/sceneflow_sample/" + name + ".cfg");
    ASSERT_EQ(r.status, 0) << r.err;
    if (name == "cc_noise_eval") {
      EXPECT_EQ(line_count(results(name) + "noise_perf.csv"), 20u);
      continue;
    }
    EXPECT_EQ(line_count(results(name) + "hist.csv"), 100u);
    const cv::Mat image = cv::imread(results(name) + "likelihood.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.size(), cv::Size(160, 120));
    if (name != "cc_eval_clean") continue;
    // Every sample of the last pair (a pixel with a disparity that projects
    // into both cameras) marks a pixel of its own: none overwrites another.
    std::ifstream in(sample_dir + "gt_image_plane.txt");
    std::vector<zv::tensor<zv::matrix<double>>> truth(6);
    for (auto& t : truth) in >> t;
    const zv::matrix<double>& disparity = truth[2][2];
    int with_disparity = 0, marked = 0;
    for (unsigned x = 0; x < 160; ++x)
      for (unsigned y = 0; y < 120; ++y) with_disparity += disparity.get(x, y) > 0;
    for (int y = 0; y < image.rows; ++y)
      for (int x = 0; x < image.cols; ++x) marked += image.at<cv::Vec3b>(y, x)[0] == 0;
    EXPECT_EQ(marked, with_disparity - failures_in(r.out)) << r.out;
  }
}

TEST_F(ShippedConfigurations, TheLearnedFitnessTrainingSavesItsClassifier) {
  const process_result r = zvrun("data/sceneflow_sample/ml_train.cfg");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(fs::file_size(results("ml_train") + "classifier.txt"), 0u);
  EXPECT_GT(fs::file_size(results("ml_train") + "features.txt"), 0u);
}

// A particle run with trajectories (a test copy with fewer particles), then both
// replays of its results folder.
TEST_F(ShippedConfigurations, TheReplaysShowAParticleRun) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the viewers open a window";
  // Set first, the imported value is refused.
  write("work/small.cfg", "value_num_particles=20000\nimport=data/sceneflow_sample/sample_traj.cfg\n");
  process_result r = zvrun("small.cfg");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"flow_file.txt", "trajectories.txt"})
    EXPECT_GT(fs::file_size(results("particles") + file), 0u) << file;
  // The GL driver that the display loads is unloaded before the process ends,
  // leaving a few allocations the leak checker can then neither name nor match
  // against its suppressions; the viewers run without it.
  const char* const asan = std::getenv("ASAN_OPTIONS");
  const std::string saved = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  r = zvrun("data/sceneflow_sample/replay_flow.cfg");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Scene_flow_viewer_system::run() : viewing frame 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SF viewer system returning\n"), std::string::npos);
  r = zvrun("data/sceneflow_sample/replay_trajectories.cfg");
  EXPECT_EQ(r.status, 0) << r.err;
  if (asan != nullptr)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

}  // namespace
