// The particle scene-flow estimator end to end on a rendered scene, the filter
// cycle with an oracle fitness, and the repeatability of a seeded run.

#include "sf_scene_support.h"

#include "zv_core/std_vector_overloads.h"
#include "zv_particles/fitness_function.h"
#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_descriptors/feature_vector.h"
#include "zv_learners/rdf.h"
#include "zv_sceneflow/Particle_scene_flow_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace {

using sf_test::plane_scene;
using zv::operator<<;

struct frame_score {
  double covered = 0;       // share of the evaluated pixels with a flow
  double median_err = 0;    // median |m - T|
  double median_axis[3] = {0, 0, 0};  // median |m_i - T_i| per component
  double median_depth = 0;  // median relative depth error
};

// Scores the estimator's camera-0 flow of `frame` against the scene.
frame_score score_frame(const zv::Scene_flow_estimator& est, const plane_scene& s, int frame) {
  std::vector<double> errs, depths, axis[3];
  int seen = 0;
  std::vector<float> flow;
  for (int u = 0; u < s.width; ++u)
    for (int v = 0; v < s.height; ++v) {
      if (!s.both_see(frame, u, v)) continue;
      ++seen;
      if (!est.flow_lookup_2d(u, v, 0, flow)) continue;
      double X, Y, Z;
      s.surface(0, frame, u, v, X, Y, Z);
      const double e[3] = {flow[3] - s.T[0], flow[4] - s.T[1], flow[5] - s.T[2]};
      errs.push_back(std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
      for (int i = 0; i < 3; ++i) axis[i].push_back(std::fabs(e[i]));
      depths.push_back(std::fabs(flow[2] - Z) / Z);
    }
  frame_score r;
  r.covered = seen > 0 ? static_cast<double>(errs.size()) / seen : 0;
  r.median_err = sf_test::median(errs);
  r.median_depth = sf_test::median(depths);
  for (int i = 0; i < 3; ++i) r.median_axis[i] = sf_test::median(axis[i]);
  return r;
}

std::vector<cv::Mat> frame_images(const plane_scene& s, int frame) { return {s.render(0, frame), s.render(1, frame)}; }

// Runs `frames` frames of the scene through the factory's estimator; calls
// `check` after every filtered frame.
template <class Check>
void run_scene(const plane_scene& s, const sf_test::temp_dir& dir, zv::configuration& cfg, int frames, Check check,
               unsigned seed = 1) {
  for (int k = 0; k < frames; ++k) cfg.set_param("sf_gt_disp_loc", s.write_disparity(dir, k));
  cfg.set_param("sf_estimator", "particles");
  cfg.set_param("sf_results_loc", dir.path + "/");
  std::unique_ptr<zv::Scene_flow_estimator> est;
  sf_test::capture([&] { est.reset(zv::create_sf_estimator(cfg)); });
  ASSERT_NE(est, nullptr);
  sf_test::seed(seed);  // after the filter's construction, which reseeds from the clock
  for (int k = 0; k < frames; ++k) {
    std::vector<cv::Mat> images = frame_images(s, k);
    sf_test::capture([&] { est->update(&images); });
    if (k > 0) check(*est, k);
  }
  sf_test::capture([&] { est.reset(); });
}

sf_test::key_values scene_keys(int threads = 1, int loops = 4) {
  return {{"sf_pyramid_levels", "2"},      {"sf_inner_noise_loop", "true"}, {"sf_max_noise_loops", std::to_string(loops)}, {"sf_interpolate_pixels", "true"},
          {"sf_threads", std::to_string(threads)}, {"sf_weight_prev_pos_conformancy", "true"}};
}

struct motion_case {
  const char* name;
  double T[3];
};

class SfEstimatorScene : public ::testing::TestWithParam<motion_case> {};

TEST_P(SfEstimatorScene, RecoversTheKnownMotionOnEveryFilteredFrame) {
  plane_scene s;
  for (int i = 0; i < 3; ++i) s.T[i] = GetParam().T[i];
  const double norm_T = std::sqrt(s.T[0] * s.T[0] + s.T[1] * s.T[1] + s.T[2] * s.T[2]);
  sf_test::temp_dir dir;
  auto cfg = s.config(8, scene_keys());
  run_scene(s, dir, *cfg, 3, [&](const zv::Scene_flow_estimator& est, int k) {
    const frame_score r = score_frame(est, s, k);
    SCOPED_TRACE(std::string(GetParam().name) + " frame " + std::to_string(k));
    std::cout << GetParam().name << " frame " << k << ": covered " << r.covered << ", median |m - T| "
              << r.median_err << " (|T| " << norm_T << "), per axis " << r.median_axis[0] << " "
              << r.median_axis[1] << " " << r.median_axis[2] << ", median depth error " << r.median_depth
              << std::endl;
    EXPECT_GE(r.covered, 0.9);
    EXPECT_LT(r.median_depth, 0.02);
    // Across the image the motion is resolved to well under a pixel.
    EXPECT_LT(r.median_axis[0], 0.3 * norm_T);
    EXPECT_LT(r.median_axis[1], 0.3 * norm_T);
    // Along the depth axis a particle is sampled at whole pixels: with this
    // baseline one pixel of camera 1 spans 0.25 of motion in depth at z = 2, so
    // dz is resolved only to a fraction of that and the full error is held to
    // beating zero motion.
    EXPECT_LT(r.median_err, norm_T);
  });
}

INSTANTIATE_TEST_SUITE_P(Motions, SfEstimatorScene,
                         ::testing::Values(motion_case{"sideways", {0.1, -0.05, 0}},
                                           motion_case{"towards", {0, 0, -0.1}}),
                         [](const ::testing::TestParamInfo<motion_case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Scores a particle by its motion's distance to the known one alone, so the
// cycle's resampling, refilling and noise are tested apart from any image.
class oracle_fitness : public zv::fitness_function {
 public:
  oracle_fitness(const double* T, double sigma) : sigma_(sigma) { std::copy(T, T + 3, T_); }
  double estimate_fitness(void*, std::vector<float>* h, double) override {
    double d2 = 0;
    for (int i = 0; i < 3; ++i) d2 += ((*h)[3 + i] - T_[i]) * ((*h)[3 + i] - T_[i]);
    return std::exp(-d2 / (2 * sigma_ * sigma_));
  }

 private:
  double T_[3];
  double sigma_;
};

TEST(SfCycle, OracleFitnessConvergesOnTheKnownMotion) {
  plane_scene s;
  s.T[0] = 0.1;
  s.T[1] = -0.05;
  const double norm_T = std::sqrt(0.1 * 0.1 + 0.05 * 0.05);
  sf_test::temp_dir dir;
  auto cfg = s.config(8, scene_keys(1, 6));
  for (int k = 0; k < 3; ++k) cfg->set_param("sf_gt_disp_loc", s.write_disparity(dir, k));
  cfg->set_param("sf_results_loc", dir.path + "/");
  std::unique_ptr<zv::Particle_scene_flow_estimator> est;
  sf_test::capture([&] { est.reset(new zv::Particle_scene_flow_estimator(*cfg)); });
  delete est->pf.fitness;
  est->pf.fitness = new oracle_fitness(s.T, 0.02);
  sf_test::seed(5);
  for (int k = 0; k < 3; ++k) {
    std::vector<cv::Mat> images = frame_images(s, k);
    sf_test::capture([&] { est->update(&images); });
    if (k == 0) continue;
    const frame_score r = score_frame(*est, s, k);
    std::cout << "oracle frame " << k << ": covered " << r.covered << ", median |m - T| " << r.median_err << std::endl;
    EXPECT_GE(r.covered, 0.9);
    EXPECT_LT(r.median_err, 0.1 * norm_T);
  }
  sf_test::capture([&] { est.reset(); });
}

}  // namespace

namespace {

// The flow file of a seeded run; `workers` receives the filter's worker count.
std::string flow_file_of_run(int threads, unsigned seed, const sf_test::key_values& extra = {},
                             int* workers = nullptr) {
  plane_scene s;
  s.T[0] = 0.1;
  s.T[1] = -0.05;
  sf_test::temp_dir dir;
  sf_test::key_values keys = scene_keys(threads, 2);
  keys.insert(keys.end(), extra.begin(), extra.end());
  auto cfg = s.config(4, keys);
  run_scene(s, dir, *cfg, 3, [&](const zv::Scene_flow_estimator& est, int) {
    if (workers != nullptr) *workers = dynamic_cast<const zv::Particle_scene_flow_estimator&>(est).pf.worker_count();
  }, seed);
  std::ifstream in(dir.path + "/flow_file.txt");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

long frames_in(const std::string& flow_file) {
  return std::count(flow_file.begin(), flow_file.end(), '\n') - std::count(flow_file.begin(), flow_file.end(), 'S');
}

TEST(SfEstimatorThreaded, SameSeedSameFlowFileOnOneAndFourWorkers) {
  // 12288 particles: the noise spans several generator blocks, which the four
  // workers share out differently from one run to the next.
  const std::string one = flow_file_of_run(1, 21);
  ASSERT_GT(one.size(), 1000u);
  EXPECT_EQ(frames_in(one), 2);
  EXPECT_EQ(flow_file_of_run(1, 21), one);
  EXPECT_EQ(flow_file_of_run(4, 21), one);
  EXPECT_NE(flow_file_of_run(1, 22), one);
  // Weight-scaled noise and plain resampling, whose children come from the
  // parents' shares too.
  const sf_test::key_values plain = {{"sf_noise_based_on_weight", "true"}, {"sf_ray_resampling", "false"}};
  const std::string serial = flow_file_of_run(1, 21, plain);
  EXPECT_EQ(frames_in(serial), 2);
  EXPECT_EQ(flow_file_of_run(4, 21, plain), serial);
}

// 64-bit FNV-1a of a text: a short stand-in for a pinned flow file.
unsigned long long fnv1a(const std::string& text) {
  unsigned long long h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(SfEstimatorThreaded, SmoothnessWeightingFlowFileIsPinned) {
  // The bits of the smoothness factor reach the flow file through the
  // weights; the pinned digest is that of the file the filter wrote when each
  // neighbour's distance took a root of its own.
  const sf_test::key_values smooth = {{"sf_smoothness_weighting", "true"}};
  const std::string one = flow_file_of_run(1, 21, smooth);
  ASSERT_EQ(frames_in(one), 2);
  EXPECT_NE(one, flow_file_of_run(1, 21));
  EXPECT_EQ(fnv1a(one), 9190240731148381030ull);
  EXPECT_EQ(flow_file_of_run(4, 21, smooth), one);
}

TEST(SfEstimator, RegisteredWeightScaledNoiseMovesTheParticles) {
  // Children carry their parents' normalised weights, so the noise scaled by
  // exp(-0.3 N w) is not scaled away: the run differs from one without noise.
  const sf_test::key_values scaled = {{"sf_noise_based_on_weight", "true"}};
  sf_test::key_values silent = scaled;
  silent.push_back({"value_noise_level", "0|0|0|0|0|0"});
  const std::string noisy = flow_file_of_run(1, 21, scaled);
  ASSERT_EQ(frames_in(noisy), 2);
  EXPECT_NE(noisy, flow_file_of_run(1, 21, silent));
}

TEST(SfEstimator, PlainResamplingFiltersEveryFrameAfterAPlacement) {
  // Each structure load leaves token weights; the frame's first pass weighs
  // before resampling on them, so every filtered frame keeps its particles.
  const std::string flow = flow_file_of_run(1, 21, {{"sf_ray_resampling", "false"}});
  EXPECT_EQ(frames_in(flow), 2);
  EXPECT_GT(flow.size(), 1000u);
}

// A small forest on the learned layout of the scene's images (pixel values of
// four colour views, then the three holistic channel means), trained on views
// that agree (label 1) or not (0), with the motion views unread (-1) as in the
// position stage; saved to `file`.
void train_learned_forest(const sf_test::key_values& keys) {
  auto cfg = std::make_unique<zv::configuration>();
  for (const auto& kv : keys) cfg->set_param(kv.first, kv.second);
  zv::rdf forest(*cfg);
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> level(0, 255), noise(-6, 6);
  const int n = 300;
  std::vector<std::unique_ptr<zv::feature_vector>> owned;
  std::vector<zv::feature_vector*> samples;
  zv::matrix<double> labels;
  labels.set_size(n, 1);
  for (int i = 0; i < n; ++i) {
    const bool agree = i % 2 == 0, position_stage = i % 3 == 0;
    std::vector<double> bins;
    const double base[3] = {level(rng), level(rng), level(rng)};
    for (int view = 0; view < 4; ++view)
      for (int c = 0; c < 3; ++c)
        bins.push_back(position_stage && view % 2 == 1 ? -1.0 : agree ? base[c] + noise(rng) : level(rng));
    for (int c = 0; c < 3; ++c) bins.push_back(level(rng));
    owned.emplace_back(new zv::feature_vector());
    *owned.back() = bins;
    samples.push_back(owned.back().get());
    labels[static_cast<unsigned>(i)][0] = agree ? 1 : 0;
  }
  sf_test::capture([&] {
    forest.train(&samples, &labels);
    forest.serialize();
  });
}

// The learned fitness weighs on every worker, each with a copy of the fitness
// and its forest: the same run on 1 and 4 workers writes the same flows.
TEST(SfEstimatorThreaded, LearnedFitnessSameFlowFileOnOneAndFourWorkers) {
  sf_test::temp_dir dir;
  const sf_test::key_values keys = {
      {"value_fitness_type", "fitness_function_learned_bc"}, {"classifier_type", "rdf"}, {"classes", "2"},
      {"num_viewpoints", "1"}, {"ratio", "0.6"}, {"feature_ratio", "0.5"}, {"trees", "5"},
      {"classifier_file", dir.file("forest.txt")}, {"sf_ml_pixel_vals", "true"}, {"sf_ml_holistic_mean", "true"}};
  train_learned_forest(keys);
  int workers = 0;
  const std::string one = flow_file_of_run(1, 21, keys, &workers);
  ASSERT_GT(one.size(), 1000u);
  EXPECT_EQ(workers, 1);
  EXPECT_EQ(flow_file_of_run(4, 21, keys, &workers), one);
  EXPECT_EQ(workers, 4);
  EXPECT_EQ(flow_file_of_run(3, 21, keys), one);
}

}  // namespace
