// The scene-flow demo mode: frame assembly and the forward-mode rules through a
// scripted extractor and a recording estimator set into the mode's members; its
// configuration errors; and the scoring against the sample's own scene at a
// small size with estimates made from the scene.

#include "zv_modes/Scene_flow_demo_system.h"

#include "tools/sceneflow_sample_scene.h"
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_core/opencv_compat.h"
#include "zv_input/object_extractor.h"
#include "zv_modes/tests/modes_test_support.h"
#include "zv_sceneflow/Scene_flow_estimator.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zv::Scene_flow_demo_system;
using zv_sample::point3;
using zv_sample::sceneflow_scene;

std::string details_of(const zv::exception_l& e) {
  const std::string text = e.what();
  const std::string::size_type at = text.find("Details: ");
  std::string details = at == std::string::npos ? text : text.substr(at + 9);
  if (!details.empty() && details.back() == '\n') details.pop_back();
  return details;
}

// Hands out batches of the given sizes; image i of the run is a 4 x 3 grey
// image whose pixels all hold i.
class scripted_extractor : public zv::object_extractor {
 public:
  explicit scripted_extractor(std::vector<int> sizes) : sizes_(std::move(sizes)) {}
  bool obtain_object_image(std::vector<IplImage*>*& batch, std::vector<CvRect*>*) override {
    if (next_ >= sizes_.size()) return false;
    batch = new std::vector<IplImage*>();
    for (int k = 0; k < sizes_[next_]; ++k)
      batch->push_back(zv::cv_compat::to_ipl_copy(cv::Mat(3, 4, CV_8UC1, cv::Scalar(image_++))));
    ++next_;
    return true;
  }

 private:
  std::vector<int> sizes_;
  size_t next_ = 0;
  int image_ = 0;
};

// Records the image numbers of every frame it is given; its look-up is set by
// each test.
class recording_estimator : public zv::Scene_flow_estimator {
 public:
  void update(std::vector<cv::Mat>* images) override {
    std::vector<int> ids;
    for (const cv::Mat& m : *images) ids.push_back(m.at<unsigned char>(0, 0));
    frames.push_back(ids);
  }
  bool flow_lookup_2d(const int& x, const int& y, const int&, std::vector<float>& flow) const override {
    if (lookup) lookup(x, y, flow);
    return true;
  }
  std::vector<std::vector<int>> frames;
  std::function<void(int, int, std::vector<float>&)> lookup;
};

zv::Camera sample_camera(const sceneflow_scene& scene) {
  zv::Camera camera;
  camera.set_resolution(scene.width, scene.height);
  camera.set_camera_params(scene.cx, scene.cy, scene.fx, scene.fy, scene.disp_to_dist);
  return camera;
}

class SceneFlowDemo : public zv_test::ConfigFolder {
 protected:
  // A mode over the scripted batches, `cameras` cameras of the sample scene at
  // 4 x 3, ground truth of `scored` zero frames (every pixel invalid).
  std::unique_ptr<Scene_flow_demo_system> scripted(std::vector<int> batches, int cameras, int scored = 8) {
    std::unique_ptr<Scene_flow_demo_system> mode(new Scene_flow_demo_system());
    mode->extractor = new scripted_extractor(std::move(batches));
    estimator_ = new recording_estimator();
    mode->estimator = estimator_;
    sceneflow_scene scene(4, 3);
    mode->cameras.assign(static_cast<size_t>(cameras), sample_camera(scene));
    for (auto& t : mode->ground_truth) {
      t.set_size({scored, 1});
      for (int n = 0; n < scored; ++n) t[n].set_size(4, 3);
    }
    mode->results_location = dir_ + "/";
    return mode;
  }
  recording_estimator* estimator_ = nullptr;
};

