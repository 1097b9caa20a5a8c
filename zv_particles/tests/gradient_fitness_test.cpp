#include "zv_particles/ff_gc.h"
#include "zv_particles/ff_linear_bc.h"
#include "zv_particles/ff_linear_gc.h"
#include "zv_particles/ff_ofc.h"
#include "zv_particles/fitness_factory.h"
#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_particles/fitness_function_brightness_consistency_inverse.h"
#include "zv_particles/fitness_function_patch_ssd.h"

#include "camera_fitness_support.h"
#include "particle_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <typeinfo>

using zv::ff_gc;
using zv::ff_linear_gc;
using zv::ff_ofc;
using namespace zv_test;

namespace {

constexpr int W = 16, H = 12;

// Row r of the matrix that `f` samples for camera `cam`, slot `frame`.
template <class F>
std::vector<double> sampled_row(F& f, stack_inputs& in, unsigned cam, int frame, int cols) {
  std::vector<void*> s = in.copy(0);
  std::vector<cv::Mat>* images = nullptr;
  f.handle_inputs(&s, images);
  zv::matrix<double> m;
  m.set_size(static_cast<int>(images->size()), cols);
  f.read_colours(m, images, cam, frame);
  return m.get_row(frame + cam * f.frames_per_cam);
}

}  // namespace

TEST(GradientConsistency, DerivativesOfRampsBordersAndTheMarkerStandIn) {
  ff_gc f(*camera_config(W, H), 0);
  struct row {
    std::function<double(int, int)> image;
    projection at;
    double dy, dx;
  } rows[] = {
      {[](int, int y) { return 50 + y; }, {5, 5}, 2, 0},
      {[](int x, int) { return 50 + x; }, {5, 5}, 0, 2},
      {[](int x, int y) { return 7 * x + 3 * y; }, {4.5, 6.25}, 6, 14},  // fractional position, same slopes
      {[](int, int) { return 80; }, {3, 3}, 0, 0},
      // At (0, 0) the missing neighbours repeat row and column 0: rows 0, 0, 1.
      {[](int, int y) { return 50 + y; }, {0, 0}, 1, 0},
      {[](int, int y) { return 50.0 - 0.5 * y; }, {5, 5}, -1.001, 0},  // a response of exactly -1
  };
  for (const row& r : rows) {
    stack_inputs in(std::vector<cv::Mat>(4, painted(W, H, r.image, CV_32FC1)), same_everywhere(4, r.at));
    const std::vector<double> got = sampled_row(f, in, 1, 1, 2);
    EXPECT_DOUBLE_EQ(got[0], r.dy) << r.at.first << "," << r.at.second;
    EXPECT_DOUBLE_EQ(got[1], r.dx) << r.at.first << "," << r.at.second;
  }
  // Channel means: a colour image whose channels average to the grey ramp.
  cv::Mat colour = painted(W, H, [](int, int y) { return 50 + y; }, CV_32FC3);
  colour.forEach<cv::Vec3f>([](cv::Vec3f& v, const int*) { v = cv::Vec3f(v[0] - 3, v[1], v[2] + 3); });
  stack_inputs in(std::vector<cv::Mat>(4, colour), same_everywhere(4, {5, 5}));
  EXPECT_DOUBLE_EQ(sampled_row(f, in, 0, 0, 2)[0], 2.0);
}

