/*
 * Tests how a particle filter sets itself up from a configuration and how it projects particles
 * into its cameras. The set-up tests check option defaults, table shapes, colour-model loading,
 * and which refusal comes first when a configuration holds several faults. The projection tests
 * place particles by formula, run perform_projections(), and compare the resulting ray index with
 * one built independently by calling each camera directly. The threaded tests take one pass as a
 * baseline, raise the worker count on the same filter, and expect an identical index, table and
 * error message.
 */
#include "zv_core/std_vector_overloads.h"
#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_sceneflow/Fitness_function_learned_bc.h"
#include "zv_sceneflow/Particle_filter_hacked.h"
#include "sf_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using sf_test::capture;
using sf_test::details;
using sf_test::filter_config;
using sf_test::raised;
using zv::Particle_filter_hacked;

// Runs init() with its console output captured and hands the filter to the caller. The captured
// text is copied out only when `out` is not null, so tests that don't check messages can leave it
// off.
std::unique_ptr<Particle_filter_hacked> built(zv::configuration& cfg, sf_test::captured* out = nullptr) {
  auto pf = std::make_unique<Particle_filter_hacked>();
  const auto c = capture([&] { pf->init(cfg, 0); });
  if (out != nullptr) *out = c;
  return pf;
}

TEST(SfFilterInit, RegisteredDefaultsAndTableShapes) {
  auto cfg = filter_config(12);
  sf_test::captured c;
  auto pf = built(*cfg, &c);
  // The registered defaults replace five presets.
  EXPECT_TRUE(pf->noise_based_on_weight);
  EXPECT_TRUE(pf->no_noise_on_best_per_ray);
  EXPECT_TRUE(pf->two_stage_pf);
  EXPECT_FALSE(pf->ray_resample_all_cameras);
  EXPECT_EQ(pf->max_noise_loops, 0);
  EXPECT_FALSE(pf->inner_noise_loop);
  EXPECT_TRUE(pf->ray_resampling);
  EXPECT_EQ(pf->depth_camera_config, "videos/scene_flow/Kinect/dep_param.txt");
  EXPECT_NE(pf->clusterer, nullptr);
  EXPECT_EQ(pf->weight_filter, nullptr);
  EXPECT_NE(pf->bc_fitness(), nullptr);
  EXPECT_NE(c.out.find("Particle_filter_hacked::init() complete\n"), std::string::npos);

  // Two cameras are used throughout, so a particle has 2 * fpc slots: 4 with two frames, 6 in
  // either mode that adds a third frame.
  struct shape_case {
    const char* name;
    sf_test::key_values keys;
    int fpc;
  } cases[] = {{"two frames", {}, 2}, {"forward estimate", {{"sf_forward_est", "true"}}, 3},
               {"forward and back", {{"sf_forward_and_back", "true"}}, 3}};
  for (const shape_case& s : cases) {
    SCOPED_TRACE(s.name);
    auto cfg2 = filter_config(12, 2, s.keys);
    auto f = built(*cfg2);
    EXPECT_EQ(f->frames_per_cam, s.fpc);
    ASSERT_EQ(f->cameras.size(), 2u);
    // Both the current and the next table need this shape from the start, because
    // switch_particles() exchanges them. The outer index is the particle, the inner one the slot,
    // camera * frames_per_cam + frame.
    for (auto* table : {f->projections, f->next_projections}) {
      ASSERT_EQ(table->size(), 12u);
      for (const auto& entry : *table) ASSERT_EQ(entry.size(), static_cast<size_t>(2 * s.fpc));
    }
    for (auto* index : {f->ray_index, f->next_ray_index})
      EXPECT_EQ(index->get_sizes(), (std::vector<int>{64, 48, 2 * s.fpc}));
    // The colour table lives at namespace scope rather than in a filter, so it is checked right
    // after `f` is built, before another init() can reshape it.
    ASSERT_EQ(zv::g_particle_colours.size(), 12u);
    EXPECT_EQ(zv::g_particle_colours[11].size(), static_cast<size_t>(2 * s.fpc));
  }

  // The index covers the largest resolution of all cameras.
  auto mixed = filter_config(4, 0, {{"bumblebee_params", "0.5|0.5|1|1|640|480|0.5"},
                               {"bumblebee_params", "0.5|0.5|1|1|320|240|0.5"}});
  // The larger camera is 640 by 480, and two cameras with two frames each give the 4 slots. One
  // index serves both cameras, so sizing it by the smaller one would leave pixels of the larger
  // without a ray.
  auto wide = built(*mixed);
  EXPECT_EQ(wide->ray_index->get_sizes(), (std::vector<int>{640, 480, 4}));
}

