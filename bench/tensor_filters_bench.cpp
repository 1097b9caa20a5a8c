// The tensor filters at every interior position of a 640 x 480 tensor of
// one-float vectors (64 x 64 x 64 for the three-coordinate members), beside
// OpenCV filtering the same data as a CV_32F image, on one thread:
//   Kernel_filter 2-D (w = 3, 5, 7)  vs cv::filter2D with the same kernel,
//   Kernel_filter grid form (w = 3)  vs cv::filter2D (the per-sample form of the
//                                       gradient fitness functions),
//   Gaussian_filter 2-D              vs cv::filter2D with its six-digit weights
//                                       (equal results) and cv::GaussianBlur,
//   Bilateral_filter 2-D             vs cv::bilateralFilter (speed only: its round
//                                       window and tabulated exponentials differ;
//                                       ours is checked against a direct loop),
//   Gaussian / Bilateral 3-D         vs a direct loop over a flat float volume.
// Results are compared before timing. Each row reports ns per output position
// and the allocations per position (our calls: exactly the returned vector);
// the ratios ours / peer are printed after the table. A per-position call that
// returns a vector cannot be vectorised across positions, so they stay above 1.
//
// Tensor coordinate 0 is x (the image column), so element (x, y) of the tensor is
// pixel (row y, column x) and a kernel laid out with its first index along x is
// transposed for cv::filter2D.

#include "bench/allocation_counter.h"
#include "zv_core/configuration.h"
#include "zv_core/tensor.h"
#include "zv_smoothing/bilateral_filter.h"
#include "zv_smoothing/gaussian_filter.h"
#include "zv_smoothing/kernel_filter.h"

#include <benchmark/benchmark.h>
#include <math.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {
// The benchmarks run on one thread; a plain counter keeps a locked increment out
// of every timed allocation.
}  // namespace

namespace {

using vec_tensor = zv::tensor<std::vector<float> >;

constexpr int kWidth = 640, kHeight = 480, kSide = 64;
constexpr double kValueVariance = 100.0;  // value sigma 10 on values in [0, 255)

struct Data {
  vec_tensor plane;   // {kWidth, kHeight}
  cv::Mat image;      // kHeight x kWidth, CV_32F, image(y, x) = plane(x, y)
  vec_tensor volume;  // {kSide, kSide, kSide}
  std::vector<float> flat_volume;
  Data() : plane({kWidth, kHeight}), image(kHeight, kWidth, CV_32F), volume({kSide, kSide, kSide}) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    for (int x = 0; x < kWidth; ++x)
      for (int y = 0; y < kHeight; ++y) {
        const float v = value(random);
        plane[std::vector<int>{x, y}] = {v};
        image.at<float>(y, x) = v;
      }
    flat_volume.resize(static_cast<size_t>(kSide) * kSide * kSide);
    for (size_t p = 0; p < flat_volume.size(); ++p) {
      flat_volume[p] = value(random);
      volume[static_cast<int>(p)] = {flat_volume[p]};
    }
  }
};

const Data& data() {
  static const Data d;
  return d;
}

std::unique_ptr<zv::configuration> config(int w, const std::string& values = "") {
  auto cfg = std::make_unique<zv::configuration>();
  cfg->set_param("kernel_width", std::to_string(w));
  if (!values.empty()) cfg->set_param("kernel_vals", values);
  cfg->set_param("bilateral_value_variance", std::to_string(kValueVariance));
  return cfg;
}

// A kernel without symmetry, so a transposition error shows.
std::string lopsided_kernel(int w) {
  std::ostringstream text;
  for (int p = 0; p < w * w; ++p) text << (p ? "|" : "") << 0.01 * ((p * 7) % 11) - 0.02 * (p % 3);
  return text.str();
}

// The 2-D weights of a kernel filter as a filter2D kernel: row j, column i.
cv::Mat transposed_kernel(const zv::Kernel_filter& f) {
  const int w = f.sizes()[0];
  cv::Mat k(w, w, CV_32F);
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < w; ++j) k.at<float>(j, i) = static_cast<float>(f.weights()[i * w + j]);
  return k;
}

