// The particle scene-flow estimator per frame on a rendered 320x240 two-camera
// scene (a textured plane at depth 2 moving by T = (0.1, -0.05, 0) per frame,
// camera 1 posed 0.25 aside, camera 0's disparity PNG as structure), with 4, 8
// and 16 particles per pixel on 1 and 8 workers, one pass per frame (the
// registered defaults: full resolution, one noise loop).
//
// BM_frame: "ms_per_frame" (manual time of whole updates: structure, pyramids,
// filter cycle, flow_file.txt), "ns_per_particle" (should stay flat over the
// particle counts), "particles_per_s", "allocs_per_frame" (operator new calls in
// a timed update), "peak_rss_mb" (the process's high-water mark so far),
// "median_err" (median |m - T| over camera 0's pixels with flow).
// BM_phases: the cycle's members timed one by one on the estimator's filter:
// "projection_ms", "weighting_ms", "resampling_ms", "refill_ms", "noise_ms",
// "averaging_ms" (write_flow_frame), and "bc_evals_per_s_per_worker" (fitness
// evaluations inside weight_particles per second, divided by the workers).
// BM_optical_flow: the optical-flow estimator (Sf_from_of, Farneback lifted by
// disparity) on the same frames of camera 0: "ms_per_frame", "median_err", and
// "ratio" (the particle estimator's 8-per-pixel, 8-worker frame time over it).
//
// Progress lines go to /dev/null, the report to the original standard output.
#include "bench/allocation_counter.h"
#include "bench/quiet_report.h"
#include "zv_core/configuration.h"
#include "zv_core/framework_utils.h"
#include "zv_sceneflow/Particle_scene_flow_estimator.h"
#include "zv_sceneflow/Scene_flow_estimator.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kW = 320, kH = 240;
const double kDepth = 2.0, kBaseline = 0.25;
const double kT[3] = {0.1, -0.05, 0.0};
const int kFrames = 12;
double g_particle_frame_ms = 0;  // 8 per pixel, 8 workers, for the ratio

cv::Vec3b texture(double X, double Y) {
  const double pi = 3.14159265358979323846;
  return cv::Vec3b(cv::saturate_cast<uchar>(128 + 90 * std::sin(2 * pi * X / 0.9)),
                   cv::saturate_cast<uchar>(128 + 90 * std::cos(2 * pi * Y / 0.6)),
                   cv::saturate_cast<uchar>(128 + 70 * std::sin(2 * pi * (X + Y) / 0.5)));
}

cv::Mat render(int camera, int frame) {
  cv::Mat img(kH, kW, CV_8UC3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double X = (static_cast<double>(x) / kW - 0.5) * kDepth + camera * kBaseline;
      const double Y = (static_cast<double>(y) / kH - 0.5) / (4.0 / 3.0) * kDepth;
      img.at<cv::Vec3b>(y, x) = texture(X - frame * kT[0], Y - frame * kT[1]);
    }
  return img;
}

struct Fixture {
  std::string dir, disparity;
  std::vector<std::vector<cv::Mat>> frames;
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_sf_particles_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    disparity = dir + "/disp.png";
    cv::imwrite(disparity, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0.5 * kW / kDepth)));  // 80: depth 2 exactly
    for (int k = 0; k < kFrames; ++k) frames.push_back({render(0, k), render(1, k)});
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::unique_ptr<zv::configuration> settings(int per_pixel, int workers, const std::string& estimator) {
  Fixture& f = fixture();
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("sf_estimator", estimator);
  cfg->set_param("value_num_particles", std::to_string(per_pixel * kW * kH));
  cfg->set_param("value_hypothesis_dimensions", "6");
  cfg->set_param("value_particle_upper_bounds", "3|3|20|0.5|0.5|0.5");
  cfg->set_param("value_particle_lower_bounds", "-3|-3|0.5|-0.5|-0.5|-0.5");
  cfg->set_param("value_noise_level", "0.1|0.1|0.1|0.5|0.5|0.5");
  std::string dynamics;
  for (int i = 0; i < 36; ++i) dynamics += i ? "|0" : "0";
  cfg->set_param("value_dynamics_matrix", dynamics);
  cfg->set_param("value_peak_extractor", "mean");
  cfg->set_param("value_fitness_type", "fitness_function_brightness_consistency");
  cfg->set_param("frame_interval", "1");
  cfg->set_param("cluster_type", "kmeans");
  cfg->set_param("distance_function", "euclidean");
  cfg->set_param("sf_noise_based_on_weight", "false");
  cfg->set_param("sf_threads", std::to_string(workers));
  cfg->set_param("sf_results_loc", f.dir + "/");
  for (int c = 0; c < 2; ++c) cfg->set_param("bumblebee_params", "0.5|0.5|1|1.3333333333333333|320|240|0.5");
  cfg->set_param("extrinsic_camera_params", "0|0|0|0|0|0");
  cfg->set_param("extrinsic_camera_params", "0|0|0|0.25|0|0");
  for (int k = 0; k < kFrames + 2; ++k) cfg->set_param("sf_gt_disp_loc", f.disparity);
  return cfg;
}

