// The noise steps of the image-processing chain on a 640x480 colour image
// beside their OpenCV peers: Gaussian noise against cv::randn + cv::add, impulse
// noise against a cv::randu mask. Items are pixels. The steps draw from the C
// library generator (one polar-method normal per sample), which the system
// shares process-wide; BM_rand_frac_gauss_draws shows what those draws alone
// cost. The impulse step is timed over noise levels to show that its cost grows
// linearly with the number of noisy pixels.
#include "zv_core/framework_utils.h"
#include "zv_input/image_noise_steps.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;

IplImage* grey_scene() {
  IplImage* image = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 3);
  cv::Mat m = zv::whole_image_mat(image);
  cv::randu(m, 0, 256);
  return image;
}

void run_step(benchmark::State& state, zv::image_processing_step& step) {
  std::vector<IplImage*> batch{grey_scene()};
  for (auto _ : state) {
    std::vector<IplImage*>* out = step.process(&batch);
    benchmark::DoNotOptimize(out);
    zv::release_batch(out);
  }
  cvReleaseImage(&batch[0]);
  state.SetItemsProcessed(state.iterations() * width * height);
}

void BM_gaussian_noise_step(benchmark::State& state) {
  zv::image_gaussian_noise step;
  step.stddev = 10;
  run_step(state, step);
}
BENCHMARK(BM_gaussian_noise_step)->Unit(benchmark::kMillisecond);

void BM_cv_randn_add(benchmark::State& state) {
  IplImage* image = grey_scene();
  const cv::Mat source = zv::whole_image_mat(image);
  for (auto _ : state) {
    cv::Mat noise(source.size(), CV_16SC3);
    cv::randn(noise, 0, 10);
    cv::Mat noisy;
    cv::add(source, noise, noisy, cv::noArray(), CV_8UC3);
    benchmark::DoNotOptimize(noisy.data);
  }
  cvReleaseImage(&image);
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_cv_randn_add)->Unit(benchmark::kMillisecond);

void BM_rand_frac_gauss_draws(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < width * height * 3; ++i) sum += zv::rand_frac_gauss();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_rand_frac_gauss_draws)->Unit(benchmark::kMillisecond);

// Argument: noise level in thousandths.
void BM_impulse_noise_step(benchmark::State& state) {
  zv::image_impulse_noise step;
  step.level = state.range(0) / 1000.0;
  run_step(state, step);
  state.SetComplexityN(static_cast<int64_t>(width * height * step.level));
}
BENCHMARK(BM_impulse_noise_step)
    ->Arg(10)->Arg(40)->Arg(160)->Arg(640)->Arg(1000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The same corruption with OpenCV: a uniform mask picks about level * pixels
// positions, a second one their value.
void BM_cv_randu_mask(benchmark::State& state) {
  const float level = state.range(0) / 1000.0f;
  IplImage* image = grey_scene();
  const cv::Mat source = zv::whole_image_mat(image);
  for (auto _ : state) {
    cv::Mat noisy = source.clone();
    cv::Mat pick(source.size(), CV_32F), value(source.size(), CV_32F);
    cv::randu(pick, 0.0f, 1.0f);
    cv::randu(value, 0.0f, 1.0f);
    const cv::Mat picked = pick < level;
    noisy.setTo(cv::Scalar::all(0), picked & (value > 0.5f));
    noisy.setTo(cv::Scalar::all(255), picked & (value <= 0.5f));
    benchmark::DoNotOptimize(noisy.data);
  }
  cvReleaseImage(&image);
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_cv_randu_mask)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