TEST(GradientConsistency, RunKernelKeysChangeNothing) {
  auto plain = camera_config(W, H);
  std::string vals = "1";
  for (int i = 1; i < 25; ++i) vals += "|" + std::to_string(i);
  auto keyed = camera_config(W, H, 2, {{"kernel_width", "5"}, {"kernel_vals", vals}});
  ff_gc a(*plain, 0), b(*keyed, 0);
  ff_ofc c(*keyed, 0);
  const double y[] = {-0.25, 0, 0.25, -0.5, 0, 0.5, -0.25, 0, 0.25};
  const double x[] = {-0.25, -0.5, -0.25, 0, 0, 0, 0.25, 0.5, 0.25};
  for (int p = 0; p < 9; ++p) {
    EXPECT_EQ(b.y_derivative.weights().at(p / 3, p % 3), y[p]);
    EXPECT_EQ(b.x_derivative.weights().at(p / 3, p % 3), x[p]);
    EXPECT_EQ(c.y_derivative.weights().at(p / 3, p % 3), y[p]);
  }
  auto texture = [](int x, int y) { return 100 + 30 * std::sin(0.7 * x) + 20 * std::cos(0.5 * y); };
  auto other = [](int x, int y) { return 90 + 25 * std::sin(0.6 * x + 0.2 * y); };
  stack_inputs in({painted(W, H, texture), painted(W, H, other), painted(W, H, other), painted(W, H, texture)},
                  same_everywhere(4, {7.3, 5.6}));
  const double score = in.score(a);
  EXPECT_GT(score, 0.0);
  EXPECT_EQ(in.score(b), score);
}

