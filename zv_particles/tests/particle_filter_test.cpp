/*
 * Pins down the particle filter step by step: start-up, resampling, weighting, motion, noise,
 * prediction and locking, along with the tracker bases that do nothing. Tests that need a ready
 * filter build a filter_fixture, which seeds the generator, runs init on a text configuration and
 * can swap in a scorer that counts its calls. set_current then overwrites particles and weights, a
 * filter step runs inside capture, and the public fields and captured text are compared. Tests
 * that check exact random values depend on call order: they reseed with the same number and repeat
 * the draws in the order the filter made them.
 */
#include "zv_particles/particle_filter.h"
#include "zv_particles/kalman_filter.h"

#include "particle_test_support.h"
#include "zv_core/Point_cloud.h"
#include "zv_core/tests/test_support.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using zv::particle_filter;
using zv_test::capture;
using zv_test::filter_fixture;
using zv_test::filter_settings;

namespace {

// The last upper bound is 10 rather than 1, so that narrowing shows up as a share of the range and
// not as a fixed amount.
filter_settings six_dims() { return zv_test::still_settings(6, "1|1|1|1|1|10"); }

// get_copy fills in the address of a list the configuration keeps, so the reference shows later
// changes made by init and is valid only while cfg lives. The key has to be set, because the
// pointer is dereferenced unchecked.
const std::vector<double>& list(zv::configuration& cfg, const std::string& key) {
  std::vector<double>* l = nullptr;
  cfg.get_copy(key, l);
  return *l;
}

// The size check is an ASSERT, which leaves this helper before the loop can index past a shorter
// list; the calling test still carries on. Entries are compared within a few units in the last
// place, since values such as 0.65 come out of arithmetic.
void expect_list(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << "entry " << i;
}

// Stops at active_particles because the buffers can be longer than the current set.
double weight_sum(const particle_filter& pf) {
  double s = 0.0;
  for (int i = 0; i < pf.active_particles; ++i) s += (*pf.weights)[i];
  return s;
}

}  // namespace

// Callers may hold any tracker through the interface, so the neutral answers matter: null for a
// prediction, -1 for draw whatever its argument, and 0.0 from the base scorer. Null inputs must be
// accepted too.
TEST(TrackerInterfaces, BasesAndPlaceholderDoNothing) {
  zv::configuration cfg;
  zv::tracker_interface base;
  base.init(cfg, 0);
  base.update(nullptr);
  base.refine(nullptr);
  EXPECT_EQ(base.get_current_prediction(), nullptr);
  EXPECT_EQ(base.draw(5), -1);

  std::unique_ptr<zv::tracker_interface> kalman(new zv::kalman_filter(cfg));
  for (int i = 0; i < 3; ++i) kalman->update(nullptr);
  EXPECT_EQ(kalman->get_current_prediction(), nullptr);
  EXPECT_EQ(kalman->draw(1000), -1);

  zv::fitness_function scorer(cfg);
  std::vector<float> h{1.0f, 2.0f};
  EXPECT_EQ(scorer.estimate_fitness(nullptr, &h, 0.1), 0.0);
}

TEST(ParticleFilterInit, NarrowsTheConfigurationsOwnMotionBoundsAtEveryInit) {
  filter_fixture first(six_dims());
  expect_list(list(*first.cfg, "value_particle_upper_bounds"), {1, 1, 1, 0.65, 0.65, 6.5});
  expect_list(list(*first.cfg, "value_particle_lower_bounds"), {0, 0, 0, 0.35, 0.35, 3.5});
  // Compares addresses, not values: the filter shares the configuration's list, so the
  // configuration has to outlive the filter's use of its bounds.
  EXPECT_EQ(first.pf->upper_bounds, &list(*first.cfg, "value_particle_upper_bounds"));

  particle_filter second;
  capture([&] { second.init(*first.cfg, 0); });
  expect_list(list(*first.cfg, "value_particle_upper_bounds"), {1, 1, 1, 0.545, 0.545, 5.45});
  expect_list(list(*first.cfg, "value_particle_lower_bounds"), {0, 0, 0, 0.455, 0.455, 4.55});
}

