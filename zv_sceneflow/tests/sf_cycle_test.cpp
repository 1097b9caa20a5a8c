// The scene-flow filter's cycle, weighting, occlusion and output members on
// hand-built particle sets.

#include "sf_scene_support.h"

#include "zv_core/std_vector_overloads.h"
#include "zv_particles/fitness_factory.h"
#include "zv_particles/fitness_function.h"
#include "zv_sceneflow/Particle_filter_hacked.h"
#include "zv_sceneflow/Particle_scene_flow_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

namespace {

using sf_test::plane_scene;
using zv::Particle_filter_hacked;
using zv::operator<<;
using zv::operator>>;

// A fixed score, or a scripted one per particle index.
class scripted_fitness : public zv::fitness_function {
 public:
  explicit scripted_fitness(std::vector<double> scores = {}, double otherwise = 1.0)
      : scores_(std::move(scores)), otherwise_(otherwise) {}
  double estimate_fitness(void* inputs, std::vector<float>*, double) override {
    auto* stack = static_cast<std::vector<void*>*>(inputs);
    const int i = *static_cast<int*>((*stack)[1]);
    return static_cast<size_t>(i) < scores_.size() ? scores_[static_cast<size_t>(i)] : otherwise_;
  }

 private:
  std::vector<double> scores_;
  double otherwise_;
};

struct filter_fixture {
  plane_scene scene;
  std::unique_ptr<zv::configuration> cfg;
  std::unique_ptr<Particle_filter_hacked> pf;
  std::vector<cv::Mat> images;

