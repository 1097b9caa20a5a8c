/*
 * Checks the base estimator on its own, through a subclass that overrides nothing, and the factory
 * that builds estimators by name. The base answers draw and look-ups with an exception, swaps its
 * preset pyramid settings for those of a configuration, and releases both pyramids when destroyed.
 * Release shows in two ways: the text the destructor prints, caught by quiet_delete, and the
 * reference count of a matrix whose pixels the pyramids share.
 */
#include "zv_core/configuration.h"
#include "zv_core/exception_l.h"
#include "zv_sceneflow/Scene_flow_estimator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::Scene_flow_estimator;

// An estimator that overrides nothing, so every call reaches the base.
class bare_estimator : public Scene_flow_estimator {
 public:
  bare_estimator() = default;
  explicit bare_estimator(zv::configuration& cfg) : Scene_flow_estimator(cfg) {}
};

// Takes ownership: the object is gone on return, so callers pass a raw or released pointer.
// googletest allows one stdout capture at a time, so this must not run inside another.
std::string quiet_delete(Scene_flow_estimator* estimator) {
  ::testing::internal::CaptureStdout();
  delete estimator;
  return ::testing::internal::GetCapturedStdout();
}

const char* const destructor_lines =
    "~Scene_flow_estimator() : destructor called\n"
    "~Scene_flow_estimator() : destructor finished\n";

