// The image-plane scoring of one frame (Scene_flow_demo_system::
// image_plane_performance) beside the same arithmetic as a cv::Mat expression:
// the projections as matrix operations, cv::magnitude, the angles through
// cv::phase, the sums through cv::sum and the ranges through cv::minMaxIdx. Both
// score the exact estimate of the sample's scene at 160 x 120 and 640 x 480; the
// results are checked equal before timing. The error-image writes are timed
// apart ("write_images"). "allocs_per_pixel" counts operator new calls in the
// timed loop of our scoring; "beside_expression" times both in one loop and
// prints their ratio.

#include "bench/allocation_counter.h"
#include "tools/sceneflow_sample_scene.h"
#include "zv_core/Camera.h"
#include "zv_modes/Scene_flow_demo_system.h"
#include "zv_sceneflow/Scene_flow_estimator.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zv_sample::point3;
using zv_sample::sceneflow_scene;

// The exact estimate of every pixel, precomputed: the look-up only copies.
class exact_estimator : public zv::Scene_flow_estimator {
 public:
  explicit exact_estimator(const sceneflow_scene& s) : height(s.height), values(static_cast<size_t>(s.width) * s.height * 6, 0.0f) {
    for (int x = 0; x < s.width; ++x)
      for (int y = 0; y < s.height; ++y) {
        point3 p, p0;
        if (!s.intersect(0, 1, x, y, p, p0)) continue;
        float* v = &values[(static_cast<size_t>(x) * s.height + y) * 6];
        const double e[6] = {p.x, p.y, p.z, s.motion.x, s.motion.y, s.motion.z};
        for (int k = 0; k < 6; ++k) v[k] = static_cast<float>(e[k]);
      }
  }
  bool flow_lookup_2d(const int& x, const int& y, const int&, std::vector<float>& flow) const override {
    const float* v = &values[(static_cast<size_t>(x) * height + y) * 6];
    for (int k = 0; k < 6; ++k) flow[static_cast<size_t>(k)] = v[k];
    return true;
  }
  int height;  // entries per x in the [x][y] layout
  std::vector<float> values;
};

struct fixture {
  explicit fixture(int w, int h) : scene(w, h) {
    scene.frames = 2;  // one scored frame
    mode.reset(new zv::Scene_flow_demo_system());
    zv::Camera camera;
    camera.set_resolution(w, h);
    camera.set_camera_params(scene.cx, scene.cy, scene.fx, scene.fy, scene.disp_to_dist);
    mode->cameras.push_back(camera);
    mode->ground_truth = scene.truth(true);
    estimator = new exact_estimator(scene);
    mode->estimator = estimator;
    mode->write_images = false;
    // The peer's inputs: the same ground truth and estimates as images.
    for (cv::Mat* m : {&d, &u, &v, &dz}) m->create(h, w, CV_64F);
    for (cv::Mat* m : {&X, &Y, &Z, &dX, &dY, &dZ}) m->create(h, w, CV_64F);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        d.at<double>(y, x) = mode->ground_truth[2][0].get(x, y);
        u.at<double>(y, x) = mode->ground_truth[3][0].get(x, y);
        v.at<double>(y, x) = mode->ground_truth[4][0].get(x, y);
        dz.at<double>(y, x) = mode->ground_truth[5][0].get(x, y);
        const float* e = &estimator->values[(static_cast<size_t>(x) * h + y) * 6];
        cv::Mat* out[6] = {&X, &Y, &Z, &dX, &dY, &dZ};
        for (int k = 0; k < 6; ++k) out[k]->at<double>(y, x) = e[k];
      }
    xs.create(h, w, CV_64F);
    ys.create(h, w, CV_64F);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        xs.at<double>(y, x) = x;
        ys.at<double>(y, x) = y;
      }
  }
  // One scoring of scored frame 0 by the mode, its sums reset.
  void score_ours() {
    mode->frames_scored = 0;
    mode->rms_of_sum = mode->aae_sf_sum = mode->aae_of_sum = mode->rms_sf_sum = mode->coverage_sum = 0;
    mode->image_plane_performance();
  }

  sceneflow_scene scene;
  std::unique_ptr<zv::Scene_flow_demo_system> mode;
  exact_estimator* estimator;  // owned by the mode
  cv::Mat d, u, v, dz, X, Y, Z, dX, dY, dZ, xs, ys;
};