TEST_F(SceneFlowDemo, FramesAreOneImagePerCameraInBatchOrder) {
  struct Case {
    std::vector<int> batches;
    int cameras;
    std::vector<std::vector<int>> frames;
  } cases[] = {
      {{1, 1, 1, 1}, 2, {{0, 1}, {2, 3}}},
      {{2, 2, 2}, 2, {{0, 1}, {2, 3}, {4, 5}}},
      // Leftovers carry over; a batch never makes a frame of more than the cameras.
      {{3, 1}, 2, {{0, 1}, {2, 3}}},
      {{1, 3, 2}, 2, {{0, 1}, {2, 3}, {4, 5}}},
      // An empty batch completes nothing.
      {{2, 0, 2, 0}, 2, {{0, 1}, {2, 3}}},
      {{1, 1, 1}, 1, {{0}, {1}, {2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.batches));
    auto mode = scripted(c.batches, c.cameras);
    mode->gt_compare = false;
    testing::internal::CaptureStdout();
    mode->run();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(estimator_->frames, c.frames);
    EXPECT_EQ(mode->images_read, static_cast<int>(c.frames.size()) * c.cameras);
    EXPECT_NE(out.find("All images loaded for frame " + std::to_string(c.frames.size()) + "\n"), std::string::npos);
  }
  // The loaded-line counts frames before the batch, the completion line from 1.
  auto mode = scripted({1, 1, 1, 1}, 2);
  mode->gt_compare = false;
  testing::internal::CaptureStdout();
  mode->run();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string expected =
      "Beginning extraction\nframe 0 loaded 1 images\nframe 0 processed 1 images\n"
      "frame 0 loaded 1 images\nframe 0 processed 1 images\nAll images loaded for frame 1\n"
      "SF estimator updated\nSF drawn\nImages cleaned\nframe 1 loaded 1 images\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected);
}

TEST_F(SceneFlowDemo, ForwardModesDelayTimingAndScoring) {
  struct Case {
    int cameras, frames;
    bool forward_and_back, forward_est;
    int timed, scored;
  } cases[] = {
      {2, 2, false, false, 1, 1}, {2, 3, false, false, 2, 2}, {2, 2, true, false, 0, 0},
      {2, 3, true, false, 1, 1},  {2, 3, false, true, 1, 1},  {1, 2, true, false, 1, 0},
      {1, 3, false, true, 2, 1},  {1, 4, false, false, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cameras << " cameras, " << c.frames << " frames, " << c.forward_and_back
                                      << c.forward_est);
    auto mode = scripted(std::vector<int>(static_cast<size_t>(c.frames), c.cameras), c.cameras);
    mode->forward_and_back = c.forward_and_back;
    mode->forward_est = c.forward_est;
    testing::internal::CaptureStdout();
    mode->run();
    const std::string out = testing::internal::GetCapturedStdout();
    int timed = 0;
    const std::string timing = "run() : scene flow iteration time: ";
    for (std::string::size_type at = out.find(timing); at != std::string::npos; at = out.find(timing, at + 1))
      ++timed;
    EXPECT_EQ(timed, c.timed);
    EXPECT_EQ(mode->frames_scored, c.scored);
    EXPECT_EQ(mode->invalid_pixels, c.scored * 12);
    EXPECT_NE(out.find("Averaged over " + std::to_string(c.scored) + " frames, with " +
                       std::to_string(c.scored * 12) + " total invalid pixels skipped.\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/results.txt"));
  }
}

TEST_F(SceneFlowDemo, RunRefusals) {
  auto mode = scripted({2, 1}, 2);
  mode->gt_compare = false;
  testing::internal::CaptureStdout();
  try {
    mode->run();
    ADD_FAILURE() << "one frame was accepted";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e),
              "Failed to load sufficient images for scene flow estimation. 2 cameras were expected (with at least "
              "2 frames from each), but only 3 images were read");
    EXPECT_NE(std::string(e.what()).find("zv_modes/Scene_flow_demo_system("), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("virtual void zv::Scene_flow_demo_system::run()"), std::string::npos);
  }
  testing::internal::GetCapturedStdout();

  // A results folder that cannot take results.txt fails the run after the report.
  auto blocked = scripted({1, 1}, 1);
  blocked->results_location = dir_ + "/missing/";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_THROW(blocked->run(), zv::exception_l);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Averaged over 1 frames"), std::string::npos);
  // Its images could not be written either: each is reported, scoring went on.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not write " + dir_ + "/missing/Vz_(pixels)_C0_F0.png"),
            std::string::npos);

  Scene_flow_demo_system empty;
  testing::internal::CaptureStderr();
  empty.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Object extractor not initialised before calling run function.\n");
  EXPECT_TRUE(empty.run_refused);  // the dispatcher counts the run as failed
  empty.run_refused = false;
  empty.extractor = new scripted_extractor({1});
  testing::internal::CaptureStderr();
  empty.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Scene flow estimator was not created before system was run\n");
  EXPECT_TRUE(empty.run_refused);
}

