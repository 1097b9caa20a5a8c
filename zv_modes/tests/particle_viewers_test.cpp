// The two replay modes on written flow and trajectory files (under xvfb-run
// they open the particle display; without a display it says so and the replay
// goes on the same).

#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/std_vector_overloads.h"
#include "zv_modes/Scene_flow_viewer_system.h"
#include "zv_modes/Trajectory_viewer_system.h"
#include "zv_modes/tests/modes_test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zv::operator<<;

// Software GL; the driver pinned so that LeakSanitizer can name what it keeps
// at exit (scripts/lsan.supp).
struct software_gl {
  software_gl() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  }
} g_software_gl;

std::string flow(float x, float dx) {
  std::ostringstream out;
  out << std::vector<float>{x, 0.5f, 2.0f, dx, 0.0f, -0.1f} << "\n";
  return out.str();
}

// The filter keys of a viewer with `capacity` particle slots.
std::string viewer_keys(int capacity) {
  std::string dynamics = "0";
  for (int i = 1; i < 36; ++i) dynamics += "|0";
  return "value_num_particles=" + std::to_string(capacity) +
         "\nvalue_hypothesis_dimensions=6\nvalue_particle_upper_bounds=2|2|20|1|1|1\n"
         "value_particle_lower_bounds=-2|-2|0.5|-1|-1|-1\nvalue_noise_level=0.1|0.1|0.1|0.1|0.1|0.1\n"
         "value_dynamics_matrix=" +
         dynamics +
         "\nvalue_peak_extractor=mean\nvalue_fitness_type=fitness_function_brightness_consistency\n"
         "cluster_type=kmeans\ndistance_function=euclidean\nbumblebee_params=0.5|0.5|1|1.3333333|64|48|0.5\n";
}