struct peer_result {
  double rms_of, rms_sf, aae_sf, aae_of, n_v, of_min, of_max;
};

// The same arithmetic as whole-image expressions.
peer_result score_peer(const fixture& f, std::vector<cv::Mat>& images) {
  const double W = f.scene.width, H = f.scene.height;
  const double k = f.scene.disp_to_dist * f.scene.fx * W;
  cv::Mat of_gt, sf_gt;
  cv::magnitude(f.u, f.v, of_gt);
  cv::sqrt(f.u.mul(f.u) + f.v.mul(f.v) + f.dz.mul(f.dz), sf_gt);
  const cv::Mat valid = (cv::abs(f.d) > 1e-4) & (cv::abs(of_gt - 255) > 1e-4) & (cv::abs(sf_gt - 255) > 1e-4);
  const cv::Mat px = (f.X / f.Z * f.scene.fx + f.scene.cx) * W;
  const cv::Mat py = (f.Y / f.Z * f.scene.fy + f.scene.cy) * H;
  const cv::Mat pd = k / f.Z;
  const cv::Mat QX = f.X - f.dX, QY = f.Y - f.dY, QZ = f.Z - f.dZ;
  const cv::Mat qx = (QX / QZ * f.scene.fx + f.scene.cx) * W;
  const cv::Mat qy = (QY / QZ * f.scene.fy + f.scene.cy) * H;
  const cv::Mat qd = k / QZ;
  const cv::Mat inside = (qx >= -0.5) & (qx < W - 0.5) & (qy >= -0.5) & (qy < H - 0.5) & (QZ > 1e-4);
  const cv::Mat used = valid & (cv::abs(f.Z) > 1e-4) & (pd > 0) & inside;
  const cv::Mat eu = f.xs - qx, ev = f.ys - qy, ed = pd - qd;
  cv::Mat of_est, sf_est;
  cv::magnitude(eu, ev, of_est);
  cv::sqrt(eu.mul(eu) + ev.mul(ev) + ed.mul(ed), sf_est);
  cv::Mat e_of = of_gt - of_est, e_sf = sf_gt - sf_est, e_d = f.d - pd, e_vz = f.dz - ed;
  // |atan2(cross, dot)| from the phase in [0, 2 pi).
  cv::Mat a2;
  cv::phase(f.u.mul(eu) + f.v.mul(ev), f.v.mul(eu) - f.u.mul(ev), a2);
  a2 = cv::min(a2, 2 * CV_PI - a2) * (180 / CV_PI);
  // acos(c) as the phase of (c, sqrt(1 - c^2)), c clamped to [-1, 1].
  cv::Mat c = (f.dz.mul(ed) + f.u.mul(eu) + f.v.mul(ev) + 1) / (sf_gt.mul(sf_est) + 1);
  c = cv::min(cv::max(c, -1.0), 1.0);
  cv::Mat s, a3;
  cv::sqrt(1 - c.mul(c), s);
  cv::phase(c, s, a3);
  a3 *= 180 / CV_PI;
  // Pixels that are not scored hold anything (NaN from a zero depth): zero them.
  const cv::Mat unused = ~used;
  for (cv::Mat m : {e_of, e_sf, e_d, e_vz, a2, a3}) m.setTo(0, unused);
  cv::Mat weight;
  used.convertTo(weight, CV_64F, 1.0 / 255);
  const double n_v = cv::sum(weight)[0];
  peer_result r;
  r.rms_of = std::sqrt(cv::sum(e_of.mul(e_of).mul(weight))[0] / n_v) / 60;
  r.rms_sf = std::sqrt(cv::sum(e_sf.mul(e_sf).mul(weight))[0] / n_v) / 60;
  r.aae_sf = cv::sum(a3.mul(weight))[0] / n_v;
  r.aae_of = cv::sum(a2.mul(weight))[0] / n_v;
  (void)cv::sum(e_d.mul(e_d).mul(weight));
  (void)cv::sum(e_vz.mul(e_vz).mul(weight));
  r.n_v = n_v;
  cv::minMaxIdx(of_gt, &r.of_min, &r.of_max, nullptr, nullptr, valid);
  double lo, hi;
  cv::minMaxIdx(sf_gt, &lo, &hi, nullptr, nullptr, valid);
  cv::minMaxIdx(f.d, &lo, &hi, nullptr, nullptr, valid);
  cv::minMaxIdx(f.dz, &lo, &hi, nullptr, nullptr, valid);
  // The images the mode fills, as the peer's outputs.
  images = {of_gt, sf_gt, of_est, sf_est, cv::abs(e_of), cv::abs(e_sf), cv::abs(e_d), cv::abs(e_vz), a2, a3};
  return r;
}