// Configuration errors of init, from files: the extractor reads the two
// committed-style sample lines, the estimator is left unknown.
TEST_F(SceneFlowDemo, InitRefusals) {
  cv::imwrite(dir_ + "/a.png", cv::Mat(3, 4, CV_8UC3, cv::Scalar(1, 2, 3)));
  const std::string base = "mode=scene_flow_demo\nobject_extractor=region_cropper\nsample=" + dir_ +
                           "/a.png|-1|0|4|0|3|0\nbumblebee_params=0.5|0.5|1|1|4|3|0.1\n";
  sceneflow_scene scene(4, 3);
  scene.frames = 2;
  {
    std::ofstream gt(dir_ + "/gt.txt");
    for (const auto& t : scene.truth(true)) gt << t;
  }
  const std::string gt = "sf_gt_loc=" + dir_ + "/gt.txt\n";
  struct Case {
    std::string keys, message;
  } cases[] = {
      {"", "Scene_flow_demo_system::init() : num_viewpoints from config file was -1. It probably wasn't set."},
      {"num_viewpoints=2\n",
       "Scene_flow_demo_system::init() : num_viewpoints from config file was 2, but the camera vector had 1 entries. "
       "For legacy compatibility with old classifiers etc, make sure both parameters are correct."},
      {"num_viewpoints=1\n" + gt,
       "Scene_flow_demo_system::init() : sf_results_loc is not set in config file even though sf_gt_compare was "
       "true"},
      {"num_viewpoints=1\n" + gt + "sf_results_loc=" + dir_ + "/out/\nvalue_particle_upper_bounds=1|1\n",
       "Scene_flow_demo_system::init() : upper and/or lower particle bounds not set. Required for scaling ground "
       "truth, even when not use PSFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    zv::configuration cfg(write("c.cfg", base + c.keys));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      Scene_flow_demo_system mode(cfg);
      ADD_FAILURE() << "accepted";
    } catch (const zv::exception_l& e) {
      EXPECT_EQ(details_of(e), c.message);
      EXPECT_NE(std::string(e.what()).find("virtual void zv::Scene_flow_demo_system::init(zv::configuration&)"),
                std::string::npos);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("~Scene_flow_demo_system"), std::string::npos);
  }
  // The folder is made with ground truth only.
  zv::configuration plain(write("p.cfg", base + "num_viewpoints=1\nsf_results_loc=" + dir_ + "/plain/\n"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    // init alone leaves an unknown estimator null; the demo's constructor
    // refuses that before any frame is read.
    Scene_flow_demo_system mode;
    mode.init(plain);
    EXPECT_FALSE(mode.gt_compare);
    EXPECT_TRUE(mode.image_plane);
    EXPECT_EQ(mode.estimator, nullptr);
    try {
      Scene_flow_demo_system refused(plain);
      ADD_FAILURE() << "accepted";
    } catch (const zv::exception_l& e) {
      EXPECT_EQ(details_of(e), "Scene flow estimator was not created before system was run");
    }
  }
  zv::configuration scored(write("s.cfg", base + "num_viewpoints=1\n" + gt + "sf_results_loc=" + dir_ +
                                              "/scored/\nvalue_particle_upper_bounds=1\nvalue_particle_lower_bounds=0\n"));
  {
    Scene_flow_demo_system mode;
    mode.init(scored);
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/plain"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/scored"));
}