TEST(GradientConsistency, SpreadAndMeanDeviationOfTheDerivatives) {
  auto slope = [](int k) { return [k](int, int y) { return 50.0 + k * y; }; };
  // Vertical responses 2, 4, 2, 4 about 3; horizontal all 0 (eight valid entries).
  stack_inputs in({painted(W, H, slope(1)), painted(W, H, slope(2)), painted(W, H, slope(1)), painted(W, H, slope(2))},
                  same_everywhere(4, {5, 5}));
  ff_gc gc(*camera_config(W, H), 0);
  ff_linear_gc linear(*camera_config(W, H), 0);
  EXPECT_DOUBLE_EQ(in.score(gc), std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(in.score(linear), 0.5);
  // Occlusion weights all 1: the mean square divided again by 8.
  std::vector<std::vector<double>> ones = {{1, 1, 1, 1}};  // one weight per image
  gc.store_occlusions(&ones);
  EXPECT_DOUBLE_EQ(in.score(gc), std::sqrt(0.5 / 8));
  // Stage 0: slot 0 only, equal responses.
  gc.stage = linear.stage = 0;
  EXPECT_DOUBLE_EQ(in.score(gc), 0.0);
  EXPECT_DOUBLE_EQ(in.score(linear), 0.0);

  // Nothing sampled: 0, not NaN.
  gc.stage = linear.stage = -1;
  stack_inputs hidden(in.images, same_everywhere(4, {-1, 5}));
  EXPECT_EQ(in.score(gc) >= 0.0, true);
  EXPECT_EQ(hidden.score(gc), 0.0);
  EXPECT_EQ(hidden.score(linear), 0.0);
}

TEST(GradientConsistency, BoundsAreTheColumnAndRowCounts) {
  ff_gc f(*camera_config(W, H), 0);
  std::vector<cv::Mat> images(4, painted(W, H, [](int, int y) { return 50 + y; }));
  stack_inputs last(images, same_everywhere(4, {W - 0.5, H - 0.5}));
  // Rows 10.5, 11.5 (the last row repeated below it) and 12.5 lowered to 11.
  EXPECT_EQ(sampled_row(f, last, 0, 0, 2)[0], 0.5);
  stack_inputs past(images, same_everywhere(4, {W, 5}));
  const std::string text = raised_text([&] { past.score(f); });
  EXPECT_EQ(text.rfind("zv_particles/ff_gc(", 0), 0u) << text;
  EXPECT_NE(text.find("\nint zv::ff_gc::read_colours(zv::matrix<double>&, std::vector<cv::Mat>*, unsigned int, int)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(details_of(text),
            "fitness_function_brightness_consistency::read_colours() : particle 0 projected to 16,5 which was "
            "scaled by 1,1 to 16,5 which was out of image bounds 16,12");
  // Stage 0 never reads slot 1, where the particle is outside.
  projection_table table = same_everywhere(4, {5, 5});
  table[0][1] = table[0][3] = {40, 5};
  stack_inputs moved(images, table);
  f.stage = 0;
  EXPECT_EQ(moved.score(f), 0.0);
  f.stage = 1;
  EXPECT_FALSE(raised_text([&] { moved.score(f); }).empty());
}

TEST(FlowConstraint, TermsPairEachDisplacementWithTheResponseAcrossIt) {
  auto one = camera_config(W, H, 1);
  ff_ofc f(*one, 0);
  // Scored frame: a row ramp (vertical response 4, horizontal 0); previous frame flat 40.
  const cv::Mat scored = painted(W, H, [](int, int y) { return 50 + 2 * y; });
  const cv::Mat before = flat(W, H, 40);
  struct row {
    projection now, then;
    double expected;
  } rows[] = {
      {{6, 5}, {5, 5}, 4 + 0 + 20},  // horizontal motion times the vertical response
      {{5, 7}, {5, 5}, 0 + 0 + 20},  // vertical motion times the horizontal response (0)
      {{5, 5}, {5, 5}, 20},          // still: the intensity difference alone
      {{5, 5}, {5, 5.5}, 20 + 1},    // previous position between rows, unclamped reads
      {{-1.2, 5}, {1, 5}, 4 * -2.2 + 20},  // rounds to column 0: inside
      {{-1, 5}, {1, 5}, 0},          // marker in the scored frame
      {{5, 5}, {-1, 5}, 0},          // marker in the previous frame
  };
  for (const row& r : rows) {
    stack_inputs in({scored, before}, {{r.now, r.then}});
    EXPECT_DOUBLE_EQ(in.score(f), r.expected) << r.now.first << "," << r.then.second;
  }
  stack_inputs far({scored, before}, {{{-1.6, 5}, {1, 5}}});
  const std::string text = raised_text([&] { far.score(f); });
  EXPECT_EQ(text.rfind("zv_particles/ff_ofc(", 0), 0u) << text;
  EXPECT_NE(text.find("\nint zv::ff_ofc::read_colours(zv::matrix<double>&, std::vector<cv::Mat>*, unsigned int, int)\n"),
            std::string::npos);
  EXPECT_EQ(details_of(text),
            "fitness_function_brightness_consistency::read_colours() : particle 0 projected to -1.6,5 which was "
            "scaled by 1,1 to -1,5 which was out of image bounds 16,12");
  // A previous position outside the images fails in the unclamped reads.
  stack_inputs gone({scored, before}, {{{5, 5}, {30, 5}}});
  EXPECT_NE(details_of(raised_text([&] { gone.score(f); })).find("interp_pix()"), std::string::npos);
}

TEST(FlowConstraint, CamerasSumWithTheirSignsAndOtherSlotsOnlyMark) {
  ff_ofc f(*camera_config(W, H), 0);
  // Camera 0 brightens by 20, camera 1 darkens by 20: a still particle scores 0.
  stack_inputs in({flat(W, H, 60), flat(W, H, 40), flat(W, H, 60), flat(W, H, 80)}, same_everywhere(4, {5, 5}));
  EXPECT_DOUBLE_EQ(in.score(f), 0.0);
  const std::vector<double> slot1 = sampled_row(f, in, 0, 1, 3);
  EXPECT_EQ(slot1, (std::vector<double>{-1, -1, 0}));  // entry 2 of the caller's matrix untouched
  stack_inputs brighter({flat(W, H, 60), flat(W, H, 40), flat(W, H, 70), flat(W, H, 40)}, same_everywhere(4, {5, 5}));
  EXPECT_DOUBLE_EQ(brighter.score(f), 50.0);
  // A computed -1 term is kept as -1.001.
  stack_inputs minus_one({flat(W, H, 40), flat(W, H, 41), flat(W, H, 40), flat(W, H, 40)}, same_everywhere(4, {5, 5}));
  EXPECT_DOUBLE_EQ(minus_one.score(f), 1.001);
}

// The true projections of a smoothly textured scene moved by a known shift
// score better than perturbed ones for every consistency measure.
TEST(CameraFitness, TrueProjectionsOfAShiftedTextureWin) {
  const int w = 64, h = 48;
  auto texture = [](double x, double y) { return 100 + 40 * std::sin(0.3 * x) * std::cos(0.25 * y); };
  const cv::Mat before = painted(w, h, [&](int x, int y) { return texture(x, y); }, CV_8UC3);
  const cv::Mat now = painted(w, h, [&](int x, int y) { return texture(x - 2, y - 1); }, CV_8UC3);
  auto cfg = camera_config(w, h, 2, {{"sf_patch_size", "3"}});
  std::vector<std::unique_ptr<zv::fitness_function>> fitness, costs;
  fitness.emplace_back(new zv::fitness_function_brightness_consistency(*cfg, 0));
  fitness.emplace_back(new zv::fitness_function_patch_ssd(*cfg, 0));
  costs.emplace_back(new zv::fitness_function_brightness_consistency_inverse(*cfg, 0));
  costs.emplace_back(new zv::ff_linear_bc(*cfg, 0));
  costs.emplace_back(new ff_gc(*cfg, 0));
  costs.emplace_back(new ff_linear_gc(*cfg, 0));
  for (projection p : {projection{20, 20}, projection{31, 15}, projection{44, 30}}) {
    const projection moved{p.first + 2, p.second + 1};
    const projection off{moved.first + 1, moved.second - 1};
    stack_inputs truth({now, before, now, before}, {{moved, p, moved, p}});
    stack_inputs wrong({now, before, now, before}, {{off, p, off, p}});
    for (auto& f : fitness) EXPECT_GT(truth.score(*f), wrong.score(*f)) << typeid(*f).name() << " " << p.first;
    for (auto& f : costs) EXPECT_LT(truth.score(*f), wrong.score(*f)) << typeid(*f).name() << " " << p.first;
  }
}

TEST(CameraFitness, FactoryRowsBuildEachScorer) {
  struct row {
    const char* name;
    const std::type_info& type;
  } rows[] = {
      {"fitness_function_brightness_consistency", typeid(zv::fitness_function_brightness_consistency)},
      {"fitness_function_brightness_consistency_inverse", typeid(zv::fitness_function_brightness_consistency_inverse)},
      {"fitness_function_patch_ssd", typeid(zv::fitness_function_patch_ssd)},
      {"ff_gc", typeid(ff_gc)},
      {"ff_linear_gc", typeid(ff_linear_gc)},
      {"ff_linear_bc", typeid(zv::ff_linear_bc)},
      {"ff_ofc", typeid(ff_ofc)},
  };
  for (const row& r : rows) {
    std::unique_ptr<zv::fitness_function> f(zv::create_fitness_function(r.name));
    ASSERT_NE(f, nullptr) << r.name;
    EXPECT_EQ(typeid(*f), r.type) << r.name;
  }
  // Every name the configuration accepts now has a row; others fall through.
  EXPECT_EQ(zv::create_fitness_function("Ff_gc"), nullptr);
  EXPECT_FALSE(zv::is_learned_fitness("ff_gc"));
  // The particle filter initialises the scorer it builds with its configuration.
  filter_settings s = still_settings(6, "1|1|1|1|1|1");
  s.fitness = "fitness_function_patch_ssd";
  auto cfg = filter_config(s);
  cfg->set_param("bumblebee_params", "0.5|0.5|1|1|64|48|0.1");
  cfg->set_param("sf_patch_size", "5");
  zv::particle_filter pf;
  capture([&] { pf.init(*cfg, 0); });
  auto* patch = dynamic_cast<zv::fitness_function_patch_ssd*>(pf.fitness);
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->cameras.size(), 1u);
  EXPECT_EQ(patch->patch_size, 5);
}