double median_error(const zv::Scene_flow_estimator& est) {
  std::vector<double> errs;
  std::vector<float> flow;
  for (int x = 0; x < kW; x += 2)
    for (int y = 0; y < kH; y += 2)
      if (est.flow_lookup_2d(x, y, 0, flow)) {
        const double e[3] = {flow[3] - kT[0], flow[4] - kT[1], flow[5] - kT[2]};
        errs.push_back(std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
      }
  if (errs.empty()) return -1;
  std::nth_element(errs.begin(), errs.begin() + static_cast<long>(errs.size() / 2), errs.end());
  return errs[errs.size() / 2];
}

double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    std::getline(in, key);
  }
  return -1;
}

void BM_frame(benchmark::State& state) {
  const int per_pixel = static_cast<int>(state.range(0)), workers = static_cast<int>(state.range(1));
  Fixture& f = fixture();
  auto cfg = settings(per_pixel, workers, "particles");
  std::unique_ptr<zv::Scene_flow_estimator> est(zv::create_sf_estimator(*cfg));
  std::srand(7);
  int k = 0;
  for (; k < 2; ++k) est->update(&f.frames[static_cast<size_t>(k)]);
  long long allocs = 0;
  int timed = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<cv::Mat>& images = f.frames[static_cast<size_t>(k++ % kFrames)];
    const long long before = zv_bench::allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    est->update(&images);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    allocs += zv_bench::allocations.load() - before;
    state.SetIterationTime(s);
    seconds += s;
    ++timed;
  }
  const double per_frame = seconds / timed;
  const double particles = static_cast<double>(per_pixel) * kW * kH;
  state.counters["ms_per_frame"] = per_frame * 1e3;
  state.counters["ns_per_particle"] = per_frame * 1e9 / particles;
  state.counters["particles_per_s"] = particles / per_frame;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / timed;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["median_err"] = median_error(*est);
  if (per_pixel == 8 && workers == 8) g_particle_frame_ms = per_frame * 1e3;
}
BENCHMARK(BM_frame)
    ->ArgsProduct({{4, 8, 16}, {1, 8}})
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_phases(benchmark::State& state) {
  const int per_pixel = static_cast<int>(state.range(0)), workers = static_cast<int>(state.range(1));
  Fixture& f = fixture();
  auto cfg = settings(per_pixel, workers, "particles");
  zv::Particle_scene_flow_estimator est(*cfg);
  std::srand(7);
  for (int k = 0; k < 2; ++k) est.update(&f.frames[static_cast<size_t>(k)]);
  zv::Particle_filter_hacked& pf = est.pf;
  std::vector<cv::Mat> level = {f.frames[1][0], f.frames[0][0], f.frames[1][1], f.frames[0][1]};
  double t[6] = {0, 0, 0, 0, 0, 0};
  double weighed = 0;
  int rounds = 0;
  auto timed = [&](int slot, auto&& call) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    t[slot] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    timed(2, [&] { pf.resample(); });
    timed(4, [&] { pf.add_noise(1); });
    timed(0, [&] { pf.perform_projections(); });
    timed(3, [&] { pf.fill_empty_rays(); });
    weighed += pf.active_particles;
    timed(1, [&] { pf.weight_particles(&level, 1); });
    timed(5, [&] { pf.write_flow_frame(); });
    ++rounds;
  }
  const char* names[6] = {"projection_ms", "weighting_ms", "resampling_ms", "refill_ms", "noise_ms", "averaging_ms"};
  for (int i = 0; i < 6; ++i) state.counters[names[i]] = t[i] * 1e3 / rounds;
  state.counters["bc_evals_per_s_per_worker"] = weighed / t[1] / workers;
}
BENCHMARK(BM_phases)->ArgsProduct({{4, 16}, {1, 8}})->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_optical_flow(benchmark::State& state) {
  Fixture& f = fixture();
  auto cfg = settings(1, 1, "sf_from_of");
  std::unique_ptr<zv::Scene_flow_estimator> est(zv::create_sf_estimator(*cfg));
  if (!est) {
    state.SkipWithError("no optical-flow estimator");
    return;
  }
  int k = 0;
  std::vector<cv::Mat> first = {f.frames[0][0]};
  est->update(&first);
  ++k;
  double seconds = 0;
  int timed = 0;
  for (auto _ : state) {
    std::vector<cv::Mat> images = {f.frames[static_cast<size_t>(k++ % kFrames)][0]};
    const auto t0 = std::chrono::steady_clock::now();
    est->update(&images);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    ++timed;
  }
  state.counters["ms_per_frame"] = seconds * 1e3 / timed;
  state.counters["median_err"] = median_error(*est);
  if (g_particle_frame_ms > 0) state.counters["ratio"] = g_particle_frame_ms / (seconds * 1e3 / timed);
}
BENCHMARK(BM_optical_flow)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zv_bench::run_with_quiet_progress(argc, argv, /*quiet_stderr=*/true); }
