// The particle scene-flow estimator per frame, on two scenes:
// - "plane": a rendered 320x240 two-camera scene (a textured plane at depth 2
//   moving by T = (0.1, -0.05, 0) per frame, camera 1 posed 0.25 aside, camera
//   0's disparity PNG as structure) at 4 and 16 particles per pixel, one pass per
//   frame (the registered defaults: full resolution, one noise loop);
// - "sample": the bundled sample (data/sceneflow_sample, 160x120, four frames)
//   with its tuned setting: cameras in centimetres, 614400 particles, three
//   pyramid levels and six noise loops (18 passes per frame), previous-position
//   conformance and propagated motion.
// What it compares: each scene on 1 worker against 8 (sf_threads), and the
// particle estimator against the optical-flow estimator on the plane.
//
// BM_frame: "ms_per_frame" (manual time of whole updates: structure, pyramids,
// filter cycle, flow_file.txt), "ns_per_particle" (should stay flat over the
// particle counts), "particles_per_s", "allocs_per_frame" (operator new calls in
// a timed update), "peak_rss_mb" (the process's high-water mark so far),
// "median_err" (plane only: median |m - T| over camera 0's pixels with flow),
// and on 8 workers "speedup" (the same scene's 1-worker frame time over this
// one's).
// BM_phases: one pass's members timed one by one on the estimator's filter, in
// the cycle's order: "resampling_ms", "noise_ms", "projection_ms", "refill_ms",
// "weighting_ms", "averaging_ms" (write_flow_frame), and
// "bc_evals_per_s_per_worker": fitness evaluations made inside weight_particles
// (the particles inside the bounds; those outside are weighed 0 without one)
// per second of weighting, divided by the workers.
// BM_optical_flow: the optical-flow estimator (Sf_from_of, Farneback lifted by
// disparity) on the plane's frames of camera 0: "ms_per_frame", "median_err",
// and "ratio" (the particle estimator's 16-per-pixel, 8-worker frame time over
// it).
//
// Progress lines go to /dev/null, the report to the original standard output.
#include "bench/allocation_counter.h"
#include "bench/quiet_report.h"
#include "zv_core/configuration.h"
#include "zv_core/framework_utils.h"
#include "zv_sceneflow/Particle_filter_hacked.h"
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
const int kSampleFrames = 4;
double g_particle_frame_ms = 0;  // plane, 16 per pixel, 8 workers, for the ratio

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

// A scene's frames (two camera images each), the structure file of each frame,
// and a results directory removed at the end.
struct scene {
  std::string dir;
  std::vector<std::vector<cv::Mat>> frames;
  std::vector<std::string> structure;
  scene() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_sf_particles_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
  }
  ~scene() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  scene(const scene&) = delete;
  scene& operator=(const scene&) = delete;
  std::vector<cv::Mat>& frame(int k) { return frames[static_cast<size_t>(k) % frames.size()]; }
};

scene& plane() {
  static scene s;
  if (s.frames.empty()) {
    const std::string disparity = s.dir + "/disp.png";
    cv::imwrite(disparity, cv::Mat(kH, kW, CV_8UC1, cv::Scalar(0.5 * kW / kDepth)));  // 80: depth 2 exactly
    for (int k = 0; k < kFrames; ++k) {
      s.frames.push_back({render(0, k), render(1, k)});
      s.structure.push_back(disparity);
    }
  }
  return s;
}

// The bundled sample's images and disparities, read from the source tree.
scene& sample() {
  static scene s;
  if (s.frames.empty()) {
    const std::string root = std::string(ZV_SOURCE_ROOT) + "/data/sceneflow_sample/";
    for (int k = 0; k < kSampleFrames; ++k) {
      const std::string f = root + "f" + std::to_string(k);
      s.frames.push_back({cv::imread(f + "_c0.png"), cv::imread(f + "_c1.png")});
      s.structure.push_back(root + "disp_f" + std::to_string(k) + ".tiff");
      if (s.frames.back()[0].empty() || s.frames.back()[1].empty()) std::abort();
    }
  }
  return s;
}

// The keys both scenes share.
void common_keys(zv::configuration& cfg, int workers, const std::string& estimator, const scene& s) {
  cfg.set_param("sf_estimator", estimator);
  cfg.set_param("value_hypothesis_dimensions", "6");
  std::string dynamics;
  for (int i = 0; i < 36; ++i) dynamics += i ? "|0" : "0";
  cfg.set_param("value_dynamics_matrix", dynamics);
  cfg.set_param("value_peak_extractor", "mean");
  cfg.set_param("value_fitness_type", "fitness_function_brightness_consistency");
  cfg.set_param("frame_interval", "1");
  cfg.set_param("cluster_type", "kmeans");
  cfg.set_param("distance_function", "euclidean");
  cfg.set_param("sf_noise_based_on_weight", "false");
  cfg.set_param("sf_threads", std::to_string(workers));
  cfg.set_param("sf_results_loc", s.dir + "/");
}

