// Region histograms of a 64x128 window of a 640x480 label image (59 labels, as
// uniform 8-sample LBP gives): a full recount, an incremental step of 8 rows
// down, cv::calcHist over the same window (checked equal first) and the integral
// histogram's region_hist over windows of several areas (flat in area). The fill
// of the integral histogram is timed once per run with its bytes of counts.
// `vs_calcHist` is the recount's time over calcHist's, `vs_recount` the step's
// over the recount's.
#include "zv_descriptors/Integral_histogram.h"
#include "zv_descriptors/lbp_hist_generator.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

const int kWidth = 640, kHeight = 480, kLabels = 59;
// Columns 200 to 263 and rows 150 to 277. Moved 8 rows down it ends at row 285, still inside the
// 480 rows, so the step benchmark needs no clipping.
const CvRect kWindow = cvRect(200, 150, 64, 128);

// Built on the first call from a fixed seed, so each benchmark counts the same pixels. The upper
// bound of fill is exclusive: labels run from 0 to 58. The IplImage headers made from this image
// share its pixels, which the static keeps alive.
cv::Mat& label_image() {
  static cv::Mat m = [] {
    cv::Mat image(kHeight, kWidth, CV_8UC1);
    cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0, kLabels);
    return image;
  }();
  return m;
}

// Keeps the minimum rather than the mean, so a run slowed by other work does not distort the
// result.
template <typename F>
double best_seconds(F run, int repeats) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Clearing the bins belongs to the timed work, because the same histogram is reused from call to
// call.
void recount(IplImage* image, zv::feature_vector& hist) {
  std::fill(hist.values, hist.values + hist.bins, 0.0);
  CvRect r = kWindow;
  zv::lbp_hist_from_lbp_image_region(image, &r, hist);
}

void calc_hist(const cv::Mat& window, cv::Mat& hist) {
  const int channels[] = {0}, sizes[] = {kLabels};
  // The upper end is exclusive, so 59 bins over [0, 59) are each one label wide and label 58 lands
  // in the last bin.
  const float range[] = {0, kLabels};
  const float* ranges[] = {range};
  cv::calcHist(&window, 1, channels, cv::Mat(), hist, 1, sizes, ranges);
}

// Best time of one call of `run`, over many calls.
template <typename F>
double per_call(F run) {
  // Each of the 20 timings covers 200 calls, which spreads the cost of reading the clock; dividing
  // by 200 gives seconds per call.
  return best_seconds(
             [&] {
               for (int i = 0; i < 200; ++i) run();
             },
             20) /
         200;
}

// Measured once and cached, so re-entering a benchmark function does not repeat the 4,000 calls.
double calc_hist_seconds() {
  static const double s = [] {
    const cv::Mat window = label_image()(cv::Rect(kWindow.x, kWindow.y, kWindow.width, kWindow.height));
    cv::Mat hist;
    return per_call([&] {
      calc_hist(window, hist);
      benchmark::DoNotOptimize(hist.data);
    });
  }();
  return s;
}

double recount_seconds() {
  static const double s = [] {
    IplImage header = cvIplImage(label_image());
    zv::feature_vector hist(kLabels);
    return per_call([&] {
      recount(&header, hist);
      benchmark::DoNotOptimize(hist.values);
    });
  }();
  return s;
}

void BM_region_recount(benchmark::State& state) {
  IplImage header = cvIplImage(label_image());
  zv::feature_vector hist(kLabels);
  {
    // Equal to calcHist's counts before timing.
    recount(&header, hist);
    cv::Mat theirs;
    calc_hist(label_image()(cv::Rect(kWindow.x, kWindow.y, kWindow.width, kWindow.height)), theirs);
    // Exact comparison works although one side is double and the other float: a count is at most
    // 64 x 128 = 8192, which float holds exactly.
    for (int b = 0; b < kLabels; ++b)
      if (hist.read(b) != theirs.at<float>(b)) {
        state.SkipWithError("recount differs from calcHist");
        return;
      }
  }
  for (auto _ : state) {
    recount(&header, hist);
    benchmark::DoNotOptimize(hist.values);
  }
  state.counters["vs_calcHist"] = recount_seconds() / calc_hist_seconds();
}
BENCHMARK(BM_region_recount);