cv::Mat opencv_filter2d(const cv::Mat& kernel) {
  cv::Mat out;
  cv::filter2D(data().image, out, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  return out;
}

// Our interior results against OpenCV's, within the rounding of another
// summation order (relative to the sum of absolute terms).
bool same_interior(const std::vector<float>& ours, const cv::Mat& theirs, int w, const cv::Mat& kernel) {
  const int h = w / 2;
  float kernel_abs = 0.0f;
  for (int p = 0; p < w * w; ++p) kernel_abs += std::fabs(kernel.at<float>(p / w, p % w));
  const int rows = kHeight - 2 * h;
  for (int x = h; x < kWidth - h; ++x)
    for (int y = h; y < kHeight - h; ++y) {
      const float a = ours[static_cast<size_t>(x - h) * rows + (y - h)];
      const float b = theirs.at<float>(y, x);
      if (std::fabs(a - b) > 1e-5f * 255.0f * kernel_abs + 1e-6f) {
        std::fprintf(stderr, "(%d,%d): ours %.9g, OpenCV %.9g\n", x, y, a, b);
        return false;
      }
    }
  return true;
}

void set_counters(benchmark::State& state, long long positions, long long allocated) {
  const double per_run = static_cast<double>(positions);
  state.counters["positions"] = per_run;
  state.counters["allocs_per_position"] = static_cast<double>(allocated) / (per_run * state.iterations());
  state.SetItemsProcessed(state.iterations() * positions);
}

// Every interior position of the plane through `call(x, y)`, results stored by
// position (x outer). One untimed pass is checked first (`check` returns a
// refusal text or null); only results that agree are timed.
template <typename Call, typename Check>
void run_plane(benchmark::State& state, int w, Call call, Check check) {
  const int h = w / 2;
  const int rows = kHeight - 2 * h;
  std::vector<float> out(static_cast<size_t>(kWidth - 2 * h) * rows, 0.0f);
  auto pass = [&] {
    for (int x = h; x < kWidth - h; ++x)
      for (int y = h; y < kHeight - h; ++y) out[static_cast<size_t>(x - h) * rows + (y - h)] = call(x, y);
  };
  pass();
  if (const char* refusal = check(out)) {
    state.SkipWithError(refusal);
    return;
  }
  long long allocated = 0;
  for (auto _ : state) {
    const long long before = zv_bench::allocations;
    pass();
    allocated += zv_bench::allocations - before;
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, static_cast<long long>(kWidth - 2 * h) * rows, allocated);
}

void BM_kernel_filter_2d(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0));
  auto cfg = config(w, lopsided_kernel(w));
  const zv::Kernel_filter f(*cfg);
  const vec_tensor& t = data().plane;
  const cv::Mat kernel = transposed_kernel(f);
  run_plane(
      state, w, [&](int x, int y) { return f.filter(t, x, y)[0]; },
      [&](const std::vector<float>& out) {
        return same_interior(out, opencv_filter2d(kernel), w, kernel) ? nullptr
                                                                      : "Kernel_filter and cv::filter2D disagree";
      });
}

void BM_kernel_filter_grid_2d(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0));
  auto cfg = config(w, lopsided_kernel(w));
  const zv::Kernel_filter f(*cfg);
  const cv::Mat& image = data().image;
  const int h = w / 2;
  const cv::Mat kernel = transposed_kernel(f);
  float grid[49];
  run_plane(
      state, w,
      [&](int x, int y) {
        for (int i = 0; i < w; ++i)
          for (int j = 0; j < w; ++j) grid[i * w + j] = image.at<float>(y + j - h, x + i - h);
        return f.filter_grid_2d(grid);
      },
      [&](const std::vector<float>& out) {
        return same_interior(out, opencv_filter2d(kernel), w, kernel) ? nullptr : "grid form and cv::filter2D disagree";
      });
}

