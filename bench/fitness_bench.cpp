// The camera fitness functions scoring particles of a two-camera, two-frame
// scene of 640x480 colour images, each particle projecting inside every image.
// Per call the argument stack is copied into a reused vector, as the callers do.
// Counters: "ns_per_particle", "allocs_per_eval" (operator new calls per
// estimate; 0 once the work buffers have their sizes).
//
// BM_bc_*: brightness consistency beside a hand loop over the same 12 pixel
// values (4 images x 3 channels) without the argument stack, the tables and the
// checks; both are checked bit-equal on every particle first. "ratio_to_hand"
// is our time over the hand loop's. Nearest-pixel and bilinear sampling.
//
// BM_patch_maps_scaled: the patch score with disparity maps given at twice the
// images' resolution, so every call resizes three maps (the cost that scale 1,
// which reads the maps directly, avoids).
#include "bench/allocation_counter.h"
#include "zv_core/configuration.h"
#include "zv_particles/ff_gc.h"
#include "zv_particles/ff_linear_bc.h"
#include "zv_particles/ff_linear_gc.h"
#include "zv_particles/ff_ofc.h"
#include "zv_particles/fitness_function_brightness_consistency.h"
#include "zv_particles/fitness_function_brightness_consistency_inverse.h"
#include "zv_particles/fitness_function_patch_ssd.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int W = 640, H = 480;
using table = std::vector<std::vector<std::pair<double, double> > >;

std::unique_ptr<zv::configuration> settings(bool interpolate, int camera_width = W, int camera_height = H) {
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("value_hypothesis_dimensions", "6");
  const std::string cam = "0.5|0.5|1|1|" + std::to_string(camera_width) + "|" + std::to_string(camera_height) + "|0.1";
  cfg->set_param("bumblebee_params", cam);
  cfg->set_param("bumblebee_params", cam);
  if (interpolate) cfg->set_param("sf_interpolate_pixels", "true");
  return cfg;
}

// Frame 0 a smooth texture, frame 1 the same moved by (3, 2); camera 1 a
// variant of camera 0.
struct scene {
  std::vector<cv::Mat> images;
  table projections;
  int index = 0;
  std::vector<void*> stack;
  explicit scene(int n, double scale = 1.0) {
    auto texture = [](double x, double y, int c) {
      return 120 + 50 * std::sin(0.05 * x + c) * std::cos(0.04 * y - c) + 20 * std::sin(0.3 * x * y / 640.0);
    };
    for (int cam = 0; cam < 2; ++cam)
      for (int frame = 0; frame < 2; ++frame) {
        cv::Mat m(H, W, CV_8UC3);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
              m.ptr<uchar>(y)[3 * x + c] =
                  cv::saturate_cast<uchar>(texture(x - 3 * frame + 7 * cam, y - 2 * frame, c));
        images.push_back(m);
      }
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> ux(20, W - 20), uy(20, H - 20), noise(-1.5, 1.5);
    projections.resize(static_cast<std::size_t>(n));
    for (auto& p : projections) {
      const double x = ux(rng), y = uy(rng);
      // Camera pixels: the images are 1/scale of the camera's size.
      p = {{(x + 3) * scale, (y + 2) * scale},
           {x * scale, y * scale},
           {(x + 3 + noise(rng)) * scale, (y + 2) * scale},
           {x * scale, (y + noise(rng)) * scale}};
    }
    stack = {&projections, &index, &images};
  }
};

// The brightness consistency of one particle written out directly: 12 values,
// the channel means, the root-mean-square spread, 1 / (s + 1).
double hand_bc(const std::vector<cv::Mat>& images, const std::vector<std::pair<double, double> >& p, bool interp) {
  double v[4][3];
  for (int r = 0; r < 4; ++r) {
    const cv::Mat& img = images[static_cast<std::size_t>(r)];
    const double x = p[static_cast<std::size_t>(r)].first, y = p[static_cast<std::size_t>(r)].second;
    if (!interp) {
      const uchar* px = img.ptr<uchar>(static_cast<int>(y + 0.5)) + 3 * static_cast<int>(x + 0.5);
      for (int c = 0; c < 3; ++c) v[r][c] = px[c];
    } else {
      const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
      const double fx = x - x0, fy = y - y0;
      const uchar* a = img.ptr<uchar>(y0) + 3 * x0;
      const uchar* b = img.ptr<uchar>(y0 + 1) + 3 * x0;
      for (int c = 0; c < 3; ++c)
        v[r][c] = (1 - fy) * ((1 - fx) * a[c] + fx * a[c + 3]) + fy * ((1 - fx) * b[c] + fx * b[c + 3]);
    }
  }
  double mean[3];
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int r = 0; r < 4; ++r) sum += v[r][c];
    mean[c] = sum / 4;
  }
  double s = 0.0, w = 0.0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      s += (v[r][c] - mean[c]) * (v[r][c] - mean[c]);
      w += 1.0;
    }
  return 1.0 / (std::sqrt(s / w) + 1.0);
}

template <class F>
double score(F& f, scene& sc, std::vector<void*>& work, int i) {
  sc.index = i;
  work.assign(sc.stack.begin(), sc.stack.end());
  return f.estimate_fitness(&work, nullptr, 0.0);
}