std::unique_ptr<zv::configuration> plane_settings(int per_pixel, int workers, const std::string& estimator) {
  scene& s = plane();
  auto cfg = std::make_unique<zv::configuration>();
  common_keys(*cfg, workers, estimator, s);
  cfg->set_param("value_num_particles", std::to_string(per_pixel * kW * kH));
  cfg->set_param("value_particle_upper_bounds", "3|3|20|0.5|0.5|0.5");
  cfg->set_param("value_particle_lower_bounds", "-3|-3|0.5|-0.5|-0.5|-0.5");
  cfg->set_param("value_noise_level", "0.1|0.1|0.1|0.5|0.5|0.5");
  for (int c = 0; c < 2; ++c) cfg->set_param("bumblebee_params", "0.5|0.5|1|1.3333333333333333|320|240|0.5");
  cfg->set_param("extrinsic_camera_params", "0|0|0|0|0|0");
  cfg->set_param("extrinsic_camera_params", "0|0|0|0.25|0|0");
  for (int k = 0; k < kFrames + 2; ++k) cfg->set_param("sf_gt_disp_loc", s.structure[static_cast<size_t>(k % kFrames)]);
  return cfg;
}

// The sample's tuned setting (lengths in centimetres), with room for `frames`
// structure loads.
std::unique_ptr<zv::configuration> sample_settings(int workers, int frames) {
  scene& s = sample();
  auto cfg = std::make_unique<zv::configuration>();
  common_keys(*cfg, workers, "particles", s);
  cfg->set_param("value_num_particles", "614400");
  cfg->set_param("value_particle_lower_bounds", "-150|-120|140|-20|-20|-20");
  cfg->set_param("value_particle_upper_bounds", "150|120|280|20|20|20");
  cfg->set_param("value_noise_level", "0.1|0.1|0.1|2|2|2");
  for (int c = 0; c < 2; ++c) cfg->set_param("bumblebee_params", "0.5|0.5|1.0|1.333333|160|120|10");
  cfg->set_param("extrinsic_camera_params", "0|0|0|0|0|0");
  cfg->set_param("extrinsic_camera_params", "0|0|0|10|0|0");
  cfg->set_param("sf_pyramid_levels", "2");
  cfg->set_param("sf_inner_noise_loop", "true");
  cfg->set_param("sf_max_noise_loops", "6");
  cfg->set_param("sf_interpolate_pixels", "true");
  cfg->set_param("sf_weight_prev_pos_conformancy", "true");
  cfg->set_param("sf_propagate_velocities", "true");
  for (int k = 0; k < frames; ++k)
    cfg->set_param("sf_gt_disp_loc", s.structure[static_cast<size_t>(k % kSampleFrames)]);
  return cfg;
}

enum scene_kind { kPlane = 0, kSample = 1 };
const char* const kSceneNames[2] = {"plane", "sample"};
const int kSampleParticles = 614400;

std::unique_ptr<zv::configuration> settings(int kind, int per_pixel, int workers, int frames) {
  return kind == kSample ? sample_settings(workers, frames) : plane_settings(per_pixel, workers, "particles");
}
scene& scene_of(int kind) { return kind == kSample ? sample() : plane(); }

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

// Particles inside the bounds: the ones weight_particles scores.
long long in_bounds(const zv::Particle_filter_hacked& pf) {
  long long n = 0;
  const size_t D = static_cast<size_t>(pf.dimensions);
  for (int i = 0; i < pf.active_particles; ++i) {
    const std::vector<float>& p = (*pf.particles)[static_cast<size_t>(i)];
    bool inside = p.size() >= D;
    for (size_t d = 0; inside && d < D; ++d)
      if ((*pf.lower_bounds)[d] > p[d] || p[d] > (*pf.upper_bounds)[d]) inside = false;
    n += inside;
  }
  return n;
}

const int kTimed = 3;  // timed frames per frame benchmark
double g_one_worker_ms[2][17] = {};  // per scene and particles per pixel: the 1-worker frame time