TEST_F(SceneFlowDemo, GroundTruthRefusals) {
  Scene_flow_demo_system mode;
  sceneflow_scene scene(4, 3);
  mode.cameras.push_back(sample_camera(scene));
  const auto truth = scene.truth(true);
  struct Case {
    std::function<void(std::vector<zv::tensor<zv::matrix<double>>>&)> change;
    std::string message;
  } cases[] = {
      {[](auto& t) { t[2].set_size({3}); },
       "Scene_flow_demo_system::load_gt() : tensor 3 of PATH is not two-dimensional (scored frame, camera); its "
       "sizes are Size: 1 { 3 } "},
      {[](auto& t) { t[4][1].set_size(4, 2); },
       "Scene_flow_demo_system::load_gt() : tensor 5 of PATH (sizes Size: 2 { 3 1 } ) holds a 4 by 2 matrix at "
       "element 1, smaller than camera 0's 4 x 3 image"},
      {[](auto& t) { t[0][0].set_size(3, 3); },
       "Scene_flow_demo_system::load_gt() : tensor 1 of PATH (sizes Size: 2 { 3 1 } ) holds a 3 by 3 matrix at "
       "element 0, smaller than camera 0's 4 x 3 image"},
  };
  for (const Case& c : cases) {
    auto changed = truth;
    c.change(changed);
    std::string path = dir_ + "/gt.txt";
    {
      std::ofstream out(path);
      for (const auto& t : changed) out << t;
    }
    std::string message = c.message;
    message.replace(message.find("PATH"), 4, path);
    testing::internal::CaptureStdout();
    try {
      mode.load_gt(path);
      ADD_FAILURE() << message;
    } catch (const zv::exception_l& e) {
      EXPECT_EQ(details_of(e), message);
    }
    testing::internal::GetCapturedStdout();
  }
  std::string path = dir_ + "/gt.txt";
  {
    std::ofstream out(path);
    for (const auto& t : truth) out << t;
  }
  testing::internal::CaptureStdout();
  mode.load_gt(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Scene_flow_demo_system::load_gt() : called\nScene_flow_demo_system::load_gt() : finished\n");
  EXPECT_NEAR(mode.ground_truth[3][2].get(3, 2), truth[3][2].get(3, 2), 1e-6);
}

// Scoring against the sample's scene at 40 x 30, frame by frame.
class SceneFlowScoring : public zv_test::ConfigFolder {
 protected:
  void SetUp() override {
    ConfigFolder::SetUp();
    mode_.cameras.push_back(sample_camera(scene_));
    mode_.results_location = dir_ + "/";
    estimator_ = new recording_estimator();
    mode_.estimator = estimator_;
  }
  void use_truth(bool image_plane) {
    mode_.image_plane = image_plane;
    mode_.ground_truth = scene_.truth(image_plane);
  }
  // The estimate made from the scene for scored frame n: P seen through the
  // pixel at frame n + 1, and `motion` (zeros where nothing is seen).
  void estimate_from_scene(point3 motion, double x_offset = 0) {
    estimator_->lookup = [this, motion, x_offset](int x, int y, std::vector<float>& flow) {
      point3 p, p0;
      if (!scene_.intersect(0, mode_.frames_scored + 1, x, y, p, p0)) return;
      const double values[6] = {p.x + x_offset, p.y, p.z, motion.x, motion.y, motion.z};
      for (int k = 0; k < 6; ++k) flow[static_cast<size_t>(k)] = static_cast<float>(values[k]);
    };
  }
  void score(int frames) {
    testing::internal::CaptureStdout();
    for (int k = 0; k < frames; ++k) mode_.calculate_performance();
    out_ = testing::internal::GetCapturedStdout();
  }
  // Pixels the ground truth marks invalid in scored frames 0..frames-1, and the
  // RMS optical-flow magnitude of the valid ones, per frame.
  int invalid_count(int frames, std::vector<double>* rms_of = nullptr) const {
    int invalid = 0;
    for (int n = 0; n < frames; ++n) {
      double sum = 0;
      int valid = 0;
      for (int x = 0; x < scene_.width; ++x)
        for (int y = 0; y < scene_.height; ++y) {
          double v[6];
          scene_.image_plane_truth(n, x, y, v);
          if (v[2] == 0 || v[3] == 255) {
            ++invalid;
          } else {
            sum += v[3] * v[3] + v[4] * v[4];
            ++valid;
          }
        }
      if (rms_of != nullptr) rms_of->push_back(std::sqrt(sum / valid));
    }
    return invalid;
  }

  sceneflow_scene scene_{40, 30};
  Scene_flow_demo_system mode_;
  recording_estimator* estimator_ = nullptr;
  std::string out_;
};

TEST_F(SceneFlowScoring, ExactFlowScoresFullCoverageAndNoError) {
  use_truth(true);
  estimate_from_scene(scene_.motion);
  score(3);
  const double f = mode_.frames_scored;
  EXPECT_EQ(mode_.frames_scored, 3);
  EXPECT_DOUBLE_EQ(mode_.coverage_sum / f, 1.0);
  EXPECT_EQ(mode_.invalid_pixels, invalid_count(3));
  EXPECT_GT(mode_.invalid_pixels, 0);
  for (double rms : {mode_.rms_of_sum, mode_.rms_sf_sum, mode_.rms_z_pixels_sum, mode_.rms_vz_pixels_sum})
    EXPECT_LT(rms / f, 1e-5);
  // The angles' cosines land on either side of 1 by rounding: finite, near 0.
  EXPECT_TRUE(std::isfinite(mode_.aae_sf_sum));
  EXPECT_TRUE(std::isfinite(mode_.aae_of_sum));
  EXPECT_LT(mode_.aae_sf_sum / f, 0.05);
  EXPECT_LT(mode_.aae_of_sum / f, 0.5);  // float positions, flows under a pixel
  // Fourteen images per scored frame, named by the frames scored before it.
  const char* names[] = {"Angle_2D_Error", "Op_flow_error", "Op_flow_GT",       "Op_flow",          "Angle_3D_Error",
                         "Sc_flow_error",  "Sc_flow_GT",    "Sc_flow",          "Z_(pixels)_error", "Z_(pixels)_GT",
                         "Z_(pixels)",     "Vz_(pixels)_error", "Vz_(pixels)_GT", "Vz_(pixels)"};
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.path().extension() == ".png";
  EXPECT_EQ(files, 3 * 14);
  for (const char* name : names)
    for (int n = 0; n < 3; ++n) {
      const std::string path = dir_ + "/" + name + "_C0_F" + std::to_string(n) + ".png";
      const cv::Mat image = cv::imread(path);
      EXPECT_EQ(image.size(), cv::Size(40, 30)) << path;
    }
  EXPECT_NE(out_.find("Scene_flow_demo_system::calculate_performance() : called\n"
                      "Scene_flow_demo_system::image_plane_performance() : called\nmin=0 max=15\n"),
            std::string::npos);
}

TEST_F(SceneFlowScoring, ZeroMotionScoresTheGroundTruthsFlow) {
  use_truth(true);
  estimate_from_scene(point3{0, 0, 0});
  score(2);
  std::vector<double> rms;
  invalid_count(2, &rms);
  EXPECT_NEAR(mode_.rms_of_sum, (rms[0] + rms[1]) / 60, 1e-6);
  // By the +1 terms a zero estimate scores near 0 degrees in 3-D, though it
  // misses the whole motion: baselines compare on RMS.
  EXPECT_LT(mode_.aae_sf_sum / 2, 1.0);
  EXPECT_DOUBLE_EQ(mode_.coverage_sum, 2.0);
}

// An estimate a little off the true motion, scored over two frames: every
// accumulator is pinned to the bit, so a faster pixel loop must keep the
// arithmetic as it is.
TEST_F(SceneFlowScoring, PinnedSumsOfAnEstimateOffTheMotion) {
  use_truth(true);
  mode_.write_images = false;
  estimate_from_scene(point3{scene_.motion.x * 1.3, scene_.motion.y - 0.004, scene_.motion.z * 0.8});
  score(2);
  const double sums[] = {mode_.coverage_sum,  mode_.rms_vz_pixels_sum, mode_.nrms_vz_sum, mode_.rms_z_pixels_sum,
                         mode_.nrms_z_sum,    mode_.rms_of_sum,        mode_.nrms_of_sum, mode_.aae_of_sum,
                         mode_.aae_sf_sum,    mode_.rms_sf_sum};
  const double pinned[] = {0x1p+1,
                           0x1.69e3e134b7868p-8,
                           0x1.b12eea5df4076p+2,
                           0x1.8ccffeee37413p-26,
                           0x1.7bd3e41d21ebp-19,
                           0x1.bacdf25056e2p-9,
                           0x1.ba32b21f00d1ep-2,
                           0x1.1fccbaf5601a7p+5,
                           0x1.57f572de72dbep+3,
                           0x1.a814fb7b64f5ap-9};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sums[i], pinned[i]) << "accumulator " << i;
  EXPECT_EQ(mode_.invalid_pixels, invalid_count(2));
}

