// Mean_shift beside a plain O(n²) mean shift that does the same arithmetic with
// no allocation and no output: every window gathers the samples strictly inside
// the radius sqrt(6 x 0.05²), moves to their mean weighted by exp(-E²), and the
// windows stop once no coordinate moves by more than 1e-4. Before timing, the
// two are checked to return exactly the same windows.
//
// Two shapes, both on six coordinates with unit ranges:
//  - windows: k = n windows starting on the samples (n from 1e3 to 1e4), on
//    clumps of samples, so windows move for several iterations;
//  - one window: k = 1 on 16 to 64 samples, starting at their plain mean (the
//    scene-flow filter's ray refinement).
// Standard output of ours goes to a discarding buffer (the text is formatted,
// then dropped). Counters: ratio = our time / the loop's (target <= 1.2),
// loop_us, iterations, and for the small cases ratio_without_text (ours with
// standard output failed, so that the progress text costs nothing).

#include "zv_grouping/Mean_shift.h"

#include "zv_core/configuration.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <streambuf>
#include <vector>

namespace {

using zv::sample_list;

constexpr int D = 6;

// Discards everything; counts the "iteration " words, one per iteration.
class counting_null_buffer : public std::streambuf {
 public:
  long iterations = 0;

 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n == 10 && std::memcmp(s, "iteration ", 10) == 0) ++iterations;
    return n;
  }
};

// The loop: flat arrays sized once, the same operations in the same order as
// Mean_shift (differences over the range, squares summed, root compared with
// the radius; weights from the same distance; sums per coordinate in sample
// order). Windows never empty here (each starts on a sample and moves to a
// mean of samples within its radius), so no repair is needed.
class plain_mean_shift {
 public:
  plain_mean_shift(const std::vector<double>& samples, int n, int k)
      : x_(samples), n_(n), k_(k), windows_(static_cast<std::size_t>(k) * D), next_(windows_.size()) {}

  long run(const sample_list& start, sample_list& result) {
    for (int w = 0; w < k_; ++w)
      for (int c = 0; c < D; ++c) windows_[static_cast<std::size_t>(w * D + c)] = start[static_cast<std::size_t>(w)][static_cast<std::size_t>(c)];
    const double radius = std::sqrt(D * (0.05 * 0.05));
    long iteration = 0;
    for (;; ++iteration) {
      bool converged = true;
      for (int w = 0; w < k_; ++w) {
        const double* m = &windows_[static_cast<std::size_t>(w * D)];
        double* out = &next_[static_cast<std::size_t>(w * D)];
        double sums[D] = {0, 0, 0, 0, 0, 0};
        double total = 0;
        int members = 0;
        for (int s = 0; s < n_; ++s) {
          const double* x = &x_[static_cast<std::size_t>(s * D)];
          const double e = distance(x, m);
          if (!(e < radius)) continue;
          ++members;
          const double weight = std::exp(-e * e);
          total += weight;
          for (int c = 0; c < D; ++c) sums[c] += x[c] * weight;
        }
        for (int c = 0; c < D; ++c) {
          out[c] = members == 0 || !(total > 0) ? m[c] : sums[c] / total;
          if (std::fabs(m[c] - out[c]) > 1e-4) converged = false;
        }
      }
      if (converged || iteration + 1 >= 10000) break;
      windows_.swap(next_);
    }
    for (int w = 0; w < k_; ++w)
      for (int c = 0; c < D; ++c)
        result[static_cast<std::size_t>(w)][static_cast<std::size_t>(c)] = windows_[static_cast<std::size_t>(w * D + c)];
    return iteration + 1;
  }

 private:
  static double distance(const double* x, const double* m) {
    double sum = 0;
    for (int c = 0; c < D; ++c) {
      const double diff = x[c] - m[c];
      if (diff == 0) continue;
      const double scaled = diff / 1.0;
      sum += scaled * scaled;
    }
    return std::sqrt(sum);
  }

