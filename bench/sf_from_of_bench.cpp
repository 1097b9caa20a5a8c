// Sf_from_of::update per frame (grey pyramid, structure file, Farneback, lifting
// by disparity into `flows`) beside cv::calcOpticalFlowFarneback alone with the
// same parameters, on a generated 320x240 pair with constant disparity maps.
// Before timing, every lifted motion is checked, bit for bit, against the lifting of the
// peer's own flow. "ratio" is ours / peer from one alternating loop;
// "allocs_per_frame" counts operator new calls inside timed updates (the
// entries of `flows` keep their capacity, so it does not grow with the pixels),
// "peer_allocs_per_frame" those of the bare Farneback call.

#include "bench/allocation_counter.h"
#include "zv_core/Camera.h"
#include "zv_core/configuration.h"
#include "zv_sceneflow/sf_from_of.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

namespace {

const int kWidth = 320, kHeight = 240;
const int kDisparity0 = 40, kDisparity1 = 44;

// Discards what it is given: progress lines are not part of the timing.
class null_buffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct Fixture {
  std::string dir;
  cv::Mat frame_a, frame_b;
  std::unique_ptr<zv::configuration> cfg;
  zv::Camera camera;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_sf_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    cv::RNG rng(11);
    cv::Mat big(kHeight + 40, kWidth + 40, CV_8UC1);
    rng.fill(big, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(big, big, cv::Size(9, 9), 2.0);
    frame_a = big(cv::Rect(20, 20, kWidth, kHeight)).clone();
    frame_b = big(cv::Rect(17, 19, kWidth, kHeight)).clone();  // moves (3, 1)
    cv::imwrite(dir + "/d0.png", cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(kDisparity0)));
    cv::imwrite(dir + "/d1.png", cv::Mat(kHeight, kWidth, CV_8UC1, cv::Scalar(kDisparity1)));
    std::ofstream out(dir + "/cfg.txt");
    out << "bumblebee_params=0.5|0.5|0.9|1.2|320|240|0.12\n"
        << "sf_gt_disp_loc=" << dir << "/d0.png\nsf_gt_disp_loc=" << dir << "/d1.png\n"
        << "sf_write_flows=false\n";
    out.close();
    cfg.reset(new zv::configuration(dir + "/cfg.txt"));
    camera.init(*cfg, 0);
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

// One update of the estimator with `image`, always loading the second map, so
// that every timed call is a flow step of the same work.
void step(zv::Sf_from_of& estimator, const cv::Mat& image) {
  std::vector<cv::Mat> images{image};
  estimator.frame_index = 0;
  estimator.update(&images);
}

void peer(const cv::Mat& a, const cv::Mat& b, cv::Mat& flow) {
  cv::calcOpticalFlowFarneback(a, b, flow, 0.5, 4, 10, 30, 5, 1.5, 0);
}

struct quiet_output {
  null_buffer sink;
  std::streambuf* out;
  std::streambuf* err;
  quiet_output() : out(std::cout.rdbuf(&sink)), err(std::cerr.rdbuf(&sink)) {}
  ~quiet_output() {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
};

// Every pixel's lifted motion against the peer's flow lifted the same way.
bool check_results() {
  Fixture& f = fixture();
  quiet_output quiet;
  zv::Sf_from_of estimator(*f.cfg);
  std::vector<cv::Mat> first{f.frame_a};
  estimator.update(&first);
  std::vector<cv::Mat> second{f.frame_b};
  estimator.update(&second);
  cv::Mat flow;
  peer(f.frame_a, f.frame_b, flow);
  std::vector<int> arrivals(size_t(kWidth) * kHeight, 0);
  std::vector<std::vector<float> > expected(arrivals.size());
  for (int x = 0; x < kWidth; ++x)
    for (int y = 0; y < kHeight; ++y) {
      const cv::Vec2f v = flow.at<cv::Vec2f>(y, x);
      const double ex = x + double(v[0]), ey = y + double(v[1]);
      const double rx = ex + 0.5, ry = ey + 0.5;
      if (!(rx > -1 && rx < kWidth && ry > -1 && ry < kHeight)) continue;
      const int ax = int(rx), ay = int(ry);
      double x0, y0, z0, x1, y1, z1;
      f.camera.unproject(x, y, kDisparity0, x0, y0, z0);
      f.camera.unproject(ex, ey, kDisparity1, x1, y1, z1);
      if (z0 <= 0 || z1 <= 0) continue;
      const size_t at = size_t(ax) * kHeight + ay;
      ++arrivals[at];
      expected[at] = {float(x1), float(y1), float(z1), float(x1 - x0), float(y1 - y0), float(z1 - z0)};
    }
  std::vector<float> got(6);
  long long valid = 0;
  for (int x = 0; x < kWidth; ++x)
    for (int y = 0; y < kHeight; ++y) {
      estimator.flow_lookup_2d(x, y, 0, got);
      const size_t at = size_t(x) * kHeight + y;
      const std::vector<float> want = arrivals[at] == 1 ? expected[at] : std::vector<float>(6, 0.f);
      if (got != want) {
        std::fprintf(stderr, "lifted flow at %d,%d (%d arrivals) differs from the peer's flow lifted\n", x, y,
                     arrivals[at]);
        return false;
      }
      valid += arrivals[at] == 1;
    }
  if (valid < kWidth * kHeight / 2) {
    std::fprintf(stderr, "only %lld valid flows\n", valid);
    return false;
  }
  return true;
}

using seconds = std::chrono::duration<double>;

void BM_Sf_from_of_update_over_Farneback_ratio(benchmark::State& state) {
  Fixture& f = fixture();
  quiet_output quiet;
  zv::Sf_from_of estimator(*f.cfg);
  step(estimator, f.frame_a);
  step(estimator, f.frame_b);  // first flow step: `flows` gets its entries
  cv::Mat flow;
  peer(f.frame_a, f.frame_b, flow);
  double ours_s = 0, peer_s = 0;
  long long allocs = 0, peer_allocs = 0;
  bool odd = false;
  for (auto _ : state) {
    const cv::Mat& next = odd ? f.frame_b : f.frame_a;
    const cv::Mat& previous = odd ? f.frame_a : f.frame_b;
    odd = !odd;
    const long long before = zv_bench::allocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    step(estimator, next);
    const auto t1 = std::chrono::steady_clock::now();
    const long long middle = zv_bench::allocations.load();
    allocs += middle - before;
    peer(previous, next, flow);
    const auto t2 = std::chrono::steady_clock::now();
    peer_allocs += zv_bench::allocations.load() - middle;
    benchmark::DoNotOptimize(flow.data);
    ours_s += seconds(t1 - t0).count();
    peer_s += seconds(t2 - t1).count();
  }
  state.counters["ratio"] = ours_s / peer_s;
  state.counters["ours_ms"] = 1e3 * ours_s / state.iterations();
  state.counters["peer_ms"] = 1e3 * peer_s / state.iterations();
  state.counters["allocs_per_frame"] = double(allocs) / state.iterations();
  state.counters["peer_allocs_per_frame"] = double(peer_allocs) / state.iterations();
}
BENCHMARK(BM_Sf_from_of_update_over_Farneback_ratio)->Unit(benchmark::kMillisecond);

void BM_cv_calcOpticalFlowFarneback(benchmark::State& state) {
  Fixture& f = fixture();
  cv::Mat flow;
  for (auto _ : state) {
    peer(f.frame_a, f.frame_b, flow);
    benchmark::DoNotOptimize(flow.data);
  }
}
BENCHMARK(BM_cv_calcOpticalFlowFarneback)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  if (!check_results()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