void BM_gaussian_filter_2d(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0));
  auto cfg = config(w);
  const zv::Gaussian_filter f(*cfg);
  const vec_tensor& t = data().plane;
  const cv::Mat kernel = transposed_kernel(f.kernel_2d());
  run_plane(
      state, w, [&](int x, int y) { return f.filter(t, x, y)[0]; },
      [&](const std::vector<float>& out) {
        return same_interior(out, opencv_filter2d(kernel), w, kernel) ? nullptr
                                                                      : "Gaussian_filter and cv::filter2D disagree";
      });
}

void BM_bilateral_filter_2d(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0));
  auto cfg = config(w);
  const zv::Bilateral_filter f(*cfg);
  const vec_tensor& t = data().plane;
  // A direct loop over the image in the filter's order gives the same bits.
  auto check = [&](const std::vector<float>& out) -> const char* {
    const cv::Mat& image = data().image;
    const int h = w / 2;
    const int rows = kHeight - 2 * h;
    const float sv = (static_cast<float>(w) / 6.0f) * (static_cast<float>(w) / 6.0f);
    const float vv = static_cast<float>(kValueVariance);
    for (int x = h; x < kWidth - h; ++x)
      for (int y = h; y < kHeight - h; ++y) {
        const float c = image.at<float>(y, x);
        float sum = 0.0f, norm = 0.0f;
        for (int a = 0; a < w; ++a)
          for (int b = 0; b < w; ++b) {
            const float n = image.at<float>(y + b - h, x + a - h);
            const float e = sqrtf(static_cast<float>((a - h) * (a - h) + (b - h) * (b - h)));
            const float ws = expf(-(e * e) / (sv + sv)) / sqrtf(6.2831855f * sv);
            const float diff = n - c;
            const float weight = expf(-(diff * diff) / (vv + vv)) / sqrtf(6.2831855f * vv) * ws;
            norm += weight;
            sum += weight * n;
          }
        if (out[static_cast<size_t>(x - h) * rows + (y - h)] != sum / norm)
          return "Bilateral_filter and its direct loop disagree";
      }
    return nullptr;
  };
  run_plane(
      state, w, [&](int x, int y) { return f.filter(t, x, y)[0]; }, check);
}

template <typename Peer>
void run_opencv(benchmark::State& state, Peer peer) {
  cv::setNumThreads(1);
  cv::Mat out(kHeight, kWidth, CV_32F);
  long long allocated = 0;
  for (auto _ : state) {
    const long long before = zv_bench::allocations;
    peer(data().image, out);
    allocated += zv_bench::allocations - before;
    benchmark::DoNotOptimize(out.data);
  }
  set_counters(state, static_cast<long long>(kWidth) * kHeight, allocated);
}

