// LBP histogram extraction (one scale, 8 samples, radius 1) on 640x480 images
// of 1 and 3 channels, in Mpx/s, beside the nearest-sample rule as a plain loop
// (checked equal first) and OpenCV contrib's LBPH training with a 1x1 grid.
// `vs_lbph` compares the same work by the same statistic: in every iteration
// our extraction of the image and LBPH over each of its channels (the grey
// image, or the three planes of the colour one, split before timing; LBPH
// takes one channel) are timed back to back, and the counter is our mean time
// over LBPH's mean time. LBPH interpolates its diagonal samples, so the
// interpolate=1 rows are the like-for-like ones; the interpolate=0 rows show
// what the nearest-sample rule saves. `allocs` counts heap allocations per
// extraction (none per pixel, none for the label table after the first image).
#include "bench/allocation_counter.h"
#include "zv_core/configuration.h"
#include "zv_descriptors/lbp_hist_generator.h"

#include <benchmark/benchmark.h>
#include <opencv2/face.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>
#include <vector>

namespace {

const int kWidth = 640, kHeight = 480;

const cv::Mat& scene(int channels) {
  static cv::Mat colour = [] {
    cv::Mat m(kHeight, kWidth, CV_8UC3);
    cv::RNG(5).fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);  // some structure, as in camera images
    return m;
  }();
  static cv::Mat grey = [] {
    cv::Mat g;
    cv::cvtColor(colour, g, cv::COLOR_BGR2GRAY);
    return g;
  }();
  return channels == 1 ? grey : colour;
}

// std::cout swallowed while extracting (the timing lines).
struct quiet {
  std::ostringstream sink;
  std::streambuf* old;
  quiet() : old(std::cout.rdbuf(sink.rdbuf())) {}
  ~quiet() { std::cout.rdbuf(old); }
};

double seconds_of(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void lbph_train(const cv::Mat& grey) {
  cv::Ptr<cv::face::LBPHFaceRecognizer> lbph = cv::face::LBPHFaceRecognizer::create(1, 8, 1, 1);
  lbph->train(std::vector<cv::Mat>{grey}, std::vector<int>{0});
  benchmark::DoNotOptimize(lbph->getHistograms().data());
}

// The nearest-sample rule written out: 8 neighbours at radius 1, bit i when bit
// 7 of C - V - 1 is set, plain labels per channel, normalised.
std::vector<double> plain_rule(const cv::Mat& image) {
  const int channels = image.channels();
  std::vector<double> bins(static_cast<size_t>(256 * channels), 0.0);
  static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static const int dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  double total = 0;
  for (int y = 1; y < image.rows - 2; ++y)
    for (int x = 1; x < image.cols - 2; ++x)
      for (int c = 0; c < channels; ++c) {
        const int centre = image.ptr<uchar>(y)[x * channels + c];
        int code = 0;
        for (int i = 0; i < 8; ++i) {
          const int v = image.ptr<uchar>(y + dy[i])[(x + dx[i]) * channels + c];
          code |= (((centre - v - 1) >> 7) & 1) << i;
        }
        bins[static_cast<size_t>(256 * c + code)] += 1;
        total += 1;
      }
  for (double& b : bins) b /= total;
  return bins;
}

struct extractor_setup {
  zv::configuration cfg;
  std::unique_ptr<zv::lbp_hist_generator> extractor;
  extractor_setup(bool interpolate) {
    cfg.set_param("scale", "(8,1,1)");
    cfg.set_param("interpolate", interpolate ? "1" : "0");
    quiet q;
    extractor = std::make_unique<zv::lbp_hist_generator>(cfg);
  }
  ~extractor_setup() {
    quiet q;
    extractor.reset();
  }
  std::vector<double> extract(IplImage* image) {
    std::vector<IplImage*> batch{image};
    std::vector<zv::feature_vector*>* result = extractor->extract_features(batch);
    std::vector<double> values(result->at(0)->read(), result->at(0)->read() + result->at(0)->get_bins());
    for (zv::feature_vector* f : *result) delete f;
    delete result;
    return values;
  }
};

void BM_lbp_extract(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool interpolate = state.range(1) != 0;
  const cv::Mat& mat = scene(channels);
  IplImage header = cvIplImage(mat);
  extractor_setup setup(interpolate);
  quiet q;
  if (!interpolate) {
    // Checked against the rule written out before timing.
    const std::vector<double> ours = setup.extract(&header), plain = plain_rule(mat);
    if (ours != plain) {
      state.SkipWithError("descriptor differs from the plain rule");
      return;
    }
  } else {
    setup.extract(&header);  // the label table is built by the first image
  }
  std::vector<cv::Mat> planes;
  cv::split(mat, planes);
  long allocations = 0;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long before = zv_bench::allocations.load();
    std::vector<IplImage*> batch{&header};
    std::vector<zv::feature_vector*>* result = setup.extractor->extract_features(batch);
    benchmark::DoNotOptimize(result->at(0)->read());
    for (zv::feature_vector* f : *result) delete f;
    delete result;
    allocations += zv_bench::allocations.load() - before;
    const double our_seconds = seconds_of(t0);
    ours += our_seconds;
    state.SetIterationTime(our_seconds);  // the benchmark's own time is ours alone
    const auto t1 = std::chrono::steady_clock::now();
    for (const cv::Mat& plane : planes) lbph_train(plane);
    peer += seconds_of(t1);
  }
  state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["Mpx/s"] = static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6 / ours;
  state.counters["vs_lbph"] = ours / peer;
}
BENCHMARK(BM_lbp_extract)
    ->ArgNames({"channels", "interpolate"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->UseManualTime();

void BM_plain_rule_loop(benchmark::State& state) {
  const cv::Mat& mat = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plain_rule(mat).data());
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_plain_rule_loop)->ArgName("channels")->Arg(1)->Arg(3);

void BM_lbph_train_grey(benchmark::State& state) {
  const cv::Mat& grey = scene(1);
  for (auto _ : state) lbph_train(grey);
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_lbph_train_grey);

}  // namespace

BENCHMARK_MAIN();