TEST(ParticleFilterInit, SpreadsEveryParticleInBoundsWithTheSmallestNormalWeight) {
  filter_settings s = six_dims();
  s.particles = 100;
  filter_fixture f(s, 11);
  particle_filter& pf = *f.pf;
  EXPECT_EQ(pf.size(), 100u);
  ASSERT_EQ(pf.particles->size(), 100u);
  ASSERT_EQ(pf.next_particles->size(), 100u);
  ASSERT_EQ(pf.next_weights->size(), 100u);
  for (int i = 0; i < 100; ++i) {
    // This literal is DBL_MIN. It is positive, so a later score multiplied by this old weight can
    // still count, whereas a stored 0 would take the separate path for zero weights.
    EXPECT_EQ((*pf.weights)[i], 2.2250738585072014e-308);
    ASSERT_EQ((*pf.particles)[i].size(), 6u);
    ASSERT_EQ((*pf.next_particles)[i].size(), 6u);
    for (int k = 0; k < 6; ++k) {
      EXPECT_GE((*pf.particles)[i][k], (*pf.lower_bounds)[k]);
      EXPECT_LE((*pf.particles)[i][k], (*pf.upper_bounds)[k]);
    }
  }
  // One draw per entry, particle after particle, from the narrowed bounds.
  zv_test::seed_then(11);
  // Three particles, 18 draws in all, are enough to fix the order. Swapping the two loops would
  // pair the draws with other entries.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 6; ++k) {
      const double lo = (*pf.lower_bounds)[k], hi = (*pf.upper_bounds)[k];
      // Exact equality works only because the sum is done in double and then cut to float, just as
      // the stored value was.
      EXPECT_EQ((*pf.particles)[i][k], static_cast<float>(lo + zv::rand_frac() * (hi - lo)));
    }
  EXPECT_NE(f.init_out.find("particle_filter::init() : outer vectors allocated size of 100\n"), std::string::npos);
  EXPECT_NE(f.init_out.find("particle_filter::init() complete"), std::string::npos);
  EXPECT_EQ(pf.current_frame, 0);
  EXPECT_EQ(pf.frame_interval, 0.5);
  EXPECT_NE(pf.fitness, nullptr);
  EXPECT_NE(pf.last_tick, 0);  // the first measured step counts from init
}

// Each row starts from default settings that init accepts and changes a single one, so the message
// can only come from that change. With the default two dimensions, noise needs 2 entries and the
// dynamics matrix 2 x 2 = 4.
TEST(ParticleFilterInit, RefusesIncompleteSettings) {
  struct row {
    const char* what;
    std::function<void(filter_settings&)> change;
    std::string message;
  };
  const std::vector<row> rows = {
      {"no bounds", [](filter_settings& s) { s.upper = ""; }, "particle bounds not set in config file"},
      {"no noise", [](filter_settings& s) { s.noise = ""; }, "noise level not set in config file"},
      {"short noise", [](filter_settings& s) { s.noise = "1"; },
       "particle_filter::init() : number of hypothesis dimensions=2 but size of noise_level vector=1 If this is an "
       "old config file, it needs to be updated with a noise level per dimension."},
      {"no dynamics", [](filter_settings& s) { s.dynamics = ""; },
       "config file didn't contain a dynamics matrix for system"},
      {"short dynamics", [](filter_settings& s) { s.dynamics = "0|0|0"; },
       "matrix::operator=(std::vector<> : Unable to unflatten a vector of 3 elements into a 2 by 2 matrix."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    filter_settings s;
    r.change(s);
    auto cfg = zv_test::filter_config(s);
    particle_filter pf;
    EXPECT_RAISES(capture([&] { pf.init(*cfg, 0); }), r.message);
  }
}

// An upper bound equal to its lower bound is refused as well: here both are 0 in dimension 0.
// These errors are plain standard exceptions, unlike the zv::exception_l used for missing
// settings.
TEST(ParticleFilterInit, BoundOrderAndShortBoundListsRaiseStandardErrors) {
  filter_settings s;
  s.upper = "0|1";
  auto cfg = zv_test::filter_config(s);
  particle_filter pf;
  try {
    capture([&] { pf.init(*cfg, 0); });
    ADD_FAILURE() << "no logic_error";
  } catch (const zv::exception_l& e) {
    ADD_FAILURE() << e.what();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "particle_filter::init() : particle upper bound[0]=0 is <= particle_lower_bound[0]=0\n");
  }

  // Six dimensions over two-entry bound lists: refused before anything is
  // narrowed or spread.
  filter_settings short_lists = six_dims();
  short_lists.upper = "1|1";
  short_lists.lower = "0|0";
  auto cfg2 = zv_test::filter_config(short_lists);
  particle_filter pf2;
  EXPECT_THROW(capture([&] { pf2.init(*cfg2, 0); }), std::out_of_range);
  // A size of 0 shows that init stopped before it made any particle active.
  EXPECT_EQ(pf2.size(), 0u);

  // Four-entry lists narrow the one motion entry they hold.
  const filter_settings four = zv_test::still_settings(4, "1|1|1|10");
  filter_fixture f(four);
  expect_list(*f.pf->upper_bounds, {1, 1, 1, 6.5});
  expect_list(*f.pf->lower_bounds, {0, 0, 0, 3.5});
}