  std::vector<double> x_;
  int n_, k_;
  std::vector<double> windows_, next_;
};

struct data_set {
  sample_list samples;
  std::vector<double> flat;
  sample_list start;
};

// n samples in clumps of about 8 around random points of the unit cube, spread
// 0.04 per coordinate.
data_set make_data(int n, int k) {
  data_set data;
  std::mt19937 random(static_cast<unsigned>(n * 7 + k));
  std::uniform_real_distribution<double> unit(0, 1), offset(-0.04, 0.04);
  std::vector<double> mode(D);
  for (int i = 0; i < n; ++i) {
    if (i % 8 == 0 || k == 1)
      for (double& v : mode) v = k == 1 ? 0.5 : unit(random);
    std::vector<double> s(D);
    for (int c = 0; c < D; ++c) s[static_cast<std::size_t>(c)] = mode[static_cast<std::size_t>(c)] + offset(random);
    data.flat.insert(data.flat.end(), s.begin(), s.end());
    data.samples.push_back(s);
  }
  if (k == n) {
    data.start = data.samples;
  } else {
    std::vector<double> mean(D, 0.0);
    for (const auto& s : data.samples)
      for (int c = 0; c < D; ++c) mean[static_cast<std::size_t>(c)] += s[static_cast<std::size_t>(c)] / n;
    data.start.assign(static_cast<std::size_t>(k), mean);
  }
  return data;
}

std::unique_ptr<zv::Mean_shift> make_mean_shift() {
  zv::configuration cfg;
  cfg.set_param("distance_function", "euclidean");
  auto made = std::make_unique<zv::Mean_shift>();
  counting_null_buffer quiet;
  std::streambuf* old = std::cout.rdbuf(&quiet);
  made->init(cfg);
  std::cout.rdbuf(old);
  return made;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_mean_shift_vs_loop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = state.range(1) == 0 ? n : 1;
  const data_set data = make_data(n, k);
  const auto shift = make_mean_shift();
  plain_mean_shift loop(data.flat, n, k);
  counting_null_buffer quiet;
  std::streambuf* old = std::cout.rdbuf(&quiet);

  sample_list ours = data.start;
  shift->cluster(data.samples, ours, k, 0);
  sample_list theirs = data.start;
  const long iterations = loop.run(data.start, theirs);
  if (ours != theirs || quiet.iterations != iterations) {
    std::cout.rdbuf(old);
    state.SkipWithError("Mean_shift and the loop returned different windows");
    return;
  }

  double ours_total = 0, loop_total = 0;
  for (auto _ : state) {
    ours = data.start;
    auto start = std::chrono::steady_clock::now();
    shift->cluster(data.samples, ours, k, 0);
    const double ours_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    loop.run(data.start, theirs);
    const double loop_time = seconds_since(start);
    benchmark::DoNotOptimize(ours.data());
    benchmark::DoNotOptimize(theirs.data());
    state.SetIterationTime(ours_time);
    ours_total += ours_time;
    loop_total += loop_time;
  }
  // Where a small call's time goes: the same call with standard output in a
  // failed state, so the progress text is not even formatted.
  if (n <= 1000) {
    std::cout.setstate(std::ios::badbit);
    const auto start = std::chrono::steady_clock::now();
    const int calls = 20;
    for (int i = 0; i < calls; ++i) {
      ours = data.start;
      shift->cluster(data.samples, ours, k, 0);
    }
    state.counters["ratio_without_text"] = seconds_since(start) / calls / (loop_total / state.iterations());
    std::cout.clear();
  }
  std::cout.rdbuf(old);
  state.counters["ratio"] = ours_total / loop_total;
  state.counters["loop_us"] = 1e6 * loop_total / static_cast<double>(state.iterations());
  state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(BM_mean_shift_vs_loop)
    ->ArgNames({"n", "one_window"})
    ->Args({1000, 0})
    ->Args({3000, 0})
    ->Args({10000, 0})
    ->Args({16, 1})
    ->Args({32, 1})
    ->Args({64, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