TEST_F(SceneFlowScoring, AnEstimateOffItsPixelEndsTheRun) {
  use_truth(true);
  // 0.6 px along x at depth z is 0.6 z / width in x.
  estimator_->lookup = [this](int x, int y, std::vector<float>& flow) {
    point3 p, p0;
    if (!scene_.intersect(0, 1, x, y, p, p0)) return;
    flow = {static_cast<float>(p.x + 0.6 * p.z / scene_.width), static_cast<float>(p.y), static_cast<float>(p.z),
            0, 0, 0};
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    mode_.calculate_performance();
    ADD_FAILURE() << "accepted";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e).rfind("Scene_flow_demo_system::image_plane_performance() : the weighted average of "
                                  "particles labelled as being ",
                                  0),
              0u)
        << details_of(e);
    EXPECT_NE(details_of(e).find(" in camera 0 had real world position "), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("void zv::Scene_flow_demo_system::image_plane_performance()"),
              std::string::npos);
  }
  testing::internal::GetCapturedStdout();
  // The column offset first, then a blank; the float position leaves it a few
  // millionths of a pixel off 0.6.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NEAR(std::strtod(err.c_str(), nullptr), 0.6, 1e-4) << err;
  EXPECT_NE(err.find(' '), std::string::npos) << err;
}

