#ifndef ZV_PARTICLES_TESTS_PARTICLE_TEST_SUPPORT_H
#define ZV_PARTICLES_TESTS_PARTICLE_TEST_SUPPORT_H

#include "zv_core/configuration.h"
#include "zv_core/framework_utils.h"
#include "zv_core/tests/test_support.h"
#include "zv_particles/fitness_function.h"
#include "zv_particles/particle_filter.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv_test {

// A filter's settings as configuration text values ('|'-separated lists).
struct filter_settings {
  int particles = 10;
  int dims = 2;
  std::string upper = "1|1";
  std::string lower = "0|0";
  std::string noise = "0|0";
  std::string dynamics = "0|0|0|0";
  std::string peak = "mean";
  std::string fitness = "fitness_interpolator";
  std::string frame_interval = "0.5";
};

// `dims` dimensions from 0 up to `upper` ('|'-separated), with neither noise
// nor motion.
inline filter_settings still_settings(int dims, const std::string& upper) {
  filter_settings s;
  s.dims = dims;
  s.upper = upper;
  s.lower = "0";
  for (int i = 1; i < dims; ++i) s.lower += "|0";
  s.noise = s.lower;
  s.dynamics = "0";
  for (int i = 1; i < dims * dims; ++i) s.dynamics += "|0";
  return s;
}

inline std::unique_ptr<zv::configuration> filter_config(const filter_settings& s) {
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("value_num_particles", std::to_string(s.particles));
  cfg->set_param("value_hypothesis_dimensions", std::to_string(s.dims));
  if (!s.upper.empty()) cfg->set_param("value_particle_upper_bounds", s.upper);
  if (!s.lower.empty()) cfg->set_param("value_particle_lower_bounds", s.lower);
  if (!s.noise.empty()) cfg->set_param("value_noise_level", s.noise);
  if (!s.dynamics.empty()) cfg->set_param("value_dynamics_matrix", s.dynamics);
  cfg->set_param("value_peak_extractor", s.peak);
  if (!s.fitness.empty()) cfg->set_param("value_fitness_type", s.fitness);
  cfg->set_param("frame_interval", s.frame_interval);
  return cfg;
}

// Scores by a function of the particle and counts its calls.
class stub_fitness : public zv::fitness_function {
 public:
  explicit stub_fitness(std::function<double(const std::vector<float>&)> score) : score(std::move(score)) {}
  double estimate_fitness(void* inputs, std::vector<float>* hypothesis, double dt) override {
    ++calls;
    last_inputs = inputs;
    last_dt = dt;
    return score(*hypothesis);
  }
  std::function<double(const std::vector<float>&)> score;
  int calls = 0;
  void* last_inputs = nullptr;
  double last_dt = -1.0;
};

// The seeding order every random test follows: the first rand_frac seeds from
// the time, the constructor reseeds from the time, then srand(seed) fixes the
// sequence before init spreads.
inline void seed_then(unsigned seed) {
  zv::rand_frac();
  std::srand(seed);
}

// A filter built and initialised from `s` with output captured; its scorer is
// replaced by a stub (owned by the filter).
struct filter_fixture {
  explicit filter_fixture(const filter_settings& s, unsigned seed = 7,
                          std::function<double(const std::vector<float>&)> score = nullptr)
      : cfg(filter_config(s)) {
    zv::rand_frac();
    pf = std::make_unique<zv::particle_filter>();
    std::srand(seed);
    init_out = capture([&] { pf->init(*cfg, 0); }).out;
    if (score) {
      delete pf->fitness;
      stub = new stub_fitness(std::move(score));
      pf->fitness = stub;
    }
  }
  // Makes the current set exactly `values` (one particle each) with `w`.
  void set_current(const std::vector<std::vector<float>>& values, const std::vector<double>& w) {
    for (size_t i = 0; i < values.size(); ++i) {
      (*pf->particles)[i] = values[i];
      (*pf->weights)[i] = w[i];
    }
    pf->active_particles = static_cast<int>(values.size());
  }
  std::unique_ptr<zv::configuration> cfg;
  std::unique_ptr<zv::particle_filter> pf;
  stub_fitness* stub = nullptr;
  std::string init_out;
};

}  // namespace zv_test

#endif