template <class F>
void run_scorer(benchmark::State& state, F& f, scene& sc) {
  const int n = static_cast<int>(sc.projections.size());
  std::vector<void*> work;
  work.reserve(3);
  double total = 0.0;
  for (int i = 0; i < n; ++i) total += score(f, sc, work, i);  // sizes the work buffers
  long long allocs = 0;
  for (auto _ : state) {
    const long long before = zv_bench::allocations.load();
    for (int i = 0; i < n; ++i) total += score(f, sc, work, i);
    allocs += zv_bench::allocations.load() - before;
  }
  benchmark::DoNotOptimize(total);
  const double per = static_cast<double>(state.iterations()) * n;
  state.counters["ns_per_particle"] = benchmark::Counter(per, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_eval"] = static_cast<double>(allocs) / per;
}

void bc_beside_hand(benchmark::State& state, bool interp) {
  const int n = static_cast<int>(state.range(0));
  auto cfg = settings(interp);
  zv::fitness_function_brightness_consistency f(*cfg, 0);
  scene sc(n);
  std::vector<void*> work;
  for (int i = 0; i < n; ++i)
    if (score(f, sc, work, i) != hand_bc(sc.images, sc.projections[static_cast<std::size_t>(i)], interp)) {
      state.SkipWithError("scorer and hand loop differ");
      return;
    }
  using clock = std::chrono::steady_clock;
  double ours = 0.0, hand = 0.0, total = 0.0;
  long long allocs = 0;
  // Each side is timed on its second pass, so both start from the caches that
  // their own pass over the same pixels left.
  auto ours_pass = [&] {
    for (int i = 0; i < n; ++i) total += score(f, sc, work, i);
  };
  auto hand_pass = [&] {
    for (int i = 0; i < n; ++i) total += hand_bc(sc.images, sc.projections[static_cast<std::size_t>(i)], interp);
  };
  for (auto _ : state) {
    ours_pass();
    const long long before = zv_bench::allocations.load();
    const auto t0 = clock::now();
    ours_pass();
    const auto t1 = clock::now();
    allocs += zv_bench::allocations.load() - before;
    hand_pass();
    const auto t2 = clock::now();
    hand_pass();
    const auto t3 = clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    hand += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  benchmark::DoNotOptimize(total);
  const double per = static_cast<double>(state.iterations()) * n;
  state.counters["ns_per_particle"] = ours * 1e9 / per;
  state.counters["hand_ns_per_particle"] = hand * 1e9 / per;
  state.counters["ratio_to_hand"] = ours / hand;
  state.counters["evals_per_s"] = per / ours;
  state.counters["allocs_per_eval"] = static_cast<double>(allocs) / per;
}

void BM_bc_nearest(benchmark::State& state) { bc_beside_hand(state, false); }
void BM_bc_interpolated(benchmark::State& state) { bc_beside_hand(state, true); }
BENCHMARK(BM_bc_nearest)->RangeMultiplier(10)->Range(1000, 100000)->UseManualTime();
BENCHMARK(BM_bc_interpolated)->RangeMultiplier(10)->Range(1000, 100000)->UseManualTime();

template <class F>
void BM_scorer(benchmark::State& state) {
  auto cfg = settings(false);
  F f(*cfg, 0);
  scene sc(static_cast<int>(state.range(0)));
  run_scorer(state, f, sc);
}
BENCHMARK_TEMPLATE(BM_scorer, zv::fitness_function_brightness_consistency_inverse)->Range(1000, 100000)->RangeMultiplier(10);
BENCHMARK_TEMPLATE(BM_scorer, zv::ff_linear_bc)->Range(1000, 100000)->RangeMultiplier(10);
BENCHMARK_TEMPLATE(BM_scorer, zv::fitness_function_patch_ssd)->Range(1000, 100000)->RangeMultiplier(10);
BENCHMARK_TEMPLATE(BM_scorer, zv::ff_gc)->Range(1000, 100000)->RangeMultiplier(10);
BENCHMARK_TEMPLATE(BM_scorer, zv::ff_linear_gc)->Range(1000, 100000)->RangeMultiplier(10);
BENCHMARK_TEMPLATE(BM_scorer, zv::ff_ofc)->Range(1000, 100000)->RangeMultiplier(10);

// Disparity maps beside the images: at the images' resolution (read directly)
// and at the camera's twice larger one (resized at every call).
void patch_with_maps(benchmark::State& state, double scale) {
  const int cw = static_cast<int>(W * scale), ch = static_cast<int>(H * scale);
  auto cfg = settings(false, cw, ch);
  zv::fitness_function_patch_ssd f(*cfg, 0);
  scene sc(static_cast<int>(state.range(0)), (cw - 1.0) / (W - 1.0));
  cv::Mat previous(ch, cw, CV_32FC1, cv::Scalar(20)), current(ch, cw, CV_32FC1, cv::Scalar(21));
  cv::Mat* prev = &previous;
  cv::Mat* cur = &current;
  cv::Mat* next = nullptr;
  f.store_disp_ptrs(&prev, &cur, &next);
  run_scorer(state, f, sc);
}
void BM_patch_maps_scale1(benchmark::State& state) { patch_with_maps(state, 1.0); }
void BM_patch_maps_scaled(benchmark::State& state) { patch_with_maps(state, 2.0); }
BENCHMARK(BM_patch_maps_scale1)->Range(1000, 100000)->RangeMultiplier(10);
BENCHMARK(BM_patch_maps_scaled)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