TEST_F(SceneFlowScoring, MetricComparisonWritesThirteenImages) {
  use_truth(false);
  estimate_from_scene(scene_.motion);
  score(1);
  // In the scene's centimetres: float positions near 200 keep about 1e-5.
  EXPECT_LT(mode_.rms_vx_sum + mode_.rms_vy_sum + mode_.rms_vz_metric_sum + mode_.rms_z_metric_sum, 1e-4);
  EXPECT_LT(mode_.aae_sf_sum, 0.05);
  EXPECT_EQ(mode_.aae_of_sum, 0.0);
  EXPECT_DOUBLE_EQ(mode_.coverage_sum, 1.0);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.path().extension() == ".png";
  EXPECT_EQ(files, 13);
  for (const char* name : {"Error_Z", "GT_Z", "Z", "Flow_Vx", "GT_Vz", "AAE"})
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + name + "_C0_F0.png")) << name;
  EXPECT_NE(out_.find("Scene_flow_demo_system::gt_compare() : called\nz min "), std::string::npos);
  EXPECT_NE(out_.find("particles="), std::string::npos);
  EXPECT_NE(out_.find("\ntot cov=1\nScene_flow_demo_system::gt_compare() : finished\n"), std::string::npos);
}

// One frame of 8 x 6 made by hand: three pixels scored with known errors, one
// valid pixel the estimator misses, the 44 others invalid. The estimate is the
// truth's depth plus an offset and one motion for every pixel (distinct
// components), so each error differs per pixel; every accumulator is checked
// against its value worked out from those errors, the untouched ones at 0.
TEST(SceneFlowScoringByHand, EveryAccumulatorOfKnownErrors) {
  using acc = double Scene_flow_demo_system::*;
  struct pixel {
    int x, y;
    double truth[4];  // image plane: d, u, v, dz; metric: Z, Vx, Vy, Vz
    bool missed;
  };
  struct comparison {
    const char* name;
    bool image_plane;
    std::vector<pixel> pixels;
    double depth_offset;  // disparity (image plane) or metres (metric)
    double motion[3];     // image-plane flow (u, v, disparity change), or velocity
    std::vector<std::pair<acc, double>> expected;  // the others stay 0
  };
  const comparison comparisons[] = {
      {"image plane",
       true,
       {{5, 3, {4, 1, 2, 0.5}, false},
        {6, 4, {6, -1, 1, -0.5}, false},
        {4, 2, {5, 2, -1, 1}, false},
        {3, 3, {8, 0, 0.5, 0}, true},    // sets the disparity maximum and the flow minimum
        {2, 2, {5, 255, 0, 0}, false}},  // flow magnitude 255: invalid
       0.5,
       {1.5, -0.5, 0.25},
       {{&Scene_flow_demo_system::coverage_sum, 0.75},
        // e_vz = dz - 0.25 = 0.25, -0.75, 0.75: RMS 0.6291528696
        {&Scene_flow_demo_system::rms_vz_pixels_sum, 0.6291528696 * 0.25},
        {&Scene_flow_demo_system::nrms_vz_sum, 0.6291528696 / (8 - 4) * 250},
        // e_d = -0.5 everywhere
        {&Scene_flow_demo_system::rms_z_pixels_sum, 0.5 / 5},
        {&Scene_flow_demo_system::nrms_z_sum, 0.5 / (8 - 4) * 20},
        // e_of = |(u, v)| - |(1.5, -0.5)| = 0.6549291474, -0.1669252677, 0.6549291474
        {&Scene_flow_demo_system::rms_of_sum, 0.5433625006 / 60},
        {&Scene_flow_demo_system::nrms_of_sum, 0.5433625006 / (2.2360679775 - 0.5) * 1.7},
        // |angle| between (u, v) and the flow: 81.8698976458, 153.4349488229, 8.1301023542
        {&Scene_flow_demo_system::aae_of_sum, 81.1449829410},
        // 3-D angles with the +1 terms: 69.6272645231, 109.3154193590, 15.1528385774
        {&Scene_flow_demo_system::aae_sf_sum, 64.6985074865},
        // e_sf = 0.6905067881, -0.1007810594, 0.8487086834
        {&Scene_flow_demo_system::rms_sf_sum, 0.6343665806 / 60}}},
      {"metric",
       false,
       {{1, 1, {2, 0.1, 0.2, -0.1}, false},
        {2, 1, {3, -0.2, 0.1, 0.3}, false},
        {3, 0, {2.5, 0.3, -0.1, 0.2}, false},
        {0, 0, {4, 0.5, 0.5, 0.5}, true}},
       0.25,
       {0.05, -0.3, 0.15},
       {{&Scene_flow_demo_system::coverage_sum, 0.75},
        // e_x = 0.05, -0.25, 0.25
        {&Scene_flow_demo_system::rms_vx_sum, 0.2061552813},
        // e_y = 0.5, 0.4, 0.2
        {&Scene_flow_demo_system::rms_vy_sum, 0.3872983346},
        // e_vz = -0.25, 0.15, 0.05
        {&Scene_flow_demo_system::rms_vz_metric_sum, 0.1707825128},
        {&Scene_flow_demo_system::rms_z_metric_sum, 0.25},
        // 3-D angles with the +1 terms: 30.8320604613, 26.8948245399, 17.4543007646
        {&Scene_flow_demo_system::aae_sf_sum, 25.0603952553}}},
  };
  const struct {
    acc member;
    const char* name;
  } all[] = {{&Scene_flow_demo_system::rms_vx_sum, "rms_vx_sum"},
             {&Scene_flow_demo_system::rms_vy_sum, "rms_vy_sum"},
             {&Scene_flow_demo_system::coverage_sum, "coverage_sum"},
             {&Scene_flow_demo_system::rms_vz_metric_sum, "rms_vz_metric_sum"},
             {&Scene_flow_demo_system::rms_vz_pixels_sum, "rms_vz_pixels_sum"},
             {&Scene_flow_demo_system::nrms_vz_sum, "nrms_vz_sum"},
             {&Scene_flow_demo_system::rms_z_metric_sum, "rms_z_metric_sum"},
             {&Scene_flow_demo_system::rms_z_pixels_sum, "rms_z_pixels_sum"},
             {&Scene_flow_demo_system::nrms_z_sum, "nrms_z_sum"},
             {&Scene_flow_demo_system::rms_of_sum, "rms_of_sum"},
             {&Scene_flow_demo_system::nrms_of_sum, "nrms_of_sum"},
             {&Scene_flow_demo_system::aae_of_sum, "aae_of_sum"},
             {&Scene_flow_demo_system::aae_sf_sum, "aae_sf_sum"},
             {&Scene_flow_demo_system::rms_sf_sum, "rms_sf_sum"}};
  for (const comparison& c : comparisons) {
    SCOPED_TRACE(c.name);
    Scene_flow_demo_system mode;
    zv::Camera camera;
    camera.set_resolution(8, 6);
    camera.set_camera_params(0.5, 0.5, 1, 1, 0.1);
    mode.cameras.push_back(camera);
    mode.image_plane = c.image_plane;
    mode.write_images = false;
    for (auto& t : mode.ground_truth) {
      t.set_size({1, 1});
      t[0].set_size(8, 6);
    }
    for (const pixel& p : c.pixels)
      for (int k = 0; k < 4; ++k) mode.ground_truth[static_cast<size_t>(2 + k)][0].set(p.x, p.y, p.truth[k]);
    recording_estimator* estimator = new recording_estimator();
    mode.estimator = estimator;
    estimator->lookup = [&c, &camera](int x, int y, std::vector<float>& flow) {
      for (const pixel& p : c.pixels) {
        if (p.x != x || p.y != y || p.missed) continue;
        const double* m = c.motion;
        double e[6] = {0, 0, p.truth[0] + c.depth_offset, m[0], m[1], m[2]};
        if (c.image_plane) {
          // The point seen at (x, y) with the offset disparity, and where it was
          // before the flow.
          const double d = p.truth[0] + c.depth_offset;
          double q[3];
          camera.unproject(x, y, d, e[0], e[1], e[2]);
          camera.unproject(x - m[0], y - m[1], d - m[2], q[0], q[1], q[2]);
          for (int k = 0; k < 3; ++k) e[3 + k] = e[k] - q[k];
        }
        for (int k = 0; k < 6; ++k) flow[static_cast<size_t>(k)] = static_cast<float>(e[k]);
      }
    };
    testing::internal::CaptureStdout();
    mode.calculate_performance();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mode.frames_scored, 1);
    EXPECT_EQ(mode.invalid_pixels, 44);
    for (const auto& a : all) {
      double want = 0;
      for (const auto& [member, value] : c.expected)
        if (member == a.member) want = value;
      EXPECT_NEAR(mode.*a.member, want, 1e-6 * std::max(1.0, std::fabs(want))) << a.name;
    }
  }
}