  explicit filter_fixture(int capacity, const sf_test::key_values& extra = {}, const std::string& pose = "") {
    cfg = scene.config_of(capacity, extra, pose);
    sf_test::capture([&] { pf.reset(new Particle_filter_hacked(*cfg, 0)); });
    set_fitness(new scripted_fitness());
    images = {scene.render(0, 1), scene.render(0, 0), scene.render(1, 1), scene.render(1, 0)};
  }
  ~filter_fixture() {
    sf_test::capture([&] { pf.reset(); });
  }
  void set_fitness(zv::fitness_function* f) {
    delete pf->fitness;
    pf->fitness = f;
  }
  // Makes `ps` (with `ws`) the current set.
  void set_particles(const std::vector<std::vector<float>>& ps, const std::vector<double>& ws) {
    for (size_t i = 0; i < ps.size(); ++i) {
      (*pf->next_particles)[i] = ps[i];
      (*pf->next_weights)[i] = ws[i];
    }
    sf_test::capture([&] { pf->switch_particles(static_cast<int>(ps.size())); });
  }
  // The world point at depth z on pixel (u, v) of camera 0.
  std::vector<float> on_pixel(int u, int v, double z, float dx = 0, float dy = 0, float dz = 0) const {
    return {static_cast<float>((u / 64.0 - 0.5) * z), static_cast<float>((v / 48.0 - 0.5) / (4.0 / 3.0) * z),
            static_cast<float>(z), dx, dy, dz};
  }
};

std::vector<std::string> lines_matching(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

// ---------------------------------------------------------------- pass schedule

struct schedule_case {
  const char* name;
  bool prev_structure;
  bool two_stage;
  bool inner_loop;
  int max_loops;
  int levels;
  std::vector<int> stages;
  int range_end;
  int loops;
};

class SfCycleSchedule : public ::testing::TestWithParam<schedule_case> {};

TEST_P(SfCycleSchedule, PassesMultipliersAndWhichResample) {
  const schedule_case& c = GetParam();
  filter_fixture fx(3072, {{"sf_two_stage_pf", c.two_stage ? "true" : "false"},
                           {"sf_inner_noise_loop", c.inner_loop ? "true" : "false"},
                           {"sf_max_noise_loops", std::to_string(c.max_loops)},
                           {"sf_ray_resampling", "false"},
                           {"sf_dont_copy_neighbour_rays", "true"}});
  if (c.prev_structure) fx.pf->prev_disp = new cv::Mat();
  std::vector<std::vector<cv::Mat>*> levels(static_cast<size_t>(c.levels), &fx.images);
  sf_test::seed(3);
  const std::string out = sf_test::capture([&] { fx.pf->update(&levels, 0, 0); }).out;

  std::vector<std::string> expected;
  std::vector<bool> resampled;
  for (size_t s = 0; s < c.stages.size(); ++s)
    for (int j = 0; j < c.loops; ++j)
      for (int k = 0; k < c.levels; ++k) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "pf hacked update: frame 0 iteration %i of %i, scale %i of %i, noise loop %i of %i (noise "
                      "multiplier %f).",
                      c.stages[s], c.range_end, k, c.levels, j, c.loops,
                      static_cast<double>(powf(0.7f, static_cast<float>(j + k))));
        expected.push_back(line);
        resampled.push_back(!(s == 0 && j == 0 && k == 0));
      }
  EXPECT_EQ(lines_matching(out, "pf hacked update:"), expected);
  // Each pass but the very first starts with a resampling.
  std::vector<bool> seen;
  size_t at = out.find("pf hacked update:");
  while (at != std::string::npos) {
    const size_t next = out.find("pf hacked update:", at + 1);
    const std::string pass = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    seen.push_back(pass.find("particles before resample") != std::string::npos);
    at = next;
  }
  EXPECT_EQ(seen, resampled);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, SfCycleSchedule,
    ::testing::Values(schedule_case{"WithPreviousStructure", true, true, false, 0, 1, {1}, 2, 1},
                      schedule_case{"TwoStages", false, true, false, 0, 2, {0, 1}, 2, 1},
                      schedule_case{"Everything", false, false, false, 0, 1, {-1}, 0, 1},
                      schedule_case{"ThreeLevelsTwoLoops", true, true, true, 2, 3, {1}, 2, 2},
                      schedule_case{"LoopsNeedTheFlag", true, true, false, 3, 2, {1}, 2, 1}),
    [](const ::testing::TestParamInfo<schedule_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- resampling

TEST(SfCycle, PlainResamplingStopsAtTheFirstParentThatDoesNotFit) {
  filter_fixture fx(100, {{"sf_ray_resampling", "false"}, {"sf_dont_copy_neighbour_rays", "true"}});
  fx.set_particles({fx.on_pixel(10, 10, 2), fx.on_pixel(11, 10, 2), fx.on_pixel(12, 10, 2)}, {0.6, 0.3, 0.2});
  std::vector<int> children;
  EXPECT_EQ(fx.pf->calc_children(children), 110);
  EXPECT_EQ(children, (std::vector<int>{60, 30, 20}));
  sf_test::capture([&] { fx.pf->resample(); });
  ASSERT_EQ(fx.pf->active_particles, 90);
  EXPECT_EQ((*fx.pf->particles)[59], fx.on_pixel(10, 10, 2));
  EXPECT_EQ((*fx.pf->particles)[60], fx.on_pixel(11, 10, 2));
  // A child carries its parent's weight until it is weighed again.
  EXPECT_EQ((*fx.pf->weights)[59], 0.6);
  EXPECT_EQ((*fx.pf->weights)[89], 0.3);
}

TEST(SfCycle, RayResamplingSharesEachRaysPopulationAndMarksItsBest) {
  // 3072 rays and 6144 particles: two children per ray.
  filter_fixture fx(6144);
  fx.set_particles({fx.on_pixel(5, 5, 2, 0.1f), fx.on_pixel(5, 5, 2, 0.2f), fx.on_pixel(5, 5, 2, 0.3f),
                    fx.on_pixel(6, 5, 2)},
                   {0.25, 0.5, 0.25, 0.0});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  int produced = 0;
  sf_test::capture([&] { fx.pf->ray_resample(produced); });
  // Weights 1/4, 1/2, 1/4 of two children: 0 + 0.5 -> 0, then 1 + 0.5 -> 1, then 0.5 + 0.5 -> 1.
  ASSERT_EQ(produced, 2);
  EXPECT_FLOAT_EQ((*fx.pf->next_particles)[0][3], 0.2f);
  EXPECT_FLOAT_EQ((*fx.pf->next_particles)[1][3], 0.3f);
  EXPECT_EQ(fx.pf->best_particles, (std::vector<bool>{true, false}));

  // 7680 particles: 2.5 children per ray. The first ray's shares (1.25 each)
  // leave a fraction of 0.5 behind; the second ray's running total starts again
  // at 0, so its light particle (0.625) gets none and its heavy one (1.875 +
  // 0.625) two. Carried over, the light one would get one more.
  filter_fixture two(7680);
  two.set_particles({two.on_pixel(5, 5, 2, 0.1f), two.on_pixel(5, 5, 2, 0.2f), two.on_pixel(6, 5, 2, 0.3f),
                     two.on_pixel(6, 5, 2, 0.4f)},
                    {0.5, 0.5, 0.25, 0.75});
  sf_test::capture([&] { two.pf->perform_projections(); });
  produced = 0;
  sf_test::capture([&] { two.pf->ray_resample(produced); });
  ASSERT_EQ(produced, 4);
  std::map<float, int> children;  // per parent, told apart by its dx
  std::vector<float> best;
  for (int i = 0; i < produced; ++i) {
    const float dx = (*two.pf->next_particles)[static_cast<size_t>(i)][3];
    ++children[dx];
    if (two.pf->best_particles.at(static_cast<size_t>(i))) best.push_back(dx);
  }
  EXPECT_EQ(children, (std::map<float, int>{{0.1f, 1}, {0.2f, 1}, {0.4f, 2}}));
  // The first of the tied pair and the heavier one of the second ray.
  std::sort(best.begin(), best.end());
  EXPECT_EQ(best, (std::vector<float>{0.1f, 0.4f}));
}

TEST(SfCycle, PopulationBelowOneIsRefused) {
  filter_fixture fx(1000);
  fx.set_particles({fx.on_pixel(5, 5, 2)}, {1.0});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  int produced = 0;
  EXPECT_EQ(sf_test::details(sf_test::raised([&] { fx.pf->ray_resample(produced); })),
            "resample population is 0.325521 particles per ray, the system will collapse to 0 particles");
}

// ---------------------------------------------------------------- refilling

TEST(SfCycle, RefillCopiesANeighbourOntoTheEmptyRayAtItsDepthInThePosedCamera) {
  // Camera 1 sits 0.25 aside and 0.5 back: its frame differs from the world in
  // depth too, so a copy placed by world depth would leave its ray.
  filter_fixture fx(3072, {{"sf_ray_resample_all_cameras", "true"}}, "0|0|0|0.25|0|-0.5");
  const zv::Camera& cam1 = fx.pf->cameras[1];
  double x, y, z;
  cam1.unproject(20, 20, cam1.switch_disp_to_z(2.5), x, y, z);  // depth 2.5 in camera 1's frame
  fx.set_particles({{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0.1f, 0, 0}}, {0.5});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  int next = 1;
  double sum = 0;
  bool filled = false;
  sf_test::capture([&] { filled = fx.pf->copy_neighbouring_particle(21, 20, 2, 2, next, sum); });
  ASSERT_TRUE(filled);
  EXPECT_EQ(next, 3);
  EXPECT_DOUBLE_EQ(sum, 1.0);
  for (int q : {1, 2}) {
    const std::vector<float>& p = (*fx.pf->particles)[static_cast<size_t>(q)];
    double u, v, d;
    cam1.project(p[0], p[1], p[2], u, v, d);
    EXPECT_NEAR(u, 21, 1e-3);
    EXPECT_NEAR(v, 20, 1e-3);
    double cx = p[0], cy = p[1], cz = p[2];
    cam1.apply_extrinsic(cx, cy, cz);
    EXPECT_NEAR(cz, 2.5, 1e-5);
    EXPECT_FLOAT_EQ(p[3], 0.1f);
    EXPECT_EQ(((*fx.pf->ray_index)[std::vector<int>{21, 20, 2}].size()), 2u);
  }
  // No neighbour at all: nothing to copy.
  EXPECT_FALSE(fx.pf->copy_neighbouring_particle(40, 40, 2, 2, next, sum));
}

TEST(SfCycle, RefillWithNoCopyPerRayLeavesTheEmptyRaysListed) {
  filter_fixture fx(1000, {{"sf_ray_resampling", "false"}});
  fx.set_particles({fx.on_pixel(5, 5, 2)}, {1.0});
  sf_test::capture([&] {
    fx.pf->perform_projections();
    fx.pf->fill_empty_rays();
  });
  EXPECT_EQ(fx.pf->active_particles, 1);
  EXPECT_EQ(fx.pf->empty_rays.size(), 64u * 48u - 1u);
}

TEST(SfCycle, RefillFillsEveryEmptyRayFromItsNeighbours) {
  filter_fixture fx(3072);
  fx.set_particles({fx.on_pixel(0, 0, 2, 0.1f)}, {1.0});
  sf_test::capture([&] {
    fx.pf->perform_projections();
    fx.pf->fill_empty_rays();
  });
  EXPECT_EQ(fx.pf->active_particles, 3072);
  EXPECT_TRUE(fx.pf->empty_rays.empty());
  for (int q = 0; q < 3072; ++q) EXPECT_FLOAT_EQ((*fx.pf->particles)[static_cast<size_t>(q)][2], 2.0f) << q;
}

// ---------------------------------------------------------------- noise

TEST(SfCycle, NoiseIsZeroMeanEvenForBoundsOffCentre) {
  // Motion bounds 0.2..0.5 narrow to 0.305..0.395: their middle is far from 0.
  filter_fixture fx(3000);
  (*fx.pf->lower_bounds)[3] = 0.2;
  (*fx.pf->upper_bounds)[3] = 0.5;
  std::vector<std::vector<float>> ps(3000, fx.on_pixel(5, 5, 2));
  fx.set_particles(ps, std::vector<double>(3000, 1.0 / 3000));
  fx.pf->noise_based_on_weight = false;
  fx.pf->noise_multiplier = 1.0f;
  sf_test::seed(9);
  sf_test::capture([&] { fx.pf->add_noise(1); });
  double mean = 0, spread = 0;
  for (int i = 0; i < 3000; ++i) {
    const double d = (*fx.pf->particles)[static_cast<size_t>(i)][3];
    mean += d / 3000;
    spread += d * d / 3000;
  }
  // Noise level 0.5 times a sixth of the 0.3 range: 0.025.
  EXPECT_NEAR(mean, 0.0, 0.003);
  EXPECT_NEAR(std::sqrt(spread), 0.025, 0.004);
  // Stage 1 leaves the position alone.
  EXPECT_FLOAT_EQ((*fx.pf->particles)[7][2], 2.0f);
}

struct noise_case {
  const char* name;
  int stage;
  bool by_weight;
  size_t first, last;  // the dimensions that move
  double ratio;        // spread of the particles weighed for a factor of 0.5 over that of weight 0
};

void PrintTo(const noise_case& c, std::ostream* os) { *os << c.name; }

class SfNoise : public ::testing::TestWithParam<noise_case> {};

TEST_P(SfNoise, MovesTheStagesDimensionsSparesEachRaysBestAndScalesByWeight) {
  const noise_case& c = GetParam();
  // Eight children per ray; 200 rays, each with a heavy parent (dx 0.05, six
  // children, the first of them the ray's best) and a light one (two children).
  filter_fixture fx(8 * 64 * 48);
  std::vector<std::vector<float>> ps;
  std::vector<double> ws;
  for (int r = 0; r < 200; ++r) {
    ps.push_back(fx.on_pixel(10 + r % 40, 10 + r / 40, 2, 0.05f));
    ps.push_back(fx.on_pixel(10 + r % 40, 10 + r / 40, 2, -0.05f));
    ws.push_back(0.75);
    ws.push_back(0.25);
  }
  fx.set_particles(ps, ws);
  sf_test::capture([&] {
    fx.pf->perform_projections();
    fx.pf->resample();
  });
  const int n = fx.pf->active_particles;
  ASSERT_EQ(n, 1600);
  ASSERT_EQ(fx.pf->best_particles.size(), 1600u);
  EXPECT_EQ(std::count(fx.pf->best_particles.begin(), fx.pf->best_particles.end(), true), 200);

  // Every other particle weighs ln 2 / (0.3 N), which the weight factor
  // exp(-0.3 N w) turns into 0.5; the rest weigh 0, factor 1.
  const double N = static_cast<double>(fx.pf->weights->size());
  for (int i = 0; i < n; ++i) (*fx.pf->weights)[static_cast<size_t>(i)] = i % 2 == 0 ? std::log(2.0) / (0.3 * N) : 0.0;
  fx.pf->noise_based_on_weight = c.by_weight;
  fx.pf->no_noise_on_best_per_ray = true;
  fx.pf->noise_multiplier = 1.0f;
  const std::vector<std::vector<float>> before(fx.pf->particles->begin(), fx.pf->particles->begin() + n);
  sf_test::seed(17);
  sf_test::capture([&] { fx.pf->add_noise(c.stage); });

  int best_moved = 0, best_light = 0, still = 0, strayed = 0;
  double sq[2][6] = {};  // per weight group and dimension: the sum of squared moves
  int count[2] = {0, 0};
  for (int i = 0; i < n; ++i) {
    const std::vector<float>& was = before[static_cast<size_t>(i)];
    const std::vector<float>& now = (*fx.pf->particles)[static_cast<size_t>(i)];
    if (fx.pf->best_particles[static_cast<size_t>(i)]) {
      if (was[3] != 0.05f) ++best_light;
      if (now != was) ++best_moved;
      continue;
    }
    ++count[i % 2];
    for (size_t d = 0; d < 6; ++d) {
      const double move = static_cast<double>(now[d]) - was[d];
      const bool moves = d >= c.first && d < c.last;
      if (moves && move == 0.0) ++still;
      if (!moves && move != 0.0) ++strayed;
      sq[i % 2][d] += move * move;
    }
  }
  EXPECT_EQ(best_light, 0);
  EXPECT_EQ(best_moved, 0);
  EXPECT_EQ(still, 0);
  EXPECT_EQ(strayed, 0);
  // Root-mean-square moves of the two weight groups, best particles left out.
  for (size_t d = c.first; d < c.last; ++d)
    EXPECT_NEAR(std::sqrt((sq[0][d] / count[0]) / (sq[1][d] / count[1])), c.ratio, 0.25 * c.ratio)
        << "dimension " << d;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SfNoise,
    ::testing::Values(noise_case{"PositionByWeight", 0, true, 0, 3, 0.5}, noise_case{"Position", 0, false, 0, 3, 1.0},
                      noise_case{"MotionByWeight", 1, true, 3, 6, 0.5}, noise_case{"Motion", 1, false, 3, 6, 1.0},
                      noise_case{"EverythingByWeight", -1, true, 0, 6, 0.5},
                      noise_case{"Everything", -1, false, 0, 6, 1.0}),
    [](const ::testing::TestParamInfo<noise_case>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- weighting

TEST(SfWeighting, NotANumberCountsAsZeroWithOneWarning) {
  filter_fixture fx(100);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  fx.set_fitness(new scripted_fitness({1.0, nan, 3.0, DBL_MIN}));
  fx.set_particles({fx.on_pixel(5, 5, 2), fx.on_pixel(6, 5, 2), fx.on_pixel(7, 5, 2), fx.on_pixel(8, 5, 2),
                    fx.on_pixel(9, 5, 2, 5.0f)},
                   {0, 0, 0, 0, 0});
  sf_test::captured c = sf_test::capture([&] { fx.pf->weight_particles(&fx.images, 1); });
  EXPECT_EQ(std::vector<double>(fx.pf->weights->begin(), fx.pf->weights->begin() + 5),
            (std::vector<double>{0.25, 0.0, 0.75, 0.0, 0.0}));
  EXPECT_EQ(lines_matching(c.err, "Particle_filter_hacked::weight_particles() :").size(), 1u);
  EXPECT_NE(c.out.find("80.000000 percent of particles were in bounds"), std::string::npos);
}

TEST(SfWeighting, AllNotANumberGivesEveryInBoundsParticleAnEvenShare) {
  filter_fixture fx(100);
  fx.set_fitness(new scripted_fitness({}, std::numeric_limits<double>::quiet_NaN()));
  fx.set_particles({fx.on_pixel(5, 5, 2), fx.on_pixel(6, 5, 2), fx.on_pixel(9, 5, 2, 5.0f)}, {0, 0, 0});
  sf_test::capture([&] { fx.pf->weight_particles(&fx.images, 1); });
  EXPECT_EQ(std::vector<double>(fx.pf->weights->begin(), fx.pf->weights->begin() + 3),
            (std::vector<double>{0.5, 0.5, 0.0}));
}

TEST(SfWeighting, ZeroTotalIsRefusedAndNoneInBoundsRespreadsOnce) {
  filter_fixture fx(100);
  fx.set_fitness(new scripted_fitness({}, 0.0));
  fx.set_particles({fx.on_pixel(5, 5, 2)}, {0});
  EXPECT_EQ(sf_test::details(sf_test::raised([&] { fx.pf->weight_particles(&fx.images, 1); })),
            "Particle_filter_hacked::weight_particles() : Every particle has 0 weight. Probably no particles "
            "project to all views, or a weighting modifier is always returning 0.");

  // Out of bounds: spread again over the whole capacity and weighed with stage -1.
  filter_fixture again(100);
  again.set_particles({again.on_pixel(5, 5, 2, 5.0f)}, {0});
  const std::string out = sf_test::capture([&] { again.pf->weight_particles(&again.images, 1); }).out;
  EXPECT_EQ(again.pf->active_particles, 100);
  EXPECT_NE(out.find("0.000000 percent of particles were in bounds"), std::string::npos);
  EXPECT_NE(out.find("100.000000 percent of particles were in bounds"), std::string::npos);
}

TEST(SfWeighting, ASecondRespreadIsRefusedRatherThanRepeated) {
  // No capacity: the respread finds no particle in bounds either.
  filter_fixture fx(0);
  EXPECT_EQ(sf_test::details(sf_test::raised([&] { fx.pf->weight_particles(&fx.images, 1); })),
            "Particle_filter_hacked::weight_particles() : no particle was inside the bounds, even after spreading 0 "
            "particles over the whole bounds");
}

TEST(SfWeighting, SmoothnessAveragesEachSeenSlotOnItsOwn) {
  filter_fixture fx(100);
  // Particle 0 and a neighbour one pixel right with motion 0.5 away.
  fx.set_particles({fx.on_pixel(10, 10, 2, 0.0f), fx.on_pixel(11, 10, 2, 0.5f)}, {0.5, 0.5});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  double w = 1.0;
  fx.pf->smoothness_weight(0, w, 1, 1);
  // The neighbour (motion distance 0.5) is beside particle 0 in both cameras'
  // current images; their previous positions lie 16 pixels apart, so the
  // previous slots hold no neighbour and give no factor: exp(-0.5) twice.
  EXPECT_DOUBLE_EQ(w, std::exp(-0.5) * std::exp(-0.5));
  // Unseen slots are skipped: a particle behind every camera keeps its weight.
  fx.set_particles({{0, 0, -2, 0, 0, 0}, fx.on_pixel(0, 0, 2)}, {0.5, 0.5});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  w = 1.0;
  fx.pf->smoothness_weight(0, w, 1, 1);
  EXPECT_DOUBLE_EQ(w, 1.0);
}

// The smoothness factor as first written: one root per particle of a
// neighbouring ray. The filter's own version must give the same bits.
void plain_smoothness(const Particle_filter_hacked& pf, int particle, double& weight, int stage, int radius) {
  const int W = pf.ray_index->get_size(0), H = pf.ray_index->get_size(1), slots = pf.ray_index->get_size(2);
  const std::vector<float>& p = (*pf.particles)[static_cast<size_t>(particle)];
  auto distance = [&](const std::vector<float>& q) {
    auto sq = [&](int k) {
      const float d = p[static_cast<size_t>(k)] - q[static_cast<size_t>(k)];
      return static_cast<double>(d * d);
    };
    if (stage == -1) return std::sqrt(sq(2) + sq(3) + sq(4) + sq(5));
    if (stage == 0) return static_cast<double>(std::fabs(p[2] - q[2]));
    return std::sqrt(sq(3) + sq(4) + sq(5));
  };
  const auto& own = (*pf.projections)[static_cast<size_t>(particle)];
  for (int t = 0; t < slots; ++t) {
    const double px = own[static_cast<size_t>(t)].first, py = own[static_cast<size_t>(t)].second;
    if (px < 0 || py < 0) continue;
    double s = 0.0;
    int count = 0;
    for (int k = -radius; k <= radius; ++k)
      for (int l = -radius; l <= radius; ++l) {
        if (k == 0 && l == 0) continue;
        const int y = static_cast<int>(k + py), x = static_cast<int>(l + px);
        if (y < 0 || y >= H || x < 0 || x >= W) continue;
        double nearest = 1e9;
        for (int q : pf.ray_index->at(x, y, t)) {
          const double d = distance((*pf.particles)[static_cast<size_t>(q)]);
          if (d < nearest) nearest = d;
        }
        if (nearest < 1e9) {
          s += std::exp(-nearest);
          ++count;
        }
      }
    if (count > 0) weight *= s / count;
  }
}

TEST(SfWeighting, SmoothnessGivesTheBitsOfOneRootPerNeighbour) {
  // A crowd on few pixels: many particles per ray, equal motions (ties), a
  // motion that is not a number and one huge enough to overflow its square.
  const int n = 3000;
  filter_fixture fx(n, {{"sf_smoothness_weighting", "true"}});
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> u(0, 63), v(0, 47);
  std::uniform_real_distribution<float> z(1.5f, 4.0f), m(-0.5f, 0.5f);
  std::vector<std::vector<float>> ps;
  for (int i = 0; i < n; ++i) {
    std::vector<float> p = fx.on_pixel(u(rng) / 4 + 24, v(rng) / 4 + 18, z(rng), m(rng), m(rng), m(rng));
    if (i % 7 == 0) p[3] = 0.25f;
    if (i % 11 == 0) p[4] = std::numeric_limits<float>::quiet_NaN();
    if (i % 13 == 0) p[5] = 3e30f;
    ps.push_back(p);
  }
  fx.set_particles(ps, std::vector<double>(ps.size(), 1.0 / n));
  sf_test::capture([&] { fx.pf->perform_projections(); });
  int changed = 0;
  for (int stage : {-1, 0, 1, 2})
    for (int radius : {1, 2})
      for (int i = 0; i < n; i += 3) {
        double ours = 0.75, theirs = 0.75;
        fx.pf->smoothness_weight(i, ours, stage, radius);
        plain_smoothness(*fx.pf, i, theirs, stage, radius);
        ASSERT_EQ(ours, theirs) << "particle " << i << " stage " << stage << " radius " << radius;
        if (ours != 0.75) ++changed;
      }
  EXPECT_GT(changed, 3000);
  // A weighting pass reads its own packed copy of the rays: with a fitness of
  // 1 everywhere each weight is the factor over the sum of the factors.
  for (int stage : {-1, 0, 1}) {
    sf_test::capture([&] { fx.pf->weight_particles(&fx.images, stage); });
    std::vector<double> expected(static_cast<size_t>(n), 0.0);
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
      bool inside = true;
      for (size_t d = 0; d < 6; ++d) {
        const double v = ps[static_cast<size_t>(i)][d];
        if ((*fx.pf->lower_bounds)[d] > v || v > (*fx.pf->upper_bounds)[d]) inside = false;
      }
      if (!inside) continue;
      double w = 1.0;
      plain_smoothness(*fx.pf, i, w, stage, 1);
      expected[static_cast<size_t>(i)] = w <= DBL_MIN ? 0.0 : w;
      total += expected[static_cast<size_t>(i)];
    }
    for (int i = 0; i < n; ++i)
      ASSERT_EQ((*fx.pf->weights)[static_cast<size_t>(i)], expected[static_cast<size_t>(i)] / total)
          << "particle " << i << " stage " << stage;
  }
}

TEST(SfOcclusion, NearestScoresOneAndTheOneBehindHalf) {
  filter_fixture fx(100, {{"sf_occlusion_aware", "true"}});
  // Two particles on camera 1's centre ray (camera 1 at x = 0.25): depths 2
  // and 3 in every camera frame.
  fx.set_particles({{0.25f, 0, 3, 0, 0, 0}, {0.25f, 0, 2, 0, 0, 0}}, {0.5, 0.5});
  sf_test::capture([&] {
    fx.pf->perform_projections();
    fx.pf->calculate_occlusion_scores();
  });
  ASSERT_EQ(fx.pf->occlusion_scores.size(), 2u);
  // Slot 2 is camera 1's current frame: ordered by camera 1, which holds both on
  // one ray.
  EXPECT_DOUBLE_EQ(fx.pf->occlusion_scores[1][2], 1.0);
  EXPECT_DOUBLE_EQ(fx.pf->occlusion_scores[0][2], 0.5);
  // In camera 0 they fall on different pixels: both unoccluded.
  EXPECT_DOUBLE_EQ(fx.pf->occlusion_scores[0][0], 1.0);
  EXPECT_DOUBLE_EQ(fx.pf->occlusion_scores[1][0], 1.0);
}

TEST(SfOcclusion, EachSlotIsOrderedByItsOwnCamera) {
  // Camera 1 stands at z = 5 turned half round, facing camera 0: of two points
  // on both cameras' centre rays the one nearer camera 0 is the farther from
  // camera 1.
  filter_fixture fx(100, {{"sf_occlusion_aware", "true"}}, "0|0|180|0|0|5");
  fx.set_particles({{0, 0, 2, 0, 0, 0}, {0, 0, 3, 0, 0, 0}}, {0.25, 0.75});
  sf_test::capture([&] {
    fx.pf->perform_projections();
    fx.pf->calculate_occlusion_scores();
  });
  for (int slot = 0; slot < 4; ++slot) ASSERT_EQ(fx.pf->ray_index->at(32, 24, slot).size(), 2u) << slot;
  // Slots 0 and 1 by camera 0 (z = 2 in front), 2 and 3 by camera 1 (z = 3 in front).
  EXPECT_EQ(fx.pf->occlusion_scores[0], (std::vector<double>{1.0, 1.0, 0.25, 0.25}));
  EXPECT_EQ(fx.pf->occlusion_scores[1], (std::vector<double>{0.75, 0.75, 1.0, 1.0}));
}

// ---------------------------------------------------------------- output

TEST(SfOutput, WeightedAverageAndThreeDLookUp) {
  filter_fixture fx(100);
  fx.set_particles({fx.on_pixel(10, 10, 2, 0.1f), fx.on_pixel(10, 10, 2, 0.3f), fx.on_pixel(12, 10, 2)},
                   {0.25, 0.75, 0.0});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  std::vector<float> flow;
  ASSERT_TRUE(fx.pf->calculate_weighted_average({10, 10, 0}, flow));
  EXPECT_FLOAT_EQ(flow[3], 0.25f);
  EXPECT_FLOAT_EQ(flow[2], 2.0f);
  EXPECT_FALSE(fx.pf->calculate_weighted_average({12, 10, 0}, flow));  // weight 0
  EXPECT_EQ(flow, std::vector<float>(6, 0.0f));
  EXPECT_FALSE(fx.pf->calculate_weighted_average({13, 10, 0}, flow));  // empty
  const std::string text = sf_test::raised([&] { fx.pf->calculate_weighted_average({64, 10, 0}, flow); });
  EXPECT_NE(text.find("looking up ray  Size: 3 { 64 10 0 }  while loc to index sizes= Size: 3 { 64 48 4 } "),
            std::string::npos)
      << text;

  // Both cameras see the point: the two particles on its rays.
  const std::vector<float>& p = fx.on_pixel(10, 10, 2);
  ASSERT_TRUE(fx.pf->flow_lookup_3d(p[0], p[1], p[2], flow));
  EXPECT_FLOAT_EQ(flow[3], 0.25f);
  // Camera 1 does not see a point at x = -0.95: no ray there, no flow, even
  // with a particle on camera 1's pixel (0, 0).
  filter_fixture edge(100);
  edge.set_particles({edge.on_pixel(1, 10, 2), {-0.25f * 2 + 0.25f - 0.5f * 2, -0.375f * 2, 2, 0, 0, 0}}, {0.5, 0.5});
  sf_test::capture([&] { edge.pf->perform_projections(); });
  const std::vector<float>& q = edge.on_pixel(1, 10, 2);
  EXPECT_FALSE(edge.pf->flow_lookup_3d(q[0], q[1], q[2], flow));
}

TEST(SfOutput, FlowFileLinesReadBackAndAFrameIsWrittenWhole) {
  sf_test::temp_dir dir;
  filter_fixture fx(100, {{"sf_results_loc", dir.path + "/"}});
  fx.set_particles({fx.on_pixel(3, 4, 2, 0.1f, -0.05f, 0.0f), fx.on_pixel(0, 1, 2)}, {0.5, 0.5});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  const std::string out = sf_test::capture([&] { fx.pf->write_flow_frame(); }).out;
  EXPECT_NE(out.find("Currently particle filter holds 2 particles. Which were averaged to 2 before writing out flow "
                     "field."),
            std::string::npos);
  // A ray whose average lies far from its pixel: the frame is refused before
  // any of its lines.
  fx.pf->ray_index->append(30, 30, 0, 0);
  const std::string text = sf_test::raised([&] { fx.pf->write_flow_frame(); });
  EXPECT_NE(text.find("the weighted average of particles labelled as being 30,30 in camera 0had real world position"),
            std::string::npos);

  std::ifstream in(dir.path + "/flow_file.txt");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "Size: 6 { -1 -0.71875 2 0 0 0 } \nSize: 6 { -0.90625 -0.625 2 0.1 -0.05 0 } \nframe\n");
  std::istringstream lines(all);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  std::istringstream one(line);
  std::vector<float> back;
  one >> back;
  EXPECT_EQ(back, (std::vector<float>{-0.90625f, -0.625f, 2, 0.1f, -0.05f, 0}));
}

TEST(SfOutput, ClusteredFlowRewritesTheTrackerFileEachFrame) {
  sf_test::temp_dir dir;
  filter_fixture fx(100, {{"sf_results_loc", dir.path + "/"}});
  fx.set_particles({fx.on_pixel(3, 4, 2, 0.1f), fx.on_pixel(30, 20, 2, 0.2f), fx.on_pixel(50, 40, 2, 0.3f),
                    fx.on_pixel(51, 40, 2, 0.3f)},
                   {0.25, 0.25, 0.25, 0.25});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  for (int frame = 1; frame <= 2; ++frame) {
    sf_test::capture([&] { fx.pf->write_clustered_flow(); });
    std::ifstream in(dir.path + "/trajectories.txt");
    ASSERT_TRUE(in.is_open());
    zv::Trajectory_tracker back;
    in >> back;
    EXPECT_EQ(back.num_frames(), static_cast<unsigned>(frame));
    EXPECT_EQ(back.num_tracks(), 3u);
  }
}

TEST(SfOutput, UnopenableResultFilesRaiseWithTheirPaths) {
  filter_fixture fx(100, {{"sf_results_loc", "/nonexistent-zv-folder/"}});
  fx.set_particles({fx.on_pixel(3, 4, 2)}, {1.0});
  sf_test::capture([&] { fx.pf->perform_projections(); });
  EXPECT_EQ(sf_test::details(sf_test::raised([&] { fx.pf->write_flow_frame(); })),
            "Particle_filter_hacked::write_flow_frame() : could not open the flow file "
            "/nonexistent-zv-folder/flow_file.txt for writing");
  EXPECT_EQ(sf_test::details(sf_test::raised([&] { fx.pf->write_clustered_flow(); })),
            "Particle_filter_hacked::write_clustered_flow() : could not open the trajectory file "
            "/nonexistent-zv-folder/trajectories.txt for writing");
}

// ---------------------------------------------------------------- estimator

TEST(SfEstimator, LookUpsOutsideTheImageAnswerFalseAndShortEntriesAreNoRecording) {
  plane_scene s;
  auto cfg = s.config_of(3072, {{"sf_gt_disp_loc", "a"}});
  std::unique_ptr<zv::Particle_scene_flow_estimator> est;
  ASSERT_NO_THROW(sf_test::capture([&] { est.reset(new zv::Particle_scene_flow_estimator(*cfg)); }));
  EXPECT_EQ(est->oni_reader, nullptr);
  std::vector<float> flow;
  for (auto xy : {std::pair<int, int>{-1, 0}, {64, 0}, {0, -1}, {0, 48}}) {
    EXPECT_FALSE(est->flow_lookup_2d(xy.first, xy.second, 0, flow));
    EXPECT_EQ(flow, std::vector<float>(6, 0.0f));
  }
  EXPECT_FALSE(est->flow_lookup_2d(0, 0, 2, flow));
  sf_test::capture([&] { est.reset(); });
}

TEST(SfEstimator, SmoothedCloudAndTheTwoDimensionalFilterAtTheBorder) {
  plane_scene s;
  s.T[0] = 0.1;
  sf_test::temp_dir dir;
  auto cfg = s.config_of(3072, {{"filter_sf_vals_3d", "true"}, {"filter_type", "gaussian"},
                                {"kernel_width", "3"}, {"sf_results_loc", dir.path + "/"}});
  for (int k = 0; k < 2; ++k) cfg->set_param("sf_gt_disp_loc", s.write_disparity(dir, k));
  std::unique_ptr<zv::Particle_scene_flow_estimator> est;
  sf_test::capture([&] { est.reset(new zv::Particle_scene_flow_estimator(*cfg)); });
  ASSERT_NE(est->value_filter, nullptr);
  std::vector<float> flow;
  // No cloud before the first update: the look-up says so, one level up.
  const std::string text = sf_test::raised([&] { est->flow_lookup_2d(30, 20, 0, flow); });
  EXPECT_NE(text.find("Lookup requested for pixel 30,20 from camera 0"), std::string::npos);
  EXPECT_NE(text.find("supposed to use 3d value smoothing, but no smooth_cloud has been created"), std::string::npos);
  std::vector<cv::Mat> first = {s.render(0, 0), s.render(1, 0)};
  sf_test::capture([&] { est->update(&first); });
  EXPECT_FALSE(est->flow_lookup_2d(30, 20, 0, flow));  // a cloud without averages yet

  std::vector<cv::Mat> second = {s.render(0, 1), s.render(1, 1)};
  const std::string out = sf_test::capture([&] { est->update(&second); }).out;
  ASSERT_NE(est->smoothed_cloud, nullptr);
  EXPECT_NE(out.find("*****SUCCEEDED="), std::string::npos);
  // Camera 1 does not see camera 0's left columns: those rays weigh nothing and
  // their pixels keep no flow, neither does camera 1's slot of the cloud.
  EXPECT_FALSE(est->flow_lookup_2d(1, 20, 0, flow));
  EXPECT_TRUE(est->flow_lookup_2d(40, 20, 0, flow));
  EXPECT_EQ(flow.size(), 6u);
  EXPECT_FLOAT_EQ(flow[2], 2.0f);
  EXPECT_FALSE(est->flow_lookup_2d(40, 20, 1, flow));
  // The 2-D smoothing at the corner pads the look-ups outside the image.
  std::vector<float> smoothed;
  ASSERT_NO_THROW(zv::filter(est.get(), est->value_filter, 0, 0, smoothed));
  EXPECT_EQ(smoothed.size(), 6u);
  sf_test::capture([&] { est.reset(); });
}

TEST(SfEstimator, LiveDepthAlternatesStructureAndFilteringUpdates) {
  plane_scene s;
  sf_test::temp_dir dir;
  const std::string depth_params = dir.file("depth.txt", std::string("bumblebee_params=") + sf_test::camera_params() + "\n");
  // One appearance camera: the depth camera is the other.
  auto one = s.config_of(3072, {{"object_extractor", "live_kinect"}, {"depth_camera_config", depth_params},
                                {"sf_results_loc", dir.path + "/"}},
                         "", 1);
  std::unique_ptr<zv::Particle_scene_flow_estimator> est;
  sf_test::capture([&] { est.reset(new zv::Particle_scene_flow_estimator(*one)); });
  cv::Mat depth(48, 64, CV_64FC1, cv::Scalar(2.0));
  std::vector<bool> filtered;
  for (int k = 0; k < 4; ++k) {
    std::vector<cv::Mat> images = {k % 2 == 0 ? depth : s.render(0, k / 2)};
    const std::string out = sf_test::capture([&] { est->update(&images); }).out;
    filtered.push_back(out.find("Updating particle filter.") != std::string::npos);
    EXPECT_EQ(est->live_structure_loaded, k % 2 == 0);
  }
  EXPECT_EQ(filtered, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(est->frame_number, 1);
  // A structure image of another type, or with more channels, is refused.
  std::vector<cv::Mat> wrong = {cv::Mat(48, 64, CV_32FC1, cv::Scalar(2.0f))};
  EXPECT_EQ(sf_test::details(sf_test::raised([&] { est->update(&wrong); })),
            "Particle_scene_flow_estimator::update() : image passed for use as structure by live_kinect had depth of "
            "5 instead of 6");
  std::vector<cv::Mat> two = {depth, depth};
  EXPECT_EQ(sf_test::details(sf_test::raised([&] { est->update(&two); })),
            "Particle_scene_flow_estimator::update() : when using live_kinect system, only appearance viewpoint "
            "should be specified in config file. Currently thereAppear to be 2 viewpoints.");
  sf_test::capture([&] { est.reset(); });
}

// Notes the size of the first image of every pass it scores; every particle fits.
class size_recording_fitness : public zv::fitness_function {
 public:
  std::vector<cv::Size> sizes;  // one entry per change of size between calls
  double estimate_fitness(void* inputs, std::vector<float>*, double) override {
    auto* stack = static_cast<std::vector<void*>*>(inputs);
    const cv::Size s = static_cast<std::vector<cv::Mat>*>(stack->back())->at(0).size();
    if (sizes.empty() || sizes.back() != s) sizes.push_back(s);
    return 1.0;
  }
};

TEST(SfEstimator, PyramidLevelsAreFilteredCoarsestFirst) {
  plane_scene s;
  sf_test::temp_dir dir;
  auto cfg = s.config(2, {{"sf_pyramid_levels", "2"}, {"sf_results_loc", dir.path + "/"}});
  for (int k = 0; k < 3; ++k) cfg->set_param("sf_gt_disp_loc", s.write_disparity(dir, k));
  std::unique_ptr<zv::Particle_scene_flow_estimator> est;
  sf_test::capture([&] { est.reset(new zv::Particle_scene_flow_estimator(*cfg)); });
  auto* recorder = new size_recording_fitness();
  delete est->pf.fitness;
  est->pf.fitness = recorder;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    recorder->sizes.clear();
    std::vector<cv::Mat> images = {s.render(0, k), s.render(1, k)};
    sf_test::capture([&] { est->update(&images); });
    // The first update only builds the pyramids; each later one passes from
    // the quarter-size level up to the full images.
    if (k == 0)
      EXPECT_TRUE(recorder->sizes.empty());
    else
      EXPECT_EQ(recorder->sizes, (std::vector<cv::Size>{{16, 12}, {32, 24}, {64, 48}}));
  }
  sf_test::capture([&] { est.reset(); });
}

struct timeline_case {
  const char* name;
  sf_test::key_values keys;
  std::vector<bool> filters;  // per update
};

class SfEstimatorTimeline : public ::testing::TestWithParam<timeline_case> {};

TEST_P(SfEstimatorTimeline, WhichUpdatesFilter) {
  plane_scene s;
  sf_test::temp_dir dir;
  sf_test::key_values keys = GetParam().keys;
  keys.push_back({"sf_results_loc", dir.path + "/"});
  auto cfg = s.config_of(3072, keys);
  for (int k = 0; k < 4; ++k) cfg->set_param("sf_gt_disp_loc", s.write_disparity(dir, k));
  std::unique_ptr<zv::Particle_scene_flow_estimator> est;
  sf_test::capture([&] { est.reset(new zv::Particle_scene_flow_estimator(*cfg)); });
  std::vector<bool> filtered;
  for (int k = 0; k < 4; ++k) {
    std::vector<cv::Mat> images = {s.render(0, k), s.render(1, k)};
    const std::string out = sf_test::capture([&] { est->update(&images); }).out;
    filtered.push_back(out.find("Updating particle filter.") != std::string::npos);
  }
  EXPECT_EQ(filtered, GetParam().filters);
  EXPECT_EQ(est->frame_number, 3 - (est->forward_and_back ? 1 : 0));
  // Five updates would need a fifth structure entry.
  std::vector<cv::Mat> images = {s.render(0, 4), s.render(1, 4)};
  EXPECT_NE(sf_test::raised([&] { est->update(&images); }).find("tried to load gt position for frame 4 but only 4 "
                                                                  "locs were in config file"),
            std::string::npos);
  sf_test::capture([&] { est.reset(); });
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SfEstimatorTimeline,
    ::testing::Values(timeline_case{"Normal", {}, {false, true, true, true}},
                      timeline_case{"ForwardAndBack", {{"sf_forward_and_back", "true"}}, {false, false, true, true}}),
    [](const ::testing::TestParamInfo<timeline_case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

TEST(SfWeightingThreaded, AFaultInOneWorkersShareIsRaisedAsOnOneWorker) {
  // 400 particles in front of both cameras, scored by the configured
  // brightness consistency on every worker (four shares of 100).
  filter_fixture fx(400, {{"sf_occlusion_aware", "true"}});
  sf_test::capture([&] {
    fx.set_fitness(zv::create_fitness_function(fx.pf->fitness_type));
    fx.pf->fitness->init(*fx.cfg, 0);
  });
  std::vector<std::vector<float>> ps;
  for (int i = 0; i < 400; ++i) ps.push_back(fx.on_pixel(12 + i % 40, 10 + i / 40, 2));
  fx.set_particles(ps, std::vector<double>(400, 1.0 / 400));
  sf_test::capture([&] { fx.pf->perform_projections(); });

  auto raised_on = [&](int workers) {
    std::string text;
    try {
      sf_test::capture([&] {
        fx.pf->set_workers(*fx.cfg, 0, workers);
        fx.pf->calculate_occlusion_scores();  // hands the table to every worker's scorer
        // Particles 250 and 350, in the third and fourth share, hold too few
        // occlusion weights for the four images: scoring either fails.
        fx.pf->occlusion_scores[250].resize(1);
        fx.pf->occlusion_scores[350].resize(2);
        fx.pf->weight_particles(&fx.images, 1);
      });
    } catch (const std::exception& e) {
      text = e.what();
    }
    return text;
  };
  const std::string one = raised_on(1);
  EXPECT_NE(one.find("(which is 1)"), std::string::npos) << one;  // particle 250's
  ASSERT_EQ(fx.pf->worker_count(), 1);
  EXPECT_EQ(raised_on(4), one);
  EXPECT_EQ(fx.pf->worker_count(), 4);
}

}  // namespace