// init still completes for these two names; it only warns and leaves fitness null. A caller must
// therefore set a scorer before weighing.
TEST(ParticleFilterInit, LearnedTypesWarnAndLeaveNoScorer) {
  for (const char* name : {"fitness_function_learned_bc", "fitness_function_learned_bc_inverse"}) {
    filter_settings s;
    s.fitness = name;
    auto cfg = zv_test::filter_config(s);
    particle_filter pf;
    const auto c = capture([&] { pf.init(*cfg, 0); });
    EXPECT_EQ(pf.fitness, nullptr);
    EXPECT_EQ(c.err,
              "Warning: learned bc fitness function will only work in a scene flow system. For standard particle "
              "filtering, fitness function will not be set\n");
    // Weighing without a scorer is refused rather than dereferencing null.
    EXPECT_THROW(capture([&] { pf.weight_particles(nullptr); }), zv::exception_l);
  }
  zv::configuration cfg;
  particle_filter pf;
  // The throw is checked inside the captured block so that capture returns normally and its error
  // text can be read afterwards. An exception passing through capture would leave nothing to
  // inspect.
  const auto c = capture([&] { EXPECT_THROW(pf.init(cfg, 2), zv::exception_l); });
  EXPECT_NE(c.err.find("Unknown track_type during particle filter initialisation: 2"), std::string::npos);
}