class ParticleViewersThreaded : public zv_test::ConfigFolder {
 protected:
  // The display records "visualise.avi" in the working directory: the test's folder.
  void SetUp() override {
    ConfigFolder::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  // Replays `flows` with `capacity` slots; returns the counts the run reported
  // per frame and leaves the viewer for inspection.
  std::vector<int> replay(const std::string& flows, int capacity) {
    const std::string file = write("flows.txt", flows);
    // The viewer's display reads the configuration's bounds: the old viewer
    // goes before its configuration.
    testing::internal::CaptureStdout();
    viewer_.reset();
    testing::internal::GetCapturedStdout();
    cfg_.reset(new zv::configuration(write("v.cfg", viewer_keys(capacity) + "sf_gt_loc=" + file + "\n")));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    viewer_.reset(new zv::Scene_flow_viewer_system(*cfg_));
    viewer_->run();
    out_ = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    std::vector<int> counts;
    std::istringstream lines(out_);
    std::string line;
    while (std::getline(lines, line)) {
      const std::string::size_type at = line.find(" flows read from file");
      if (at != std::string::npos && at + 21 == line.size()) counts.push_back(std::stoi(line));
    }
    return counts;
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    viewer_.reset();
    testing::internal::GetCapturedStdout();
    std::filesystem::current_path(previous_);
    ConfigFolder::TearDown();
  }

  std::filesystem::path previous_;
  std::unique_ptr<zv::configuration> cfg_;
  std::unique_ptr<zv::Scene_flow_viewer_system> viewer_;
  std::string out_;
};

TEST_F(ParticleViewersThreaded, FlowFramesSpillOverAndSkipEmptyOnes) {
  struct Case {
    std::string text;
    int capacity;
    std::vector<int> counts;
    int shown;       // particles of the last frame drawn
    float first_x;   // its first flow's x
  } cases[] = {
      // A full buffer spills into the next frame; no final separator needed.
      {flow(1, 0) + flow(2, 0) + flow(3, 0) + flow(4, 0) + flow(5, 0) + "frame\n" + flow(6, 0.2f), 3, {3, 2, 1}, 1, 6},
      // Two separators: a frame of 0 flows, which is not drawn.
      {flow(1, 0) + "frame\nframe\n", 3, {1, 0}, 1, 1},
      // A flow of other than six values ends its frame like a malformed line.
      {flow(1, 0) + " Size: 3 { 1 2 3 } \n" + flow(2, 0) + "frame\n" + flow(3, 0), 4, {1, 1, 1}, 1, 3},
      {flow(1, 0) + flow(2, 0) + "frame\n", 4, {2}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replay(c.text, c.capacity), c.counts);
    EXPECT_EQ(viewer_->active_particles, c.shown);
    EXPECT_FLOAT_EQ((*viewer_->particles)[0][0], c.first_x);
    EXPECT_EQ((*viewer_->particles)[0].size(), 6u);
    EXPECT_NE(out_.find("SF viewer system running\nScene_flow_viewer_system::run() : viewing frame 0\n"),
              std::string::npos);
    EXPECT_NE(out_.find("SF viewer system returning\n"), std::string::npos);
  }
}

TEST_F(ParticleViewersThreaded, FlowViewerErrorsAreRewrapped) {
  replay(flow(1, 0), 2);
  struct Case {
    std::string flows;
    bool drop_cameras;
    std::string message;
  } cases[] = {
      {"  \n ", false, "Scene_flow_viewer_system::run() : error loading gt file (empty?)  at  \"FILE\""},
      // A value that is no number fails the stream before its end (11 bytes):
      // refused, where the replay would otherwise never reach the file's end.
      {"Size: 1 { x", false,
       "Scene_flow_viewer_system::run() : the flow file \"FILE\" holds a value that is not a number in frame 0, "
       "after 0 flows"},
      {flow(1, 0) + "frame\n" + flow(2, 0) + " Size: 6 { 1 2 x 4 5 6 }", false,
       "Scene_flow_viewer_system::run() : the flow file \"FILE\" holds a value that is not a number in frame 1, "
       "after 1 flows"},
      {flow(1, 0), true,
       "Scene_flow_viewer_system::run() : no cameras were loaded from config file, be sure to import the config file "
       "that the sequence was created with"},
  };
  for (const Case& c : cases) {
    const std::string file = write("flows.txt", c.flows);
    std::string message = c.message;
    if (message.find("FILE") != std::string::npos) message.replace(message.find("FILE"), 4, file);
    if (c.drop_cameras) viewer_->cameras.clear();
    std::string text;
    int level = -1;
    testing::internal::CaptureStdout();
    try {
      viewer_->run();
    } catch (const zv::exception_l& e) {
      level = e.level;
      text = e.what();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(level, 1) << message;
    // The rewrapping site's lines, one tab in, before the raising site's.
    EXPECT_EQ(text.rfind("\tzv_modes/Scene_flow_viewer_system(", 0), 0u) << text;
    EXPECT_NE(text.find("\nzv_modes/Scene_flow_viewer_system("), std::string::npos) << text;
    EXPECT_NE(text.find("Details: " + message + "\n"), std::string::npos) << text;
  }
}

TEST_F(ParticleViewersThreaded, TrajectoriesArePackedWithMagnifiedMotion) {
  // Frames of three tracks: track 0 absent in the last frame, one state too long.
  const std::vector<std::vector<std::vector<double>>> frames = {
      {{0, 0, 2, 0.1, 0, 0}, {1, 0, 2, 0, 0.1, 0}, {2, 0, 2, 0, 0, 0.1, 9}},
      {{}, {1.5, 0, 2, 0, 0.2, 0}, {2.5, 0, 2, 0.02, 0, 0, 9}},
  };
  std::ostringstream text;
  text << frames;
  write("trajectories.txt", text.str());
  zv::configuration cfg(write("t.cfg", viewer_keys(4) + "sf_results_loc=" + dir_ + "/\n"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int active = 0;
  std::vector<std::vector<float>> shown;
  double weight = 0;
  {
    zv::Trajectory_viewer_system viewer(cfg);
    viewer.run();
    active = viewer.active_particles;
    shown.assign(viewer.particles->begin(), viewer.particles->begin() + 2);
    weight = (*viewer.weights)[0];
  }
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(active, 2);
  EXPECT_EQ(shown[0], (std::vector<float>{1.5f, 0, 2, 0, 1.0f, 0}));
  const std::vector<float> second{2.5f, 0, 2, 0.1f, 0, 0};
  for (size_t k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(shown[1][k], second[k]) << k;
  EXPECT_EQ(weight, 1.0);
  const std::string warning = "a track state has 7 values but a particle only 6";
  ASSERT_NE(err.find(warning), std::string::npos) << err;
  EXPECT_EQ(err.find(warning, err.find(warning) + 1), std::string::npos);  // once per run
}

TEST_F(ParticleViewersThreaded, TrajectoryViewerRefusalsAndEmptyFrames) {
  zv::configuration missing(write("m.cfg", viewer_keys(4) + "sf_results_loc=" + dir_ + "/none/\n"));
  try {
    zv::Trajectory_viewer_system viewer(missing);
    ADD_FAILURE() << "no trajectory file";
  } catch (const zv::exception_l& e) {
    EXPECT_NE(std::string(e.what()).find("Details: Trajectory_viewer_system::init() : couldn't open trajectories file "
                                         "at " +
                                         dir_ + "/none/trajectories.txt"),
              std::string::npos);
  }
  // A last frame without objects: nothing to show, run returns at once.
  std::ostringstream text;
  text << std::vector<std::vector<std::vector<double>>>{{{0, 0, 2, 0, 0, 0}}, {}};
  write("trajectories.txt", text.str());
  zv::configuration cfg(write("t.cfg", viewer_keys(4) + "sf_results_loc=" + dir_ + "/\n"));
  testing::internal::CaptureStdout();
  {
    zv::Trajectory_viewer_system viewer(cfg);
    const int before = viewer.active_particles;
    viewer.run();
    EXPECT_EQ(viewer.active_particles, before);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("Creating display"), std::string::npos);
}

}  // namespace