TEST(SceneFlowEstimator, BaseDrawAndLookupsRaiseInsteadOfAnswering) {
  bare_estimator estimator;
  // Filled with 7s so that a look-up that writes before it raises is noticed at the end.
  std::vector<float> flow(6, 7.0f);
  struct call_case {
    const char* signature;
    const char* details;
    std::function<void()> call;
  } cases[] = {
      {"virtual int zv::Scene_flow_estimator::draw(int)", "Draw function called from Scene_flow_estimator base class",
       [&] { estimator.draw(10); }},
      {"virtual bool zv::Scene_flow_estimator::flow_lookup_3d(const double&, const double&, const double&, "
       "std::vector<float>&) const",
       "Scene_flow_estimator::flow_lookup_3d() : called from base class!",
       [&] { estimator.flow_lookup_3d(1.0, 2.0, 3.0, flow); }},
      {"virtual bool zv::Scene_flow_estimator::flow_lookup_2d(const int&, const int&, const int&, "
       "std::vector<float>&) const",
       "Scene_flow_estimator::flow_lookup_2d() : called from base class!", [&] { estimator.flow_lookup_2d(1, 2, 0, flow); }},
  };
  for (const call_case& c : cases) {
    SCOPED_TRACE(c.details);
    try {
      c.call();
      ADD_FAILURE() << "no exception_l";
    } catch (const zv::exception_l& e) {
      const std::string text = e.what();
      EXPECT_EQ(e.level, 0);
      // rfind with position 0 matches at the start or not at all. The text between this bracket
      // and the tail below is left unchecked.
      EXPECT_EQ(text.rfind("zv_sceneflow/Scene_flow_estimator(", 0), 0u) << text;
      const std::string tail = std::string(")\n") + c.signature + "\nDetails: " + c.details + "\n";
      // Without this stop a short text would make the unsigned subtraction below wrap, and substr
      // would throw.
      ASSERT_GE(text.size(), tail.size());
      EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
  }
  EXPECT_EQ(flow, std::vector<float>(6, 7.0f));  // the output is left alone
  estimator.update(nullptr);  // the base ignores a frame
}

TEST(SceneFlowEstimator, PresetsGiveWayToTheConfigurationsDefaultsAndValues) {
  std::unique_ptr<bare_estimator> preset(new bare_estimator());
  EXPECT_EQ(preset->pyramid_levels, 1);
  EXPECT_EQ(preset->pyramid_scale_factor, 32.0);
  EXPECT_EQ(preset->previous_pyramid, nullptr);
  EXPECT_EQ(preset->current_pyramid, nullptr);

  zv::configuration defaults;
  bare_estimator* from_defaults = new bare_estimator(defaults);
  // An empty configuration gives 0 and 0.5, not the presets 1 and 32, so building from one differs
  // from default construction.
  EXPECT_EQ(from_defaults->pyramid_levels, 0);
  EXPECT_EQ(from_defaults->pyramid_scale_factor, 0.5);

  zv::configuration set;
  set.set_param("sf_pyramid_levels", "3");
  set.set_param("sf_pyramid_scale_factor", "0.25");
  preset->init(set);
  EXPECT_EQ(preset->pyramid_levels, 3);
  EXPECT_EQ(preset->pyramid_scale_factor, 0.25);

  EXPECT_EQ(quiet_delete(from_defaults), destructor_lines);
  EXPECT_EQ(quiet_delete(preset.release()), destructor_lines);
}

// A pyramid slot with one entry per flag, null where the flag is false; each
// entry holds two levels sharing their pixels with `pixels`.
Scene_flow_estimator::pyramid_set* make_slot(const std::vector<bool>& present, const cv::Mat& pixels) {
  auto* slot = new Scene_flow_estimator::pyramid_set();
  // Copying a cv::Mat shares its pixels and raises their reference count, so one true flag adds
  // two holders.
  for (bool p : present) slot->push_back(p ? new std::vector<cv::Mat>{pixels, pixels} : nullptr);
  return slot;
}

// The asking matrix is counted too, so unshared pixels give 1. The matrix must own allocated data,
// since u is null otherwise.
int holders(const cv::Mat& m) { return m.u->refcount; }

TEST(SceneFlowEstimator, ClearPyramidSkipsNullSlotsAndEntries) {
  const cv::Mat pixels(4, 6, CV_8UC1, cv::Scalar(9));
  bare_estimator estimator;

  Scene_flow_estimator::pyramid_set* slot = nullptr;
  estimator.clear_pyramid(slot);
  EXPECT_EQ(slot, nullptr);

  slot = make_slot({true, false, true, false}, pixels);
  // One for pixels itself plus two entries of two levels: 1 + 2 x 2 = 5.
  EXPECT_EQ(holders(pixels), 5);
  estimator.clear_pyramid(slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(holders(pixels), 1);  // every level released; leaks are the sanitizer's to find

  slot = make_slot({}, pixels);
  estimator.clear_pyramid(slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(quiet_delete(new bare_estimator()), destructor_lines);
}

TEST(SceneFlowEstimator, DestructorClearsBothPyramids) {
  const cv::Mat pixels(3, 3, CV_32FC1, cv::Scalar(1.5));
  bare_estimator* estimator = new bare_estimator();
  estimator->previous_pyramid = make_slot({true, true}, pixels);
  estimator->current_pyramid = make_slot({false, true}, pixels);
  // 1 for pixels, 4 from the full slot and 2 from the half-empty one. The slots now belong to the
  // estimator, whose destructor has to free them.
  EXPECT_EQ(holders(pixels), 7);
  EXPECT_EQ(quiet_delete(estimator), destructor_lines);
  EXPECT_EQ(holders(pixels), 1);
}

TEST(SceneFlowEstimatorFactory, RefusesNamesItDoesNotKnow) {
  // Exact comparison: case and blanks matter, and the empty default is refused too.
  for (const char* name : {"", "Particles", "particles ", "optical_flow"}) {
    SCOPED_TRACE(name);
    zv::configuration cfg;
    // For the empty name the key stays unset, so that row tests the factory's default.
    if (*name != '\0') cfg.set_param("sf_estimator", name);
    ::testing::internal::CaptureStderr();
    Scene_flow_estimator* estimator = zv::create_sf_estimator(cfg);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(estimator, nullptr);
    EXPECT_EQ(err, std::string("Unrecognised Scene flow estimator type: ") + name + "\n");
    delete estimator;
  }
}

}  // namespace