// Where a case holds several faults at once, the message that comes out shows which check runs
// first. Reordering the steps of init() therefore fails here even if each check still works by
// itself.
TEST(SfFilterInit, StepOrderDecidesWhichErrorWins) {
  const std::string both_forward =
      "Particle_filter_hacked::init() : in configuration f+b mode is specified, but forward only mode is also "
      "specified. These modes are incompatible.";
  const std::string inverse_bc =
      "fitness function was specified as fitness_function_brightness_consistency_inverse, you almost certianly want "
      "to use the non-inverse version for motion estimation";
  // `cameras` is the count given to filter_config(), `keys` the settings added to it, and `want`
  // the complete message, compared character for character.
  struct order_case {
    const char* name;
    int cameras;
    sf_test::key_values keys;
    std::string want;
  } cases[] = {
      {"no cameras", 0, {}, "Particle_filter_hacked::init() : bumblebee_params is not set in the configuration, but "
                            "the filter needs at least one camera"},
      {"inverse before colour models and forward modes", 2,
       {{"value_fitness_type", "fitness_function_brightness_consistency_inverse"},
        {"sf_favour_skin_colour", "true"},
        {"sf_forward_and_back", "true"},
        {"sf_forward_est", "true"}},
       inverse_bc},
      {"learned inverse", 2, {{"value_fitness_type", "fitness_function_learned_bc_inverse"}},
       "fitness function was specified as fitness_function_learned_bc_inverse, you almost certianly want to use the "
       "non-inverse version for motion estimation"},
      {"colour models before forward modes", 2,
       {{"sf_favour_skin_colour", "true"}, {"sf_forward_and_back", "true"}, {"sf_forward_est", "true"}},
       "Particle_filter_hacked::init() : no colour model locations in conf file."},
      {"too few colour models", 2, {{"sf_favour_skin_colour", "true"}, {"colour_model_locs", "a.txt"}},
       "Particle_filter_hacked::init() : 2 cameras were loaded but only1 colour model locations are in conf file."},
      {"both forward modes", 2, {{"sf_forward_and_back", "true"}, {"sf_forward_est", "true"}}, both_forward},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh configuration per filter: each init narrows the shared motion bounds.
    auto cfg = filter_config(8, c.cameras, c.keys);
    Particle_filter_hacked pf;
    const std::string text = raised([&] { pf.init(*cfg, 0); });
    // rfind() with position 0 can match only at the start, so this tests for a prefix. It stops at
    // the opening bracket and leaves what follows in the location unchecked.
    EXPECT_EQ(text.rfind("zv_sceneflow/Particle_filter_hacked(", 0), 0u) << text;
    EXPECT_EQ(details(text), c.want);
    // Not transactional: what earlier steps set stays, and the destructor frees it.
    if (c.cameras > 0) EXPECT_EQ(pf.cameras.size(), static_cast<size_t>(c.cameras));
    // None of these cases gets as far as a loaded model: the list is either still empty or its
    // first entry is.
    EXPECT_TRUE(pf.colour_models.empty() || pf.colour_models[0].empty());
  }
}

void write_model(const std::string& path, const Particle_filter_hacked::colour_model& m) {
  using zv::operator<<;
  // The stream closes when the function returns, which flushes the text before a test reads the
  // file back.
  std::ofstream out(path);
  out << m;
}