void BM_cv_filter2D(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  auto cfg = config(w, lopsided_kernel(w));
  const cv::Mat kernel = transposed_kernel(zv::Kernel_filter(*cfg));
  run_opencv(state, [&](const cv::Mat& in, cv::Mat& out) {
    cv::filter2D(in, out, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  });
}

void BM_cv_filter2D_gaussian(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  auto cfg = config(w);
  const cv::Mat kernel = transposed_kernel(zv::Gaussian_filter(*cfg).kernel_2d());
  run_opencv(state, [&](const cv::Mat& in, cv::Mat& out) {
    cv::filter2D(in, out, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  });
}

void BM_cv_GaussianBlur(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  run_opencv(state, [&](const cv::Mat& in, cv::Mat& out) {
    cv::GaussianBlur(in, out, cv::Size(w, w), w / 6.0, w / 6.0, cv::BORDER_REPLICATE);
  });
}

void BM_cv_bilateralFilter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  run_opencv(state, [&](const cv::Mat& in, cv::Mat& out) {
    cv::bilateralFilter(in, out, w, std::sqrt(kValueVariance), w / 6.0, cv::BORDER_REPLICATE);
  });
}

// ---- three coordinates, 64^3 ----

// Every position (or every interior one) of the volume, x outermost; checked
// once before timing as in run_plane.
template <typename Call, typename Check>
void run_volume(benchmark::State& state, int w, bool interior, Call call, Check check) {
  const int lo = interior ? w / 2 : 0, hi = interior ? kSide - w / 2 : kSide;
  const int n = hi - lo;
  std::vector<float> out(static_cast<size_t>(n) * n * n, 0.0f);
  auto pass = [&] {
    size_t p = 0;
    for (int x = lo; x < hi; ++x)
      for (int y = lo; y < hi; ++y)
        for (int z = lo; z < hi; ++z) out[p++] = call(x, y, z);
  };
  pass();
  if (const char* refusal = check(out)) {
    state.SkipWithError(refusal);
    return;
  }
  long long allocated = 0;
  for (auto _ : state) {
    const long long before = zv_bench::allocations;
    pass();
    allocated += zv_bench::allocations - before;
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, static_cast<long long>(n) * n * n, allocated);
}

const char* no_check(const std::vector<float>&) { return nullptr; }

inline int clamp_side(int c) { return c < 0 ? 0 : (c > kSide - 1 ? kSide - 1 : c); }

// The 3-D kernel over a flat float volume, clamped at the borders, in the
// filter's order and arithmetic.
float flat_kernel_3d(const std::vector<double>& k, int w, int x, int y, int z) {
  const int h = w / 2;
  const float* v = data().flat_volume.data();
  float sum = 0.0f;
  for (int i = 0; i < w; ++i) {
    const int xi = clamp_side(x + i - h);
    for (int j = 0; j < w; ++j) {
      const int yj = clamp_side(y + j - h);
      for (int l = 0; l < w; ++l) {
        const int zl = clamp_side(z + l - h);
        sum += static_cast<float>(static_cast<double>(v[(static_cast<size_t>(xi) * kSide + yj) * kSide + zl]) *
                                  k[static_cast<size_t>((i * w + j) * w + l)]);
      }
    }
  }
  return sum;
}

std::vector<double> kernel_3d_weights(int w) {
  auto cfg = config(w);
  const zv::Gaussian_filter f(*cfg);
  std::vector<double> k(static_cast<size_t>(w) * w * w);
  for (size_t p = 0; p < k.size(); ++p) k[p] = f.kernel_3d().weights()[static_cast<int>(p)];
  return k;
}

void BM_gaussian_filter_3d(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  auto cfg = config(w);
  const zv::Gaussian_filter f(*cfg);
  const vec_tensor& t = data().volume;
  const std::vector<double> k = kernel_3d_weights(w);
  run_volume(
      state, w, false, [&](int x, int y, int z) { return f.filter(t, x, y, z)[0]; },
      [&](const std::vector<float>& out) -> const char* {
        size_t p = 0;
        for (int x = 0; x < kSide; ++x)
          for (int y = 0; y < kSide; ++y)
            for (int z = 0; z < kSide; ++z)
              if (out[p++] != flat_kernel_3d(k, w, x, y, z)) return "Gaussian_filter 3-D and the flat loop disagree";
        return nullptr;
      });
}

void BM_flat_loop_kernel_3d(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const std::vector<double> k = kernel_3d_weights(w);
  run_volume(
      state, w, false, [&](int x, int y, int z) { return flat_kernel_3d(k, w, x, y, z); }, no_check);
}

float flat_bilateral_3d(int w, int x, int y, int z) {
  const int h = w / 2;
  const float* v = data().flat_volume.data();
  const float sv = (static_cast<float>(w) / 6.0f) * (static_cast<float>(w) / 6.0f);
  const float vv = static_cast<float>(kValueVariance);
  const float c = v[(static_cast<size_t>(x) * kSide + y) * kSide + z];
  float sum = 0.0f, norm = 0.0f;
  for (int a = 0; a < w; ++a)
    for (int b = 0; b < w; ++b)
      for (int l = 0; l < w; ++l) {
        const float n = v[(static_cast<size_t>(x + a - h) * kSide + (y + b - h)) * kSide + (z + l - h)];
        const float e = sqrtf(static_cast<float>((a - h) * (a - h) + (b - h) * (b - h) + (l - h) * (l - h)));
        const float ws = expf(-(e * e) / (sv + sv)) / sqrtf(6.2831855f * sv);
        const float diff = n - c;
        const float weight = expf(-(diff * diff) / (vv + vv)) / sqrtf(6.2831855f * vv) * ws;
        norm += weight;
        sum += weight * n;
      }
  return sum / norm;
}

void BM_bilateral_filter_3d(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  auto cfg = config(w);
  const zv::Bilateral_filter f(*cfg);
  const vec_tensor& t = data().volume;
  const int h = w / 2;
  run_volume(
      state, w, true, [&](int x, int y, int z) { return f.filter(t, x, y, z)[0]; },
      [&](const std::vector<float>& out) -> const char* {
        size_t p = 0;
        for (int x = h; x < kSide - h; ++x)
          for (int y = h; y < kSide - h; ++y)
            for (int z = h; z < kSide - h; ++z)
              if (out[p++] != flat_bilateral_3d(w, x, y, z)) return "Bilateral_filter 3-D and the flat loop disagree";
        return nullptr;
      });
}

void BM_flat_loop_bilateral_3d(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  run_volume(
      state, w, true, [&](int x, int y, int z) { return flat_bilateral_3d(w, x, y, z); }, no_check);
}

}  // namespace