void BM_region_step_8_down(benchmark::State& state) {
  IplImage header = cvIplImage(label_image());
  zv::feature_vector hist(kLabels);
  // The incremental update needs a histogram that already describes the starting window.
  recount(&header, hist);
  CvRect up = kWindow, down = kWindow;
  down.y += 8;
  bool at_top = true;
  // The first rectangle is where the window goes, the second the one hist describes now. A step
  // drops 8 x 64 = 512 pixels and gains as many, against 8192 for a recount.
  auto step = [&] {
    // Down and back up: every call moves the window by 8 rows.
    if (at_top)
      zv::update_lbp_image_region_hist(&header, &down, &up, hist);
    else
      zv::update_lbp_image_region_hist(&header, &up, &down, hist);
    // Must flip after each update, or the next call would name an old window that hist no longer
    // matches.
    at_top = !at_top;
  };
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(hist.values);
  }
  // per_call copies the lambda, but its captures are references, so the position and histogram
  // carry on from wherever the loop above stopped.
  const double step_seconds = per_call(step);
  state.counters["vs_recount"] = step_seconds / recount_seconds();
}
BENCHMARK(BM_region_step_8_down);

void BM_opencv_calcHist(benchmark::State& state) {
  const cv::Mat window = label_image()(cv::Rect(kWindow.x, kWindow.y, kWindow.width, kWindow.height));
  cv::Mat hist;
  for (auto _ : state) {
    calc_hist(window, hist);
    benchmark::DoNotOptimize(hist.data);
  }
}
BENCHMARK(BM_opencv_calcHist);

// One instance serves each window size, which keeps the expensive fill out of the region_hist
// timings.
zv::Integral_histogram& integral() {
  static std::unique_ptr<zv::Integral_histogram> built = [] {
    IplImage header = cvIplImage(label_image());
    return std::make_unique<zv::Integral_histogram>(&header);
  }();
  return *built;
}

void BM_integral_fill(benchmark::State& state) {
  IplImage header = cvIplImage(label_image());
  for (auto _ : state) {
    zv::Integral_histogram filled(&header);
    benchmark::DoNotOptimize(filled.histograms.get_max_index());
  }
  // Computed from the constants, not measured: 640 x 480 x 59 x 8 bytes = 144,998,400.
  state.counters["bytes_of_counts"] = static_cast<double>(kWidth) * kHeight * kLabels * sizeof(double);
}
BENCHMARK(BM_integral_fill)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_integral_region_hist(benchmark::State& state) {
  zv::Integral_histogram& h = integral();
  const CvRect r = cvRect(100, 100, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  {
    IplImage header = cvIplImage(label_image());
    CvRect counted = r;
    zv::feature_vector want(kLabels);
    zv::lbp_hist_from_lbp_image_region(&header, &counted, want);
    // The recount yields raw counts, while region_hist's result is compared in normalised form.
    want.normalise(-1);
    std::unique_ptr<zv::feature_vector> got(h.region_hist(r));
    if (!(*got == want)) {
      state.SkipWithError("region_hist differs from a recount");
      return;
    }
  }
  for (auto _ : state) {
    // The caller owns the returned vector, so its release is timed along with the lookup.
    std::unique_ptr<zv::feature_vector> got(h.region_hist(r));
    benchmark::DoNotOptimize(got->values);
  }
  state.counters["area"] = static_cast<double>(r.width) * r.height;
}
// Areas of 512, 8192 and 65,536 pixels. The largest window, placed at (100, 100), ends at column
// and row 355, inside the image.
BENCHMARK(BM_integral_region_hist)->ArgNames({"w", "h"})->Args({16, 32})->Args({64, 128})->Args({256, 256});

}  // namespace

BENCHMARK_MAIN();
