// The rectangular histogram descriptors beside their OpenCV peers, one thread.
//
// RHOG::extract_features on a 627x473 grey image beside cv::HOGDescriptor
// (window 627x473, blocks of 33x33 sliding by 11, cells of 11x11, 8 bins)
// computing the same image: both give 55 x 41 blocks of 72 values (162,360),
// which is checked before timing. The arithmetic differs (interpolation and
// clipping in OpenCV's), so only the layout is compared.
//
// RHOF per frame (update and window descriptor) beside the bare Farneback call
// with the same parameters on the same pair of frames, whose flow is checked to
// equal RHOF's first.
//
// The BM_*_ratio entries time ours and the peer alternately in one loop and
// report ours / peer as the counter "ratio".
#include "zv_descriptors/RHOF.h"
#include "zv_descriptors/RHOG.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/video/tracking.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace {

constexpr int kWidth = 627, kHeight = 473;

cv::Mat make_texture(int dx, int dy) {
  cv::Mat big(kHeight + 20, kWidth + 20, CV_8UC1);
  cv::RNG rng(42);
  rng.fill(big, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(big, big, cv::Size(0, 0), 2.0);
  return big(cv::Rect(10 - dx, 10 - dy, kWidth, kHeight)).clone();
}

const cv::Mat& frame_a() {
  static const cv::Mat m = make_texture(0, 0);
  return m;
}
const cv::Mat& frame_b() {
  static const cv::Mat m = make_texture(1, 1);
  return m;
}

cv::HOGDescriptor& peer_hog() {
  static cv::HOGDescriptor hog(cv::Size(kWidth, kHeight), cv::Size(33, 33), cv::Size(11, 11), cv::Size(11, 11), 8);
  return hog;
}

void release(std::vector<zv::feature_vector*>* result) {
  for (zv::feature_vector* f : *result) delete f;
  delete result;
}

struct rhog_fixture {
  rhog_fixture() : header(cvIplImage(frame_a())), images{&header} { rhog.init(&header); }
  IplImage header;
  std::vector<IplImage*> images;
  zv::RHOG rhog;
};

void BM_RHOG_extract_features(benchmark::State& state) {
  rhog_fixture f;
  for (auto _ : state) {
    std::vector<zv::feature_vector*>* result = f.rhog.extract_features(&f.images);
    benchmark::DoNotOptimize(result->at(0)->values);
    release(result);
  }
}
BENCHMARK(BM_RHOG_extract_features)->Unit(benchmark::kMillisecond);

void BM_cv_HOGDescriptor_compute(benchmark::State& state) {
  std::vector<float> descriptor;
  for (auto _ : state) {
    peer_hog().compute(frame_a(), descriptor);
    benchmark::DoNotOptimize(descriptor.data());
  }
}
BENCHMARK(BM_cv_HOGDescriptor_compute)->Unit(benchmark::kMillisecond);

using seconds = std::chrono::duration<double>;

template <typename Ours, typename Peer>
void time_ratio(benchmark::State& state, Ours ours, Peer peer) {
  double ours_s = 0, peer_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ours();
    const auto t1 = std::chrono::steady_clock::now();
    peer();
    const auto t2 = std::chrono::steady_clock::now();
    ours_s += seconds(t1 - t0).count();
    peer_s += seconds(t2 - t1).count();
  }
  state.counters["ratio"] = ours_s / peer_s;
  state.counters["ours_ms"] = 1e3 * ours_s / state.iterations();
  state.counters["peer_ms"] = 1e3 * peer_s / state.iterations();
}

void BM_RHOG_over_HOGDescriptor_ratio(benchmark::State& state) {
  rhog_fixture f;
  std::vector<float> descriptor;
  time_ratio(
      state,
      [&] {
        std::vector<zv::feature_vector*>* result = f.rhog.extract_features(&f.images);
        benchmark::DoNotOptimize(result->at(0)->values);
        release(result);
      },
      [&] {
        peer_hog().compute(frame_a(), descriptor);
        benchmark::DoNotOptimize(descriptor.data());
      });
}
BENCHMARK(BM_RHOG_over_HOGDescriptor_ratio)->Unit(benchmark::kMillisecond);

// Frames alternate a, b, a, ... so that every update has motion to measure.
struct rhof_fixture {
  rhof_fixture() : a(cvIplImage(frame_a())), b(cvIplImage(frame_b())) { rhof.init(&a); }
  void frame() {
    rhof.update(next ? &b : &a);
    next = !next;
    zv::feature_vector* d = rhof.calculateHOF_window();
    benchmark::DoNotOptimize(d->values);
    delete d;
  }
  IplImage a, b;
  bool next = false;
  zv::RHOF rhof;
};

void farneback(const cv::Mat& from, const cv::Mat& to, cv::Mat& flow) {
  cv::calcOpticalFlowFarneback(from, to, flow, 0.5, 2, 3, 2, 5, 1.1, cv::OPTFLOW_FARNEBACK_GAUSSIAN);
}

void BM_RHOF_frame(benchmark::State& state) {
  rhof_fixture f;
  for (auto _ : state) f.frame();
}
BENCHMARK(BM_RHOF_frame)->Unit(benchmark::kMillisecond);

void BM_cv_calcOpticalFlowFarneback(benchmark::State& state) {
  cv::Mat flow;
  bool forward = true;
  for (auto _ : state) {
    farneback(forward ? frame_a() : frame_b(), forward ? frame_b() : frame_a(), flow);
    forward = !forward;
    benchmark::DoNotOptimize(flow.data);
  }
}
BENCHMARK(BM_cv_calcOpticalFlowFarneback)->Unit(benchmark::kMillisecond);

void BM_RHOF_over_Farneback_ratio(benchmark::State& state) {
  rhof_fixture f;
  cv::Mat flow;
  bool forward = true;
  time_ratio(
      state, [&] { f.frame(); },
      [&] {
        farneback(forward ? frame_a() : frame_b(), forward ? frame_b() : frame_a(), flow);
        forward = !forward;
        benchmark::DoNotOptimize(flow.data);
      });
}
BENCHMARK(BM_RHOF_over_Farneback_ratio)->Unit(benchmark::kMillisecond);

// Same layout for RHOG and HOGDescriptor, and RHOF's flow equal to the bare call's.
bool check_results() {
  rhog_fixture g;
  std::vector<zv::feature_vector*>* ours = g.rhog.extract_features(&g.images);
  const int length = ours->at(0)->get_bins();
  release(ours);
  std::vector<float> peer;
  peer_hog().compute(frame_a(), peer);
  if (length != 55 * 41 * 72 || static_cast<int>(peer.size()) != length) {
    std::fprintf(stderr, "descriptor lengths differ: RHOG %d, HOGDescriptor %zu\n", length, peer.size());
    return false;
  }

  rhof_fixture f;
  IplImage a = cvIplImage(frame_a()), b = cvIplImage(frame_b());
  f.rhof.update(&a);
  f.rhof.update(&b);
  cv::Mat flow, parts[2];
  farneback(frame_a(), frame_b(), flow);
  cv::split(flow, parts);
  const double dx = cv::norm(zv::cv_compat::as_mat(f.rhof.x_flow), parts[0], cv::NORM_INF);
  const double dy = cv::norm(zv::cv_compat::as_mat(f.rhof.y_flow), parts[1], cv::NORM_INF);
  if (dx != 0 || dy != 0) {
    std::fprintf(stderr, "RHOF flow differs from the bare Farneback call by %g, %g\n", dx, dy);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  // RHOF's extract_features reports on standard output; the benchmarks call
  // update and the window directly, so nothing is printed while timing.
  if (!check_results()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