BENCHMARK(BM_kernel_filter_2d)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_filter2D)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kernel_filter_grid_2d)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gaussian_filter_2d)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_filter2D_gaussian)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_GaussianBlur)->Arg(3)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bilateral_filter_2d)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cv_bilateralFilter)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gaussian_filter_3d)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_flat_loop_kernel_3d)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bilateral_filter_3d)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_flat_loop_bilateral_3d)->Arg(3)->Unit(benchmark::kMillisecond);

namespace {

// The console table, then ns per position of every row and the ratios of each
// of our rows to its peers.
class Ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    // With --benchmark_repetitions the median stands for the row; a single run
    // stands for itself.
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.str();
      if (!median && from_median.count(name)) continue;
      const auto positions = run.counters.find("positions");
      if (positions == run.counters.end() || !(positions->second.value > 0)) continue;
      const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      ns_per_position[name] = ns / positions->second.value;
      if (median) from_median.insert(name);
    }
    ConsoleReporter::ReportRuns(reports);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nns per output position (ratio = ours / peer)\n");
    const char* pairs[][2] = {
        {"BM_kernel_filter_2d/3", "BM_cv_filter2D/3"},
        {"BM_kernel_filter_2d/5", "BM_cv_filter2D/5"},
        {"BM_kernel_filter_2d/7", "BM_cv_filter2D/7"},
        {"BM_kernel_filter_grid_2d/3", "BM_cv_filter2D/3"},
        {"BM_gaussian_filter_2d/3", "BM_cv_filter2D_gaussian/3"},
        {"BM_gaussian_filter_2d/5", "BM_cv_filter2D_gaussian/5"},
        {"BM_gaussian_filter_2d/7", "BM_cv_filter2D_gaussian/7"},
        {"BM_gaussian_filter_2d/3", "BM_cv_GaussianBlur/3"},
        {"BM_gaussian_filter_2d/5", "BM_cv_GaussianBlur/5"},
        {"BM_gaussian_filter_2d/7", "BM_cv_GaussianBlur/7"},
        {"BM_bilateral_filter_2d/3", "BM_cv_bilateralFilter/3"},
        {"BM_bilateral_filter_2d/5", "BM_cv_bilateralFilter/5"},
        {"BM_gaussian_filter_3d/3", "BM_flat_loop_kernel_3d/3"},
        {"BM_bilateral_filter_3d/3", "BM_flat_loop_bilateral_3d/3"},
    };
    for (const auto& pair : pairs) {
      const auto ours = ns_per_position.find(pair[0]), peer = ns_per_position.find(pair[1]);
      if (ours == ns_per_position.end() || peer == ns_per_position.end()) continue;
      std::printf("%-28s %9.2f ns   %-28s %9.2f ns   ratio %7.2f\n", pair[0], ours->second, pair[1], peer->second,
                  ours->second / peer->second);
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> ns_per_position;
  std::set<std::string> from_median;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