TEST(SfFilterInit, ColourModelsAndTheirLimits) {
  sf_test::temp_dir dir;
  const Particle_filter_hacked::colour_model skin = {{{0.1, 0.2}, {0.3}}, {{0.4}}};
  const Particle_filter_hacked::colour_model background = {{{0.5}}};
  const std::string a = dir.file("skin.txt"), b = dir.file("bg.txt");
  write_model(a, skin);
  write_model(b, background);
  // Two model files match the two cameras, but only one limit is given, to exercise the fill-in
  // for the missing one.
  auto cfg = filter_config(8, 2,
                           {{"sf_favour_skin_colour", "true"},
                            {"colour_model_locs", a},
                            {"colour_model_locs", b},
                            {"colour_model_limits", "0.75"}});
  sf_test::captured c;
  auto pf = built(*cfg, &c);
  ASSERT_EQ(pf->colour_models.size(), 2u);
  EXPECT_EQ(pf->colour_models[0], skin);
  EXPECT_EQ(pf->colour_models[1], background);
  // The limit that was set applies to the first model; the second, having none, gets -1.0.
  EXPECT_EQ(pf->colour_model_limits, (std::vector<double>{0.75, -1.0}));
  EXPECT_NE(c.out.find("Particle_filter_hacked::init() 2 models to be loaded\nReading skin/BG colour file from " + a +
                       "\ncolour file read.\n"),
            std::string::npos)
      << c.out;

  // An unreadable file, and a model with an empty level, named in the refusal.
  Particle_filter_hacked::colour_model into;
  EXPECT_EQ(details(raised([&] { pf->load_colour_vec(dir.path + "/none.txt", into); })),
            "Couldn't open the colour models file from " + dir.path + "/none.txt");
  const std::string hollow = dir.file("hollow.txt");
  // One outer entry with two levels, the second without values. The file itself can be opened, so
  // the refusal must come from its contents.
  write_model(hollow, {{{0.1}, {}}});
  const std::string text = details(raised([&] { pf->load_colour_vec(hollow, into); }));
  EXPECT_NE(text.find(hollow), std::string::npos) << text;
  // Neither refused load may leave part of a model behind in the caller's variable.
  EXPECT_TRUE(into.empty());
}

TEST(SfFilterInit, LearnedFitnessIsBuiltByTheFilter) {
  auto cfg = filter_config(8, 2, {{"value_fitness_type", "fitness_function_learned_bc"}, {"sf_ml_pixel_vals", "true"}});
  sf_test::captured c;
  auto pf = built(*cfg, &c);
  auto* learned = dynamic_cast<zv::Fitness_function_learned_bc*>(pf->fitness);
  ASSERT_NE(learned, nullptr);
  EXPECT_TRUE(learned->ml_pixel_vals);
  // bc_fitness() must give the very object held in `fitness`, not a second one, so settings made
  // through either pointer reach both.
  EXPECT_EQ(pf->bc_fitness(), learned);
  EXPECT_NE(c.err.find("Warning: learned bc fitness function will only work in a scene flow system"),
            std::string::npos);
  // A missing classifier file is only warned about at this point; init() still completes.
  EXPECT_NE(c.err.find("Warning! classifier_file parameter not set"), std::string::npos);
}

// ---------------------------------------------------------------- projection

using ray_map = std::map<std::tuple<int, int, int>, std::vector<int>>;

// The index as a brute-force loop over Camera::project builds it.
ray_map brute_force(const Particle_filter_hacked& pf) {
  ray_map m;
  const int fpc = pf.frames_per_cam;
  for (int p = 0; p < pf.active_particles; ++p) {
    const std::vector<float>& q = (*pf.particles)[static_cast<size_t>(p)];
    for (size_t c = 0; c < pf.cameras.size(); ++c) {
      // Factor on the motion for each frame: 0 gives the particle's own position, -1 steps back by
      // the motion, +1 steps forward. With x = 1.0 and a motion of 0.1, the three frames use 1.0,
      // 0.9 and 1.1.
      const double sign[3] = {0, -1, 1};
      for (int f = 0; f < fpc; ++f) {
        // Forward estimation leaves out the backward step but keeps its slot number, so the
        // forward step is still frame 2.
        if (pf.forward_est && f == 1) continue;
        double u, v, d;
        pf.cameras[c].project(q[0] + sign[f] * q[3], q[1] + sign[f] * q[4], q[2] + sign[f] * q[5], u, v, d);
        // Adding 0.5 before the cast rounds to the nearest pixel, so 10.6 becomes 11. A depth that
        // isn't positive joins no ray. With three frames per camera, camera 1 and frame 2 give
        // slot 5. Particles are visited in rising order, so each list is ascending, and the
        // comparison with the filter's index is sensitive to that order.
        if (d > 0) m[{static_cast<int>(u + 0.5), static_cast<int>(v + 0.5), static_cast<int>(c) * fpc + f}].push_back(p);
      }
    }
  }
  return m;
}

