// find_nearest_point on a 640x480 8-bit depth image beside cv::minMaxLoc over
// the same image with the limits applied as a mask (built once, outside the
// timing), so the ratio shows the cost of the scan itself.
#include "zv_input/nearest_point_detector.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

const int kWidth = 640, kHeight = 480, kUpper = 230, kLower = 10;

cv::Mat& scene() {
  static cv::Mat image = [] {
    cv::Mat m(kHeight, kWidth, CV_8UC1);
    cv::randu(m, 0, 256);
    return m;
  }();
  return image;
}

void BM_find_nearest_point(benchmark::State& state) {
  IplImage header = cvIplImage(scene());
  zv::nearest_point_detector detector;
  int x = 0, y = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.find_nearest_point(&header, &x, &y, kUpper, kLower));
  }
}
BENCHMARK(BM_find_nearest_point);

void BM_opencv_minMaxLoc_masked(benchmark::State& state) {
  const cv::Mat& image = scene();
  const cv::Mat mask = (image > kLower) & (image <= kUpper);
  double largest = 0;
  cv::Point at;
  for (auto _ : state) {
    cv::minMaxLoc(image, nullptr, &largest, nullptr, &at, mask);
    benchmark::DoNotOptimize(largest);
  }
}
BENCHMARK(BM_opencv_minMaxLoc_masked);

}  // namespace

BENCHMARK_MAIN();
