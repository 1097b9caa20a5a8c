// The demo estimator: its averaging thread packs the wrapped estimator's
// look-ups, its results equal the plain particle estimator's, the live depth
// camera's averaging rule, and an averaging error reaching the next update.

#include "sf_scene_support.h"

#include "zv_sceneflow/Particle_scene_flow_demo.h"
#include "zv_sceneflow/Particle_scene_flow_estimator.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sf_test::plane_scene;

// The scene's configuration for `frames` frames, structure files written.
std::unique_ptr<zv::configuration> scene_config(const plane_scene& s, const sf_test::temp_dir& dir, int frames,
                                                const sf_test::key_values& extra = {}) {
  auto cfg = s.config(2, extra);
  for (int k = 0; k < frames; ++k) cfg->set_param("sf_gt_disp_loc", s.write_disparity(dir, k));
  cfg->set_param("sf_results_loc", dir.path + "/");
  return cfg;
}

std::vector<cv::Mat> frame_images(const plane_scene& s, int frame) { return {s.render(0, frame), s.render(1, frame)}; }

// Every successful camera-0 look-up, x outer, y inner.
std::vector<std::vector<float>> serial_lookups(const zv::Scene_flow_estimator& est, int width, int height) {
  std::vector<std::vector<float>> found;
  std::vector<float> flow;
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y)
      if (est.flow_lookup_2d(x, y, 0, flow)) found.push_back(flow);
  return found;
}

TEST(ParticleSceneFlowDemoThreaded, AveragesEqualASerialLoopAndThePlainEstimator) {
  plane_scene s;
  s.T[0] = 0.05;
  sf_test::temp_dir dir;
  auto plain_cfg = scene_config(s, dir, 3);
  auto demo_cfg = scene_config(s, dir, 3);
  std::unique_ptr<zv::Particle_scene_flow_estimator> plain;
  std::unique_ptr<zv::Particle_scene_flow_demo> demo;
  sf_test::capture([&] { plain.reset(new zv::Particle_scene_flow_estimator(*plain_cfg)); });
  sf_test::seed(3);
  for (int k = 0; k < 3; ++k) {
    std::vector<cv::Mat> images = frame_images(s, k);
    sf_test::capture([&] { plain->update(&images); });
  }
  sf_test::capture([&] { demo.reset(new zv::Particle_scene_flow_demo(*demo_cfg)); });
  EXPECT_EQ(demo->averaged.size(), 64u * 48u);
  sf_test::seed(3);
  for (int k = 0; k < 3; ++k) {
    std::vector<cv::Mat> images = frame_images(s, k);
    sf_test::capture([&] { demo->update(&images); });
    sf_test::capture([&] { demo->join_averaging(); });
    SCOPED_TRACE(k);
    const auto expected = serial_lookups(*demo, 64, 48);
    ASSERT_EQ(demo->averaged_count, static_cast<int>(expected.size()));
    EXPECT_TRUE(demo->frame_ready);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(demo->averaged[i], expected[i]) << i;
    if (k == 0) {
      EXPECT_EQ(demo->averaged_count, 0);  // the first update only loads structure
    }
  }
  EXPECT_GT(demo->averaged_count, 64 * 48 / 2);
  // Same seed, same frames: the demo's look-ups are the plain estimator's.
  EXPECT_EQ(serial_lookups(*demo, 64, 48), serial_lookups(*plain, 64, 48));
  sf_test::capture([&] {
    demo.reset();
    plain.reset();
  });
}

// The wrapped update and the pass replaced: only the averaging rule remains.
class counting_demo : public zv::Particle_scene_flow_demo {
 public:
  ~counting_demo() override {
    try {
      join_averaging();
    } catch (...) {
    }
  }
  int passes = 0;
  int failing_pass = 0;  // 1-based; 0: none fails (set before the first update)

 protected:
  void update_estimator(std::vector<cv::Mat>*) override {}
  void average_pass() override {
    ++passes;
    if (passes == failing_pass) throw std::runtime_error("pass failed");
  }
};

TEST(ParticleSceneFlowDemoThreaded, LiveDepthCameraAveragesEverySecondUpdate) {
  struct Case {
    const char* extractor;
    std::vector<int> passes_after;  // after updates 1..6
  } cases[] = {
      {"live_kinect", {0, 1, 1, 2, 2, 3}},
      {"region_cropper", {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extractor);
    counting_demo demo;
    demo.object_extractor_type = c.extractor;
    std::vector<cv::Mat> images;
    for (int k = 0; k < 6; ++k) {
      demo.update(&images);
      demo.join_averaging();
      EXPECT_EQ(demo.passes, c.passes_after[static_cast<size_t>(k)]) << "update " << k + 1;
    }
  }
}

TEST(ParticleSceneFlowDemoThreaded, AFailedPassSurfacesAtTheNextUpdate) {
  counting_demo demo;
  std::vector<cv::Mat> images;
  demo.failing_pass = 1;
  demo.update(&images);  // the pass fails in its thread
  try {
    demo.update(&images);
    ADD_FAILURE() << "the failed pass was not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "pass failed");
  }
  EXPECT_EQ(demo.passes, 1);  // the failing update started nothing
  demo.update(&images);       // reported once: the next update goes on
  demo.join_averaging();
  EXPECT_EQ(demo.passes, 2);
}

TEST(ParticleSceneFlowDemo, RefusesAConfigurationWithoutCameras) {
  auto cfg = sf_test::filter_config(10, 0);
  const std::string text = sf_test::raised([&] { zv::Particle_scene_flow_demo demo(*cfg); });
  EXPECT_NE(text.find("Particle_scene_flow_demo::init() : no cameras (bumblebee_params) in the configuration"),
            std::string::npos)
      << text;
  // Built and destroyed without an update or draw: no thread, no lines of its own.
  sf_test::captured c = sf_test::capture([] { zv::Particle_scene_flow_demo demo; });
  EXPECT_EQ(c.out.find("Waiting"), std::string::npos);
  EXPECT_EQ(c.out.find("display"), std::string::npos);
}

}  // namespace