// A particle gets its weight times the particle count in copies, rounded to nearest. With 10
// particles, a weight of 1/3 gives 3.33, so 3 copies; three such particles fill 9 slots and the
// tenth is spread at random. With 4 particles, 0.375 gives 1.5, so 2 copies; two of them fill all
// the slots and the third particle, though due one copy, gets none.
TEST(ParticleFilterResample, CopiesInProportionAndSpreadsTheRest) {
  struct row {
    const char* what;
    int n;
    std::vector<double> w;
    std::vector<int> copies;  // copies of each particle, in order
    int spread;
  };
  const std::vector<row> rows = {
      {"two halves", 2, {0.5, 0.5}, {1, 1}, 0},
      {"one holds all", 10, {1.0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {10}, 0},
      {"rounding shortfall", 10, {1.0 / 3, 1.0 / 3, 1.0 / 3, 0, 0, 0, 0, 0, 0, 0}, {3, 3, 3}, 1},
      {"clamped to the slots left", 4, {0.375, 0.375, 0.25, 0}, {2, 2}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    filter_settings s;
    s.particles = r.n;
    s.dims = 1;
    // Bounds of -100 to 100 keep the marker values 1 to 10 inside, and with one dimension nothing
    // is narrowed.
    s.upper = "100";
    s.lower = "-100";
    s.noise = "0";
    s.dynamics = "0";
    filter_fixture f(s);
    std::vector<std::vector<float>> values;
    for (int i = 0; i < r.n; ++i) values.push_back({static_cast<float>(i + 1)});
    f.set_current(values, r.w);
    const auto c = capture([&] { f.pf->resample(); });
    // The printed count covers copies only, while size() still reports the full number once the
    // spread particles are added.
    const int copied = r.n - r.spread;
    EXPECT_NE(c.out.find(std::to_string(copied) + " particles after resample\n"), std::string::npos);
    EXPECT_EQ(f.pf->size(), static_cast<unsigned>(r.n));
    int slot = 0;
    // Each copy carries its parent's weight, so the divisor is summed over copies, not over
    // parents. In the clamped row that is 4 x 0.375 = 1.5, and each copy ends at 0.375 / 1.5 =
    // 0.25.
    double s_w = 0.0;
    for (size_t i = 0; i < r.copies.size(); ++i)
      for (int k = 0; k < r.copies[i]; ++k) s_w += r.w[i];
    for (size_t i = 0; i < r.copies.size(); ++i)
      for (int k = 0; k < r.copies[i]; ++k, ++slot) {
        EXPECT_EQ((*f.pf->particles)[slot][0], static_cast<float>(i + 1)) << "slot " << slot;
        EXPECT_DOUBLE_EQ((*f.pf->weights)[slot], r.w[i] / s_w) << "slot " << slot;
      }
    // slot carries on from the loop above, so this covers exactly the slots after the last copy.
    // Their weight is exactly DBL_MIN, which shows they take no part in the division.
    for (; slot < r.n; ++slot) EXPECT_EQ((*f.pf->weights)[slot], DBL_MIN) << "spread slot " << slot;
  }
}

// A score is multiplied by the particle's old weight, except that an old weight of 0 lets the
// score stand alone. The results are then divided by their sum.
TEST(ParticleFilterWeighting, BoundsOldWeightsAndNormalisation) {
  filter_settings s;
  s.particles = 4;
  // A scorer has to be passed here for the fixture to install a stub at all; f.stub stays null
  // otherwise. Its function is replaced below by one that counts.
  filter_fixture f(s, 7, [](const std::vector<float>& p) { return 1.0 + p[0]; });
  // On a bound is inside; just past it is outside and never scored.
  f.set_current({{0.0f, 1.0f}, {0.5f, 0.5f}, {1.0f, 1.0001f}, {-0.0001f, 0.5f}}, {0.0, 0.5, 0.25, 0.25});
  int in = 0;
  std::vector<float> h;
  f.stub->score = [&](const std::vector<float>& p) {
    ++in;
    h = p;
    return 1.0 + p[0];
  };
  // Only the address is used: the filter must hand the inputs pointer to the scorer unchanged.
  int marker = 3;
  capture([&] { f.pf->weight_particles(&marker); });
  EXPECT_EQ(in, 2);
  EXPECT_EQ(f.stub->last_inputs, &marker);
  EXPECT_EQ(f.stub->last_dt, 0.5);
  // Scores 1.0 (old weight 0: taken as it is) and 1.5 x 0.5 = 0.75.
  EXPECT_DOUBLE_EQ((*f.pf->weights)[0], 1.0 / 1.75);
  EXPECT_DOUBLE_EQ((*f.pf->weights)[1], 0.75 / 1.75);
  EXPECT_EQ((*f.pf->weights)[2], 0.0);
  EXPECT_EQ((*f.pf->weights)[3], 0.0);
}

// When no particle inside the bounds has a usable score, those inside share the weight evenly.
// Particle 1 sits at 2.0, past the upper bound of 1, so the other three get 1/3 each. NaN and
// infinities have to count as 0, since a single one in the sum would spoil the division for every
// particle.
TEST(ParticleFilterWeighting, NoSupportSharesEvenlyInsideAndFailedScoresCountZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {0.0, nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    filter_settings s;
    s.particles = 4;
    filter_fixture f(s, 7, [bad](const std::vector<float>&) { return bad; });
    f.set_current({{0.1f, 0.1f}, {2.0f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}}, {0.5, 0.5, 0.5, 0.5});
    const auto c = capture([&] { f.pf->weight_particles(nullptr); });
    EXPECT_EQ(c.err, "particle_filter::weight_particles() : Every particle has 0 weight\n");
    EXPECT_DOUBLE_EQ((*f.pf->weights)[0], 1.0 / 3);
    EXPECT_EQ((*f.pf->weights)[1], 0.0);  // outside stays 0
    EXPECT_DOUBLE_EQ((*f.pf->weights)[2], 1.0 / 3);
    EXPECT_DOUBLE_EQ(weight_sum(*f.pf), 1.0);
  }
  // One failed score among good ones gives that particle no weight.
  filter_settings s;
  s.particles = 2;
  filter_fixture f(s, 7, [nan](const std::vector<float>& p) { return p[0] < 0.15f ? nan : 2.0; });
  f.set_current({{0.1f, 0.1f}, {0.2f, 0.2f}}, {0.5, 0.5});
  capture([&] { f.pf->weight_particles(nullptr); });
  // The NaN becomes 0 and the other product is 2.0 x 0.5 = 1.0, so the sum is 1.0 and the good
  // particle takes all the weight.
  EXPECT_EQ((*f.pf->weights)[0], 0.0);
  EXPECT_EQ((*f.pf->weights)[1], 1.0);
}

// Particles outside the bounds are not scored, so the 5 calls all come from the second weighing,
// after the spread has put every particle back inside. The retry happens once; if it finds nothing
// inside either, it raises instead of recursing for ever.
TEST(ParticleFilterWeighting, AllOutsideRespreadsOnceThenRaises) {
  filter_settings s;
  s.particles = 5;
  filter_fixture f(s, 7, [](const std::vector<float>&) { return 2.0; });
  f.set_current({{5, 5}, {5, 5}, {5, 5}, {5, 5}, {-1, 0}}, {0.2, 0.2, 0.2, 0.2, 0.2});
  const auto c = capture([&] { f.pf->weight_particles(nullptr); });
  EXPECT_EQ(f.stub->calls, 5);
  EXPECT_NE(c.out.find("No particles were inside bounds. Re-initalising with random spread.\n"), std::string::npos);
  EXPECT_NE(c.out.find("Recursively calling weight.\n"), std::string::npos);
  EXPECT_NE(c.out.find("Recursion done.\n"), std::string::npos);
  EXPECT_DOUBLE_EQ(weight_sum(*f.pf), 1.0);

  // With no particle at all, the second weighing finds none either.
  filter_settings none;
  none.particles = 0;
  filter_fixture empty(none, 7, [](const std::vector<float>&) { return 1.0; });
  EXPECT_RAISES(capture([&] { empty.pf->weight_particles(nullptr); }),
                "particle_filter::weight_particles() : no particle was inside the bounds after re-spreading 0 "
                "particles");
}

// Asking for the current frame or an earlier one changes nothing, the next frame advances by one
// step, and a larger jump is refused and leaves the frame at 0.
TEST(ParticleFilterDynamics, StepsOnlyToTheNextFrame) {
  filter_settings s;
  s.particles = 3;
  s.dynamics = "1|2|0|-1";  // A
  filter_fixture f(s);
  f.set_current({{0.25f, 0.5f}, {1.0f, -2.0f}, {0.1f, 0.3f}}, {1, 1, 1});
  // A copy is needed because the particles are compared with their old values after the filter has
  // changed them.
  const std::vector<std::vector<float>> before = *f.pf->particles;
  for (int frame : {-1, 0}) {
    capture([&] { f.pf->run_dynamics(frame); });
    EXPECT_EQ(f.pf->current_frame, 0);
    EXPECT_EQ(*f.pf->particles, before);
  }
  EXPECT_RAISES(capture([&] { f.pf->run_dynamics(2); }),
                "Particle_filter::run_dynamics() : attempting to go from frame 0 to frame 2");
  capture([&] { f.pf->run_dynamics(1); });
  EXPECT_EQ(f.pf->current_frame, 1);
  // p (I + 0.5 A) with I + 0.5 A = [[1.5, 1], [0, 0.5]].
  for (int i = 0; i < 3; ++i) {
    // The particle is a row vector on the left of the matrix. For (0.25, 0.5) this gives 0.25 x
    // 1.5 = 0.375 and 0.25 x 1 + 0.5 x 0.5 = 0.5; with the matrix on the left, the first entry
    // would be 0.875.
    const double a = before[i][0], b = before[i][1];
    EXPECT_EQ((*f.pf->particles)[i][0], static_cast<float>(a * 1.5 + b * 0.0));
    EXPECT_EQ((*f.pf->particles)[i][1], static_cast<float>(a * 1.0 + b * 0.5));
  }
  EXPECT_FALSE(f.pf->locked);

  // With no configured interval the step is measured.
  f.pf->frame_interval = 0.0;
  capture([&] { f.pf->run_dynamics(2); });
  EXPECT_GT(f.pf->measured_dt, 0.0);
  // The ceiling is wide so that a slow machine passes, yet it still catches a step counted from
  // the wrong starting tick or in the wrong unit.
  EXPECT_LT(f.pf->measured_dt, 60.0);
}

// Dimension 0 runs from 3 to 5, so a draw between its bounds averages 4. Unless the noise is
// centred, it would push the mean about 4 away from where the particles started.
TEST(ParticleFilterNoise, ZeroMeanForAnyBoundsAndThePlainFormulaForSymmetricOnes) {
  filter_settings s;
  s.particles = 4000;
  s.upper = "5|2";
  s.lower = "3|-2";
  s.noise = "1|0.5";
  filter_fixture f(s);
  std::vector<std::vector<float>> start(4000, std::vector<float>{4.0f, 0.0f});
  f.set_current(start, std::vector<double>(4000, 1.0 / 4000));
  zv_test::seed_then(3);
  capture([&] { f.pf->add_noise(); });
  double mean = 0.0;
  for (int i = 0; i < 4000; ++i) mean += (*f.pf->particles)[i][0] - 4.0;
  mean /= 4000;
  EXPECT_NEAR(mean, 0.0, 0.05);  // standard deviation 1/3: the mean's is about 0.005

  // Dimension 1 has symmetric bounds: exactly p + noise x g, in float.
  zv_test::seed_then(3);
  // Replays the filter's draws from the same seed, one particle at a time and dimension 0 before
  // dimension 1.
  for (int i = 0; i < 4000; ++i) {
    // The value is thrown away; the call only moves the generator past the draw for dimension 0.
    // Without it, the next draw would not line up with the filter's.
    zv::rand_val_gauss(3.0, 5.0);
    const float expected = 0.0f + static_cast<float>(0.5) * static_cast<float>(zv::rand_val_gauss(-2.0, 2.0));
    const float got = (*f.pf->particles)[i][1];
    // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
    ASSERT_EQ(std::memcmp(&got, &expected, sizeof(float)), 0) << "particle " << i;
  }
}

// The share is cut to a whole number but is at least 1: 5 particles give 0.5, so 1, and 25 give
// 2.5, so 2. The top two of 25 are particles 3 and 4, with mean 3.5. The median of two values is
// the upper one, taken per dimension: 4 from {3, 4}, but -3 from {-4, -3}.
TEST(ParticleFilterPrediction, TopTenPercentByWeight) {
  struct row {
    int n;
    const char* peak;
    double want;  // prediction in dimension 0
  };
  // Particle i holds (i, -i); particle 3 has the highest weight, 4 the second.
  for (const row& r : std::vector<row>{{5, "mean", 3}, {25, "mean", 3.5}, {25, "median", 4}}) {
    SCOPED_TRACE(std::to_string(r.n) + " " + r.peak);
    filter_settings s;
    s.particles = r.n;
    s.upper = "100|100";
    s.lower = "-100|-100";
    s.peak = r.peak;
    filter_fixture f(s);
    std::vector<std::vector<float>> values;
    std::vector<double> w;
    for (int i = 0; i < r.n; ++i) {
      values.push_back({static_cast<float>(i), static_cast<float>(-i)});
      // The weights need not add up to 1, since only their ranking decides which particles are
      // used.
      w.push_back(i == 3 ? 0.5 : i == 4 ? 0.25 : 0.01);
    }
    f.set_current(values, w);
    std::vector<double>* p = nullptr;
    const auto c = capture([&] { p = static_cast<std::vector<double>*>(f.pf->get_current_prediction()); });
    // The returned void pointer is the filter's own prediction vector, so the caller must not
    // delete it, and a later update can change what it points at.
    ASSERT_EQ(p, &f.pf->prediction);
    ASSERT_EQ(p->size(), 2u);
    EXPECT_EQ((*p)[0], r.want);
    EXPECT_EQ((*p)[1], r.peak == std::string("median") ? -3 : -r.want);
    EXPECT_NE(c.out.find("Top 10 percent of " + std::to_string(r.n) + " particles = " +
                         std::to_string(r.n < 20 ? 1 : 2) + " particles->"),
              std::string::npos);
  }
}

// An extractor without an implementation is reported on the error stream and does not throw, so a
// caller sees the old prediction again. Having no active particles does raise, even though the
// buffers still hold ten.
TEST(ParticleFilterPrediction, OtherExtractorsKeepThePreviousPrediction) {
  for (const char* peak : {"meanshift", "mode"}) {
    filter_fixture f(filter_settings{});
    f.pf->peak_extractor = peak;
    f.pf->prediction = {7, 8};
    const auto c = capture([&] { f.pf->update_best_prediction(); });
    EXPECT_EQ(f.pf->prediction, (std::vector<double>{7, 8}));
    EXPECT_EQ(c.err, peak == std::string("mode") ? "Unrecognised peak_extractor type: mode\n"
                                                 : "Mean shift not implemented in particle filter yet\n");
  }
  filter_fixture f(filter_settings{});
  f.pf->active_particles = 0;
  EXPECT_RAISES(capture([&] { f.pf->update_best_prediction(); }),
                "particle_filter::update_best_prediction() : Can't calculate prediction from top 10% when there are 0 "
                "particles");
}

TEST(ParticleFilterCycle, OneUpdateWeighsEveryParticleOnceAndKeepsThemInShape) {
  filter_settings s;
  s.particles = 50;
  s.noise = "0.1|0.1";
  s.upper = "1|1";
  s.lower = "-1|-1";
  filter_fixture f(s, 5, [](const std::vector<float>& p) { return std::exp(-p[0] * p[0]); });
  int inputs = 0;
  capture([&] { f.pf->update(&inputs, false); });
  EXPECT_EQ(f.stub->calls, 50);
  EXPECT_EQ(f.pf->current_frame, 1);
  EXPECT_EQ(f.pf->size(), 50u);
  capture([&] { f.pf->refine(&inputs); });
  EXPECT_EQ(f.pf->current_frame, 1);
  EXPECT_GT(f.stub->calls, 50);  // the noisy particles still inside
  EXPECT_LE(f.stub->calls, 100);
  for (const auto& p : *f.pf->particles) EXPECT_EQ(p.size(), 2u);
  // Through the interface, update(void*) stays the interface's and does nothing.
  zv::tracker_interface& t = *f.pf;
  // The filter's own update takes two arguments and so does not override the one-argument version;
  // a caller holding only the interface cannot advance the filter this way.
  t.update(&inputs);
  EXPECT_EQ(f.pf->current_frame, 1);
}

// Covers the direct access calls in sequence on one filter, so later checks see the three
// particles assigned earlier.
TEST(ParticleFilterAccess, ParticleIndexAssignAndLock) {
  filter_fixture f(filter_settings{});
  // With ten particles the last valid index is 9; an index equal to the count is already refused.
  EXPECT_RAISES(f.pf->particle(10), "particle_filter::particle() : index 10 greater than number of particles 10");
  EXPECT_EQ(f.pf->particle(9), &(*f.pf->particles)[9]);

  zv::Point_cloud<double> cloud;
  cloud.spatial_dims = 2;
  for (int i = 0; i < 3; ++i) {
    zv::NPoint<double> p;
    p.set_spatial_dims(2);
    p.positions[0] = i;
    p.positions[1] = 0.5;
    cloud.points.push_back(p);
  }
  EXPECT_RAISES(f.pf->assign_particles(cloud, {1, 1}),
                "particle_filter::assign_particles() : point cloud had 3 points, but weights size was 2");
  capture([&] { f.pf->assign_particles(cloud, {0.2, 0.3, 0.5}); });
  EXPECT_EQ(f.pf->size(), 3u);
  EXPECT_EQ(*f.pf->particle(2), (std::vector<float>{2.0f, 0.5f}));
  EXPECT_EQ((*f.pf->weights)[1], 0.3);
  // Only the declared dimension changes, and the weights match the points in number, so the
  // dimension check alone can raise.
  cloud.spatial_dims = 3;
  EXPECT_RAISES(f.pf->assign_particles(cloud, {1, 1, 1}),
                "particle_filter::assign_particles() : point cloud had 3 spatial dimensions, but pf hypothesis "
                "dimensions=2");

  // No display: a pending frame does not hold the lock back.
  f.pf->frame_ready = true;
  const auto c = capture([&] { f.pf->lock_particles(); });
  EXPECT_TRUE(f.pf->locked);
  EXPECT_EQ(c.out.find("Checking a frame"), std::string::npos);
  // The flag by itself would not keep other threads out; a failing try_lock shows that the mutex
  // is really held.
  EXPECT_FALSE(f.pf->particle_mutex.try_lock());
  f.pf->unlock_particles();
  EXPECT_FALSE(f.pf->locked);

  // The limit is the allocated buffer size, still 10 here, and not the 3 particles now active.
  EXPECT_RAISES(capture([&] { f.pf->randomly_spread_particles(0, 11); }),
                "particle_filter::randomly_spread_particles() : spreading particles from 0 to 11 but buffer sizes are "
                "only 10 and 10");
  EXPECT_THROW(capture([&] { f.pf->switch_particles(11); }), zv::exception_l);
}

TEST(ParticleFilterErrors, NameTheirSourceAndOperation) {
  filter_fixture f(filter_settings{});
  try {
    f.pf->particle(99);
    FAIL();
  } catch (const zv::exception_l& e) {
    // rfind with position 0 can match only at the start of the text, so the message must begin
    // with the source path.
    EXPECT_EQ(std::string(e.what()).rfind("zv_particles/particle_filter(", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("zv::particle_filter::particle(unsigned int)"), std::string::npos);
  }
}

// The other thread sets released before its scoped lock ends. If switch_particles honours the
// mutex, it can only go on after that, and released must then read true.
TEST(ParticleFilterThreaded, LockWaitsForAnotherHolderOfTheMutex) {
  filter_fixture f(filter_settings{});
  std::atomic<bool> holding{false}, released{false};
  std::thread other([&] {
    boost::mutex::scoped_lock hold(f.pf->particle_mutex);
    // Set only once the mutex is owned. The main thread spins on it, since otherwise it might take
    // the lock first and the test would prove nothing.
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
  });
  while (!holding) std::this_thread::yield();
  capture([&] { f.pf->switch_particles(5); });
  EXPECT_TRUE(released);  // the switch only happened once the other side let go
  EXPECT_EQ(f.pf->size(), 5u);
  EXPECT_FALSE(f.pf->locked);
  // The thread refers to f and the two flags, so it must be joined before they go out of scope.
  // The checks above are EXPECTs because an early return with a joinable thread would end the
  // process.
  other.join();
}
