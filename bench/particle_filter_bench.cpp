// One particle-filter cycle, update(inputs, false), with six-dimensional
// particles and a stub fitness, beside a raw loop over one flat float array that
// does the same dynamics step (p (I + dt A), sums in double) and the same noise
// draws. Both start from the same particles and seed, and their dynamics and
// noise are checked bit-equal before timing. Counters: "ns_per_particle" (should
// stay flat from 1e3 to 1e6 particles), "ratio_to_raw" (the filter's cycle time
// over the raw loop's), "allocs_per_particle" (operator new calls in the timed
// cycle per particle). BM_resample times resampling alone.
//
// The filter prints its progress lines on standard output; they go to
// /dev/null here and the report to the original standard output.
#include "bench/allocation_counter.h"
#include "bench/quiet_report.h"
#include "zv_core/configuration.h"
#include "zv_core/framework_utils.h"
#include "zv_particles/fitness_function.h"
#include "zv_particles/particle_filter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int D = 6;
constexpr double kInterval = 0.04;

class stub_fitness : public zv::fitness_function {
 public:
  double estimate_fitness(void*, std::vector<float>* h, double) override {
    const float* p = h->data();
    return 1.0 / (1.0 + p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  }
};

// Positions in [-1, 1], motion in [-1, 1] (narrowed by init to [-0.3, 0.3]);
// positions move by dt times the motion.
std::unique_ptr<zv::configuration> settings(int n) {
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("value_num_particles", std::to_string(n));
  cfg->set_param("value_hypothesis_dimensions", std::to_string(D));
  cfg->set_param("value_particle_upper_bounds", "1|1|1|1|1|1");
  cfg->set_param("value_particle_lower_bounds", "-1|-1|-1|-1|-1|-1");
  cfg->set_param("value_noise_level", "0.02|0.02|0.02|0.01|0.01|0.01");
  std::string a;
  for (int r = 0; r < D; ++r)
    for (int c = 0; c < D; ++c) a += std::string(r || c ? "|" : "") + (r == c + 3 ? "1" : "0");
  cfg->set_param("value_dynamics_matrix", a);
  cfg->set_param("value_peak_extractor", "mean");
  cfg->set_param("value_fitness_type", "fitness_interpolator");
  cfg->set_param("frame_interval", std::to_string(kInterval));
  return cfg;
}

struct filter {
  explicit filter(int n) : cfg(settings(n)), pf(*cfg, 0) {
    delete pf.fitness;
    pf.fitness = new stub_fitness();
  }
  std::unique_ptr<zv::configuration> cfg;
  zv::particle_filter pf;
};

// The raw peer: the same step and noise on a flat array.
struct raw_particles {
  raw_particles(const zv::particle_filter& pf)
      : n(pf.active_particles), values(static_cast<size_t>(n) * D), lower(*pf.lower_bounds),
        upper(*pf.upper_bounds), noise(*pf.noise_level), m(D * D) {
    for (int i = 0; i < n; ++i)
      std::copy((*pf.particles)[i].begin(), (*pf.particles)[i].end(), values.begin() + static_cast<long>(i) * D);
    for (int r = 0; r < D; ++r)
      for (int c = 0; c < D; ++c) m[r * D + c] = (r == c ? 1.0 : 0.0) + kInterval * pf.dynamics.get(r, c);
  }
  void cycle() {
    double moved[D];
    for (int i = 0; i < n; ++i) {
      float* p = values.data() + static_cast<long>(i) * D;
      for (int c = 0; c < D; ++c) {
        double sum = 0.0;
        for (int r = 0; r < D; ++r) sum += p[r] * m[r * D + c];
        moved[c] = sum;
      }
      for (int c = 0; c < D; ++c) p[c] = static_cast<float>(moved[c]);
      for (int j = 0; j < D; ++j) {
        const double offset = zv::rand_val_gauss(lower[j], upper[j]) - (lower[j] + upper[j]) / 2.0;
        p[j] += static_cast<float>(noise[j]) * static_cast<float>(offset);
      }
    }
  }
  int n;
  std::vector<float> values;
  std::vector<double> lower, upper, noise, m;
};

bool same_dynamics_and_noise(int n) {
  filter f(n);
  raw_particles raw(f.pf);
  std::srand(17);
  f.pf.run_dynamics(f.pf.current_frame + 1);
  f.pf.add_noise();
  std::srand(17);
  raw.cycle();
  for (int i = 0; i < n; ++i)
    if (std::memcmp((*f.pf.particles)[i].data(), raw.values.data() + static_cast<long>(i) * D, D * sizeof(float)))
      return false;
  return true;
}

void BM_update(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!same_dynamics_and_noise(std::min(n, 1000))) {
    state.SkipWithError("filter and raw loop differ");
    return;
  }
  filter f(n);
  raw_particles raw(f.pf);
  double filter_seconds = 0.0, raw_seconds = 0.0;
  long long allocs = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const long long before = zv_bench::allocations.load();
    const auto t0 = clock::now();
    f.pf.update(nullptr, false);
    const auto t1 = clock::now();
    allocs += zv_bench::allocations.load() - before;
    raw.cycle();
    const auto t2 = clock::now();
    const double cycle = std::chrono::duration<double>(t1 - t0).count();
    filter_seconds += cycle;
    raw_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(cycle);
  }
  benchmark::DoNotOptimize(raw.values.data());
  const double per = static_cast<double>(state.iterations()) * n;
  state.counters["ns_per_particle"] = filter_seconds * 1e9 / per;
  state.counters["raw_ns_per_particle"] = raw_seconds * 1e9 / per;
  state.counters["ratio_to_raw"] = filter_seconds / raw_seconds;
  state.counters["allocs_per_particle"] = static_cast<double>(allocs) / per;
}
BENCHMARK(BM_update)->RangeMultiplier(10)->Range(1000, 1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_resample(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  filter f(n);
  // Uneven weights, as after a weighting.
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += ((*f.pf.weights)[i] = 1.0 + (i % 7));
  long long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < n; ++i) (*f.pf.weights)[i] = (1.0 + (i % 7)) / sum;
    const long long before = zv_bench::allocations.load();
    state.ResumeTiming();
    f.pf.resample();
    allocs += zv_bench::allocations.load() - before;
  }
  const double per = static_cast<double>(state.iterations()) * n;
  state.counters["ns_per_particle"] = benchmark::Counter(per, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_particle"] = static_cast<double>(allocs) / per;
}
BENCHMARK(BM_resample)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zv_bench::run_with_quiet_progress(argc, argv); }
