// One projection pass of the scene-flow filter, perform_projections(), over
// two 320x240 cameras with 4 or 16 particles on every pixel ray of camera 0,
// beside a raw loop that projects the same particles with Camera::project into
// flat column/row arrays. The filter's projection table is checked equal to the
// raw arrays before timing. Counters: "ns_per_particle", "raw_ns_per_particle",
// "ratio_to_raw" (filter pass time over raw loop time), "allocs_per_pass"
// (operator new calls per timed pass; the first pass, which grows the index,
// runs before timing). With 8 workers the index is first checked equal to the
// one-thread index.
//
// BM_create_features times the learned feature vector of one particle (pixel
// values, normalised values, mean, variance, patch means, variances and colour
// histogram) on three-channel 320x240 images: "ns_per_particle" and
// "allocs_per_particle".
//
// The filter prints progress lines on standard output; they go to /dev/null
// and the report to the original standard output.
#include "bench/allocation_counter.h"
#include "bench/quiet_report.h"
#include "zv_core/Camera.h"
#include "zv_core/configuration.h"
#include "zv_core/framework_utils.h"
#include "zv_sceneflow/Fitness_function_learned_bc.h"
#include "zv_sceneflow/Particle_filter_hacked.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>


namespace {

constexpr int W = 320, H = 240;

std::unique_ptr<zv::configuration> settings(int n, const std::string& fitness = "fitness_function_brightness_consistency") {
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("value_num_particles", std::to_string(n));
  cfg->set_param("value_hypothesis_dimensions", "6");
  cfg->set_param("value_particle_upper_bounds", "5|5|10|1|1|1");
  cfg->set_param("value_particle_lower_bounds", "-5|-5|0.5|-1|-1|-1");
  cfg->set_param("value_noise_level", "0.1|0.1|0.1|0.1|0.1|0.1");
  std::string a;
  for (int i = 0; i < 36; ++i) a += i ? "|0" : "0";
  cfg->set_param("value_dynamics_matrix", a);
  cfg->set_param("value_peak_extractor", "mean");
  cfg->set_param("value_fitness_type", fitness);
  cfg->set_param("cluster_type", "kmeans");
  cfg->set_param("distance_function", "euclidean");
  for (int i = 0; i < 2; ++i)
    cfg->set_param("bumblebee_params", "0.5|0.5|1|1.3333333333333333|" + std::to_string(W) + "|" + std::to_string(H) + "|0.5");
  cfg->set_param("extrinsic_camera_params", "0|0|0|0|0|0");
  cfg->set_param("extrinsic_camera_params", "0|0|0|0.2|0|0");
  return cfg;
}

struct quiet_filter {
  explicit quiet_filter(int per_pixel) : cfg(settings(W * H * per_pixel)) {
    pf.init(*cfg, 0);
    // k particles on every ray of camera 0, at depths 1..3, with small motion.
    std::srand(5);
    const zv::Camera& cam = pf.cameras[0];
    int i = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int k = 0; k < per_pixel; ++k, ++i) {
          const double z = 1.0 + 2.0 * zv::rand_frac();
          double X, Y, Z;
          cam.unproject(x, y, cam.switch_disp_to_z(z), X, Y, Z);
          (*pf.particles)[static_cast<size_t>(i)] = {static_cast<float>(X), static_cast<float>(Y), static_cast<float>(Z),
                                                     static_cast<float>(0.1 * zv::rand_frac() - 0.05),
                                                     static_cast<float>(0.1 * zv::rand_frac() - 0.05),
                                                     static_cast<float>(0.1 * zv::rand_frac() - 0.05)};
        }
    pf.active_particles = i;
  }
  std::unique_ptr<zv::configuration> cfg;
  zv::Particle_filter_hacked pf;
};

// The raw peer: the particles as one flat array, projected straight into flat
// column and row arrays (slot = camera x 2 + frame).
struct raw_projection {
  explicit raw_projection(const zv::Particle_filter_hacked& pf)
      : n(pf.active_particles), cams(pf.cameras), values(static_cast<size_t>(n) * 6),
        cols(static_cast<size_t>(n) * 4), rows(static_cast<size_t>(n) * 4) {
    for (int i = 0; i < n; ++i)
      std::copy((*pf.particles)[static_cast<size_t>(i)].begin(), (*pf.particles)[static_cast<size_t>(i)].end(),
                values.begin() + static_cast<long>(i) * 6);
  }
  void pass() {
    for (int i = 0; i < n; ++i) {
      const float* p = values.data() + static_cast<long>(i) * 6;
      for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < 2; ++f) {
          const double s = f == 0 ? 0.0 : -1.0;
          double u, v, d;
          cams[static_cast<size_t>(c)].project(p[0] + s * p[3], p[1] + s * p[4], p[2] + s * p[5], u, v, d);
          const size_t at = static_cast<size_t>(i) * 4 + static_cast<size_t>(c * 2 + f);
          cols[at] = d > 0 ? static_cast<int>(u + 0.5) : -1;
          rows[at] = d > 0 ? static_cast<int>(v + 0.5) : -1;
        }
      }
    }
  }
  int n;
  std::vector<zv::Camera> cams;
  std::vector<float> values;
  std::vector<int> cols, rows;
};