TEST_F(SceneFlowScoring, ReportLines) {
  mode_.frames_scored = 2;
  mode_.invalid_pixels = 7;
  mode_.coverage_sum = 1.5;
  mode_.total_iteration_time = 30;
  mode_.rms_vz_pixels_sum = 1;
  mode_.rms_z_pixels_sum = 2;
  mode_.rms_of_sum = 3;
  mode_.rms_sf_sum = 4;
  mode_.nrms_vz_sum = 5;
  mode_.nrms_z_sum = 6;
  mode_.nrms_of_sum = 7;
  mode_.aae_of_sum = 8;
  mode_.aae_sf_sum = 9;
  const std::string report = mode_.compose_report(4);
  const std::string::size_type run_at = report.find("Test run at ");
  ASSERT_NE(run_at, std::string::npos);
  const std::string::size_type run_end = report.find('\n', run_at);
  EXPECT_EQ(report.substr(0, run_at),
            "Averaged over 2 frames, with 7 total invalid pixels skipped.\nAverage coverage 75 %\n"
            "Average scene flow iteration time: 10 ms.\n");
  EXPECT_EQ(report.substr(run_end + 1),
            "\n--------------------Pixels and Frames---------------\n---RMS---\n"
            "Z Velocity = 0.5 disparity/frame\nZ Position = 1 disparies\nOptical Flow = 1.5 pixels/frame\n"
            "Scene Flow = 2 pixels/frame\n---NRMS---\nZ Velocity = 2.5 % (based on z gt, not vz)\n"
            "Z Position = 3 %\nOptical Flow = 3.5 %\n---AAE---\nOptical Flow = 4 degrees\n"
            "Scene Flow = 4.5 degrees\n");
  mode_.image_plane = false;
  mode_.rms_vx_sum = 1;
  mode_.rms_vy_sum = 2;
  mode_.rms_vz_metric_sum = 3;
  mode_.rms_z_metric_sum = 4;
  const std::string metric = mode_.compose_report(4);
  EXPECT_EQ(metric.substr(metric.find('\n', metric.find("Test run at ")) + 1),
            "\n--------------------Meters and Seconds---------------\n---RMS---\n"
            "X Velocity = 0.5 m/s\nY Velocity = 1 m/s\nZ Velocity = 1.5 m/s\nZ Position = 2 m\n"
            "---AAE---\nOptical Flow = 4 degrees\nScene Flow = 4.5 degrees\n");
}