// Arguments: scene, particles per pixel (the plane's; the sample has its own
// count), workers.
void BM_frame(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), per_pixel = static_cast<int>(state.range(1)),
            workers = static_cast<int>(state.range(2));
  state.SetLabel(kSceneNames[kind]);
  scene& s = scene_of(kind);
  auto cfg = settings(kind, per_pixel, workers, kTimed + 4);
  std::unique_ptr<zv::Scene_flow_estimator> est(zv::create_sf_estimator(*cfg));
  std::srand(7);
  int k = 0;
  for (; k < 2; ++k) est->update(&s.frame(k));
  long long allocs = 0;
  int timed = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<cv::Mat>& images = s.frame(k++);
    const long long before = zv_bench::allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    est->update(&images);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    allocs += zv_bench::allocations.load() - before;
    state.SetIterationTime(t);
    seconds += t;
    ++timed;
  }
  const double per_frame = seconds / timed;
  const double particles = kind == kSample ? kSampleParticles : static_cast<double>(per_pixel) * kW * kH;
  state.counters["ms_per_frame"] = per_frame * 1e3;
  state.counters["ns_per_particle"] = per_frame * 1e9 / particles;
  state.counters["particles_per_s"] = particles / per_frame;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / timed;
  state.counters["peak_rss_mb"] = peak_rss_mb();
  if (kind == kPlane) state.counters["median_err"] = median_error(*est);
  double& one = g_one_worker_ms[kind][std::min(per_pixel, 16)];
  if (workers == 1) one = per_frame * 1e3;
  if (workers > 1 && one > 0) state.counters["speedup"] = one / (per_frame * 1e3);
  if (kind == kPlane && per_pixel == 16 && workers == 8) g_particle_frame_ms = per_frame * 1e3;
}
BENCHMARK(BM_frame)
    ->ArgNames({"scene", "per_pixel", "workers"})
    ->ArgsProduct({{kPlane}, {4, 16}, {1, 8}})
    ->ArgsProduct({{kSample}, {0}, {1, 8}})
    ->Iterations(kTimed)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_phases(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0)), per_pixel = static_cast<int>(state.range(1)),
            workers = static_cast<int>(state.range(2));
  state.SetLabel(kSceneNames[kind]);
  scene& s = scene_of(kind);
  auto cfg = settings(kind, per_pixel, workers, 4);
  zv::Particle_scene_flow_estimator est(*cfg);
  std::srand(7);
  for (int k = 0; k < 2; ++k) est.update(&s.frame(k));
  zv::Particle_filter_hacked& pf = est.pf;
  // The finest level of the last frame pair, in view-slot order.
  std::vector<cv::Mat> level = {s.frame(1)[0], s.frame(0)[0], s.frame(1)[1], s.frame(0)[1]};
  double t[6] = {0, 0, 0, 0, 0, 0};
  double evaluations = 0;
  int rounds = 0;
  auto timed = [&](int slot, auto&& call) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    t[slot] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    timed(0, [&] { pf.resample(); });
    timed(1, [&] { pf.add_noise(1); });
    timed(2, [&] { pf.perform_projections(); });
    timed(3, [&] { pf.fill_empty_rays(); });
    evaluations += static_cast<double>(in_bounds(pf));
    timed(4, [&] { pf.weight_particles(&level, 1); });
    timed(5, [&] { pf.write_flow_frame(); });
    ++rounds;
  }
  const char* names[6] = {"resampling_ms", "noise_ms", "projection_ms", "refill_ms", "weighting_ms", "averaging_ms"};
  for (int i = 0; i < 6; ++i) state.counters[names[i]] = t[i] * 1e3 / rounds;
  state.counters["bc_evals_per_s_per_worker"] = evaluations / t[4] / workers;
}
BENCHMARK(BM_phases)
    ->ArgNames({"scene", "per_pixel", "workers"})
    ->ArgsProduct({{kPlane}, {16}, {1, 8}})
    ->ArgsProduct({{kSample}, {0}, {1, 8}})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

void BM_optical_flow(benchmark::State& state) {
  scene& s = plane();
  auto cfg = plane_settings(1, 1, "sf_from_of");
  std::unique_ptr<zv::Scene_flow_estimator> est(zv::create_sf_estimator(*cfg));
  if (!est) {
    state.SkipWithError("no optical-flow estimator");
    return;
  }
  int k = 0;
  std::vector<cv::Mat> first = {s.frame(0)[0]};
  est->update(&first);
  ++k;
  double seconds = 0;
  int timed = 0;
  for (auto _ : state) {
    std::vector<cv::Mat> images = {s.frame(k++)[0]};
    const auto t0 = std::chrono::steady_clock::now();
    est->update(&images);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    seconds += t;
    ++timed;
  }
  state.counters["ms_per_frame"] = seconds * 1e3 / timed;
  state.counters["median_err"] = median_error(*est);
  if (g_particle_frame_ms > 0) state.counters["ratio"] = g_particle_frame_ms / (seconds * 1e3 / timed);
}
BENCHMARK(BM_optical_flow)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zv_bench::run_with_quiet_progress(argc, argv, /*quiet_stderr=*/true); }