bool same_table(const zv::Particle_filter_hacked& pf, const raw_projection& raw) {
  for (int i = 0; i < raw.n; ++i)
    for (size_t s = 0; s < 4; ++s) {
      const auto& e = (*pf.projections)[static_cast<size_t>(i)][s];
      const size_t at = static_cast<size_t>(i) * 4 + s;
      if (e.first != raw.cols[at] || e.second != raw.rows[at]) return false;
    }
  return true;
}

// The index as (cell, particles) in cell order, to compare worker counts.
std::vector<std::vector<int>> index_listing(const zv::Particle_filter_hacked& pf) {
  std::vector<std::vector<int>> out;
  const auto s = pf.ray_index->get_sizes();
  for (int k = 0; k < s[2]; ++k)
    for (int y = 0; y < s[1]; ++y)
      for (int x = 0; x < s[0]; ++x) {
        const auto r = pf.ray_index->at(x, y, k);
        if (r.empty()) continue;
        std::vector<int> v = {x, y, k};
        for (int p : r) v.push_back(p);
        out.push_back(v);
      }
  return out;
}

void BM_perform_projections(benchmark::State& state) {
  const int per_pixel = static_cast<int>(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  quiet_filter f(per_pixel);
  raw_projection raw(f.pf);
  f.pf.perform_projections();  // grows the index once
  raw.pass();
  if (!same_table(f.pf, raw)) {
    state.SkipWithError("filter and raw projections differ");
    return;
  }
  if (workers > 1) {
    const auto single = index_listing(f.pf);
    f.pf.projection_workers = workers;
    f.pf.perform_projections();  // starts the team and grows its lists
    if (!same_table(f.pf, raw) || index_listing(f.pf) != single) {
      state.SkipWithError("the index differs between 1 and several workers");
      return;
    }
  }
  double filter_seconds = 0.0, raw_seconds = 0.0;
  long long allocs = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const long long before = zv_bench::allocations.load();
    const auto t0 = clock::now();
    f.pf.perform_projections();
    const auto t1 = clock::now();
    allocs += zv_bench::allocations.load() - before;
    raw.pass();
    const auto t2 = clock::now();
    const double pass = std::chrono::duration<double>(t1 - t0).count();
    filter_seconds += pass;
    raw_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(pass);
  }
  benchmark::DoNotOptimize(raw.cols.data());
  const double per = static_cast<double>(state.iterations()) * raw.n;
  state.counters["ns_per_particle"] = filter_seconds * 1e9 / per;
  state.counters["raw_ns_per_particle"] = raw_seconds * 1e9 / per;
  state.counters["ratio_to_raw"] = filter_seconds / raw_seconds;
  state.counters["allocs_per_pass"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_perform_projections)
    ->ArgsProduct({{4, 16}, {1, 8}})
    ->ArgNames({"per_pixel", "workers"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_create_features(benchmark::State& state) {
  const int particles = 4096;
  auto cfg = settings(16);
  zv::Fitness_function_learned_bc f;
  f.init(*cfg, 0);
  f.ml_pixel_vals = f.ml_pixel_norm_vals = f.ml_pixel_mean = f.ml_pixel_var = true;
  f.ml_local_mean = f.ml_local_var = f.ml_local_mean_per_view = f.ml_local_var_per_view = true;
  f.ml_local_color_hist = true;
  std::vector<cv::Mat> images;
  for (int i = 0; i < 4; ++i) {
    cv::Mat m(H, W, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    images.push_back(m);
  }
  std::srand(3);
  std::vector<std::vector<std::pair<double, double>>> table(static_cast<size_t>(particles));
  for (auto& e : table)
    for (int s = 0; s < 4; ++s) e.push_back({1 + zv::rand_frac() * (W - 3), 1 + zv::rand_frac() * (H - 3)});
  int index = 0;
  std::vector<void*> stack = {&table, &index, &images};
  std::vector<cv::Mat>* handed = nullptr;
  f.handle_inputs(&stack, handed);
  zv::feature_vector fv;
  f.create_features(fv, handed);  // sizes the work buffers
  long long allocs = 0;
  for (auto _ : state) {
    const long long before = zv_bench::allocations.load();
    for (int p = 0; p < particles; ++p) {
      f.particle_index = p;
      benchmark::DoNotOptimize(f.create_features(fv, handed));
    }
    allocs += zv_bench::allocations.load() - before;
  }
  const double per = static_cast<double>(state.iterations()) * particles;
  state.counters["ns_per_particle"] = benchmark::Counter(per, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_particle"] = static_cast<double>(allocs) / per;
}
BENCHMARK(BM_create_features)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zv_bench::run_with_quiet_progress(argc, argv); }