ray_map listed(const Particle_filter_hacked& pf) {
  ray_map m;
  const auto s = pf.ray_index->get_sizes();
  for (int k = 0; k < s[2]; ++k)
    for (int y = 0; y < s[1]; ++y)
      for (int x = 0; x < s[0]; ++x) {
        const auto r = pf.ray_index->at(x, y, k);
        // Empty rays are left out because brute_force() makes a key only when a particle lands on
        // it; otherwise the two maps could never be equal.
        if (!r.empty()) m[{x, y, k}] = r.to_vector();
      }
  return m;
}

// Particles in front of both cameras, some moved out of view, one behind.
void place(Particle_filter_hacked& pf, int n) {
  for (int p = 0; p < n; ++p) {
    std::vector<float>& q = (*pf.particles)[static_cast<size_t>(p)];
    // The differing periods spread the particles over many pixels while staying repeatable.
    // Particle 13, for example, gets x = -0.3, y = -0.34, z = 1.3 and the motion (0.02, 0.01,
    // -0.05).
    q = {static_cast<float>(-0.6 + 0.05 * (p % 7)), static_cast<float>(-0.4 + 0.03 * (p % 11)),
         static_cast<float>(1.0 + 0.1 * (p % 5)), static_cast<float>(0.02 * (p % 3)), 0.01f,
         static_cast<float>(-0.05 * (p % 2))};
  }
  (*pf.particles)[0] = {0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f};  // behind every camera
  // Only the first n particles take part in a pass, so n may be smaller than the container, but
  // not larger, and must be at least 1 for particle 0 to exist.
  pf.active_particles = n;
}

TEST(SfProjection, IndexEqualsBruteForceAlsoAfterTwoPassesWithoutSwitch) {
  struct mode_case {
    const char* name;
    sf_test::key_values keys;
  } cases[] = {{"two frames", {}},
               {"forward estimate", {{"sf_forward_est", "true"}}},
               {"forward and back", {{"sf_forward_and_back", "true"}}}};
  for (const mode_case& m : cases) {
    SCOPED_TRACE(m.name);
    auto cfg = filter_config(60, 2, m.keys);
    auto pf = built(*cfg);
    place(*pf, 60);
    capture([&] { pf->perform_projections(); });
    const ray_map want = brute_force(*pf);
    // Without this guard, two empty maps would count as agreement.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(listed(*pf), want);
    // A pass has to replace the index, not add to it. If the old entries stayed, each ray would
    // list its particles twice.
    capture([&] { pf->perform_projections(); });
    EXPECT_EQ(listed(*pf), want);
    size_t entries = 0;
    for (const auto& kv : want) entries += kv.second.size();
    EXPECT_EQ(pf->ray_index->entries(), entries);

    // Particle 0 is behind: (-1, -1) everywhere it is projected and no ray.
    const int fpc = pf->frames_per_cam;
    for (int s = 0; s < 2 * fpc; ++s) {
      const auto& entry = (*pf->projections)[0][static_cast<size_t>(s)];
      if (pf->forward_est && s % 3 == 1) {
        // Never written by a pass with forward estimation.
        EXPECT_EQ(entry, std::make_pair(0.0, 0.0)) << "slot " << s;
      } else {
        EXPECT_EQ(entry, std::make_pair(-1.0, -1.0)) << "slot " << s;
      }
    }
    // Particle 1 is in front of the cameras, so its first slot must hold a real pixel, which shows
    // the table isn't filled with -1 throughout.
    const auto& seen = (*pf->projections)[1][0];
    EXPECT_GE(seen.first, 0.0);

    // A switch exchanges tables and indices with the next ones, which the
    // switch's pass leaves empty.
    auto* before = pf->ray_index;
    auto* table = pf->projections;
    capture([&] { pf->switch_particles(60); });
    EXPECT_EQ(pf->next_ray_index, before);
    EXPECT_EQ(pf->next_projections, table);
    // After the switch the next index is the one just filled, so setup_containers() must have
    // emptied it before new particles are recorded.
    capture([&] { pf->setup_containers(); });
    EXPECT_EQ(pf->next_ray_index->entries(), 0u);
  }
}