// Our progress lines would flood the run.
struct quiet {
  quiet() : old(std::cout.rdbuf(sink.rdbuf())) {}
  ~quiet() { std::cout.rdbuf(old); }
  std::ostringstream sink;
  std::streambuf* old;
};

bool check_equal(fixture& f) {
  std::vector<cv::Mat> images;
  const peer_result p = score_peer(f, images);
  {
    quiet q;
    f.score_ours();
  }
  const zv::Scene_flow_demo_system& m = *f.mode;
  if (std::getenv("ZV_BENCH_DEBUG"))
    std::fprintf(stderr, "%.12g %.12g | %.12g %.12g | %.12g %.12g | %.12g %.12g | %.12g %g\n", m.rms_of_sum, p.rms_of,
                 m.rms_sf_sum, p.rms_sf, m.aae_sf_sum, p.aae_sf, m.aae_of_sum, p.aae_of, m.coverage_sum, p.n_v);
  auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); };
  // cv::phase is an approximation of atan2: the mean angles agree to 1e-5 degrees.
  return close(m.rms_of_sum, p.rms_of) && close(m.rms_sf_sum, p.rms_sf) && std::fabs(m.aae_sf_sum - p.aae_sf) < 1e-5 &&
         std::fabs(m.aae_of_sum - p.aae_of) < 1e-5 && close(m.coverage_sum, 1.0) &&
         static_cast<double>(f.scene.width) * f.scene.height > p.n_v;
}

void image_plane_performance(benchmark::State& state) {
  fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!check_equal(f)) {
    state.SkipWithError("the scoring and its cv::Mat expression disagree");
    return;
  }
  quiet q;
  f.score_ours();  // sizes the image buffers
  const long long before = zv_bench::allocations.load();
  for (auto _ : state) {
    f.score_ours();
    benchmark::DoNotOptimize(f.mode->rms_of_sum);
    q.sink.str("");
  }
  const double pixels = static_cast<double>(state.range(0) * state.range(1));
  state.counters["allocs_per_pixel"] =
      static_cast<double>(zv_bench::allocations.load() - before) / (static_cast<double>(state.iterations()) * pixels);
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void cv_mat_expression(benchmark::State& state) {
  fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!check_equal(f)) {
    state.SkipWithError("the scoring and its cv::Mat expression disagree");
    return;
  }
  std::vector<cv::Mat> images;
  for (auto _ : state) {
    peer_result r = score_peer(f, images);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

// Ours and the expression in the same iterations, alternating, each timed on
// its second call (both then start from the caches their own first call left):
// "ratio" is our time over the expression's (below 1: ours is faster).
void beside_expression(benchmark::State& state) {
  fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!check_equal(f)) {
    state.SkipWithError("the scoring and its cv::Mat expression disagree");
    return;
  }
  using clock = std::chrono::steady_clock;
  std::vector<cv::Mat> images;
  quiet q;
  double ours = 0.0, peer = 0.0;
  for (auto _ : state) {
    f.score_ours();
    const auto t0 = clock::now();
    f.score_ours();
    const auto t1 = clock::now();
    peer_result r = score_peer(f, images);
    const auto t2 = clock::now();
    r = score_peer(f, images);
    const auto t3 = clock::now();
    benchmark::DoNotOptimize(r);
    q.sink.str("");
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = ours / peer;
  state.counters["peer_ms"] = peer * 1e3 / static_cast<double>(state.iterations());
}

// The fourteen colour-mapped PNG writes of one scored frame.
void write_images(benchmark::State& state) {
  fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  char pattern[] = "/tmp/zv_scoring_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  f.mode->results_location = std::string(pattern) + "/";
  f.mode->write_images = true;
  quiet q;
  for (auto _ : state) {
    f.score_ours();
    q.sink.str("");
  }
  std::filesystem::remove_all(pattern);
}

}  // namespace

BENCHMARK(image_plane_performance)->Args({160, 120})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(cv_mat_expression)->Args({160, 120})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(beside_expression)->Args({160, 120})->Args({640, 480})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(write_images)->Args({160, 120})->Args({640, 480})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