TEST_F(SceneFlowScoring, ErrorImages) {
  // An empty range writes a flat image instead of dividing by zero.
  cv::Mat values(3, 4, CV_64FC3, cv::Scalar(2, 2, 2));
  values.at<cv::Vec3d>(1, 1) = cv::Vec3d(5, 5, 5);
  std::string path = dir_ + "/flat.png";
  testing::internal::CaptureStdout();
  mode_.write_error_image(path, values, 3, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "min=3 max=3\n");
  const cv::Mat flat = cv::imread(path);
  ASSERT_EQ(flat.size(), cv::Size(4, 3));
  EXPECT_EQ(flat.at<cv::Vec3b>(1, 1), flat.at<cv::Vec3b>(0, 0));
  EXPECT_EQ(values.at<cv::Vec3d>(1, 1), cv::Vec3d(2, 2, 2));  // shifted in place
  // The range maps onto the colour map's ends.
  cv::Mat ramp(1, 2, CV_64FC3, cv::Scalar(0, 0, 0));
  ramp.at<cv::Vec3d>(0, 1) = cv::Vec3d(10, 10, 10);
  std::string ramp_path = dir_ + "/ramp.png";
  testing::internal::CaptureStdout();
  mode_.write_error_image(ramp_path, ramp, 0, 10);
  testing::internal::GetCapturedStdout();
  cv::Mat grey(1, 2, CV_8UC3, cv::Scalar(0, 0, 0)), expected;
  grey.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 255, 255);
  cv::applyColorMap(grey, expected, cv::COLORMAP_RAINBOW);
  EXPECT_EQ(cv::norm(cv::imread(ramp_path), expected, cv::NORM_INF), 0.0);
  // An unwritable file is reported with its path; nothing is raised.
  std::string bad = dir_ + "/no/such/folder/x.png";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  mode_.write_error_image(bad, values, 0, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not write " + bad + "\n"), std::string::npos);
}

}  // namespace