TEST(SfProjection, RefusalsOfRecordAndLookup) {
  auto cfg = filter_config(5);
  auto pf = built(*cfg);
  // The key is pixel x, pixel y and slot. With 5 particles the valid numbers are 0 to 4, so 5 is
  // the first one refused.
  EXPECT_EQ(details(raised([&] { pf->record_measurement({1, 1, 0}, 5); })),
            "Particle_filter_hacked::record_measurement() : tried to record indexing of particle 5 but max "
            "num_particles is 5");
  // The index here is 64 by 48 by 4. This access and the two keys below each go one past the end
  // in a different dimension, through at() and through the bracket operator.
  EXPECT_THROW(pf->ray_index->at(64, 0, 0), zv::exception_l);
  const std::vector<int> low_key = {0, 48, 0}, slot_key = {0, 0, 4};
  EXPECT_THROW((*pf->ray_index)[low_key], zv::exception_l);
  EXPECT_THROW((*pf->ray_index)[slot_key], zv::exception_l);
  // Recording order within one ray.
  for (int p : {3, 1, 4}) pf->record_measurement({2, 3, 1}, p);
  EXPECT_EQ(pf->ray_index->at(2, 3, 1).to_vector(), (std::vector<int>{3, 1, 4}));
  EXPECT_EQ((*pf->projections)[4][1], std::make_pair(2.0, 3.0));
  // A negative pixel is stored in the table but joins no ray.
  pf->record_measurement({-1, -1, 0}, 2);
  EXPECT_EQ((*pf->projections)[2][0], std::make_pair(-1.0, -1.0));
  // Only the three recordings on pixel (2, 3) count; the refused particle 5 and the negative pixel
  // add nothing.
  EXPECT_EQ(pf->ray_index->entries(), 3u);
}

}  // namespace

namespace {

TEST(SfProjectionThreaded, SameIndexAndTableOn1And8Workers) {
  struct mode_case {
    const char* name;
    sf_test::key_values keys;
  } cases[] = {{"two frames", {}}, {"forward and back", {{"sf_forward_and_back", "true"}}}};
  for (const mode_case& m : cases) {
    SCOPED_TRACE(m.name);
    auto cfg = filter_config(500, 2, m.keys);
    auto pf = built(*cfg);
    // 497 divides evenly by neither 8 nor 3, so the particles can't be split into equal shares,
    // and the last three of the 500 stay inactive.
    place(*pf, 497);
    capture([&] { pf->perform_projections(); });
    const ray_map one = listed(*pf);
    const auto table = *pf->projections;
    // Going from 8 workers to 3 and back on one filter also checks that nothing left from an
    // earlier pass with another worker count gets into the index.
    for (int workers : {8, 3, 8}) {
      SCOPED_TRACE(workers);
      pf->projection_workers = workers;
      capture([&] { pf->perform_projections(); });
      EXPECT_EQ(listed(*pf), one);
      EXPECT_EQ(*pf->projections, table);
    }
    EXPECT_EQ(one, brute_force(*pf));
    // A fault in a share is raised as one thread would raise it.
    (*pf->particles)[300].resize(4);
    (*pf->particles)[400].resize(4);
    // Both particles are cut below the six values a projection reads. Whichever worker fails
    // first, the error reported must be that of the lower particle number.
    const std::string text = details(raised([&] { pf->perform_projections(); }));
    EXPECT_NE(text.find("particle 300 has 4 entries"), std::string::npos) << text;
  }
}

TEST(SfProjectionThreaded, ManyPiecesOnTheCyclePoolGiveTheSameIndex) {
  // Enough particles for several pieces of a threaded pass, on the workers the
  // filter's cycle uses.
  auto cfg = filter_config(70000, 2);
  auto pf = built(*cfg);
  place(*pf, 69000);
  capture([&] { pf->perform_projections(); });
  const ray_map one = listed(*pf);
  const auto table = *pf->projections;
  // The workers are added to the filter that produced the baseline, so the particles are the same
  // and only the threading differs.
  capture([&] { pf->set_workers(*cfg, 0, 4); });
  ASSERT_EQ(pf->worker_count(), 4);
  // The second pass checks that the same workers can be used again and that the index is rebuilt,
  // not extended.
  for (int pass = 0; pass < 2; ++pass) {
    capture([&] { pf->perform_projections(); });
    EXPECT_EQ(listed(*pf), one);
    EXPECT_EQ(*pf->projections, table);
  }
  (*pf->particles)[40000].resize(4);
  (*pf->particles)[20000].resize(4);
  // Particle 40000 was damaged first, yet 20000 must be named: the choice follows the particle
  // number, not timing. This comes last because the shortened particles make further passes fail.
  const std::string text = details(raised([&] { pf->perform_projections(); }));
  EXPECT_NE(text.find("particle 20000 has 4 entries"), std::string::npos) << text;
}

}  // namespace
