// Kmeans_cluster beside cv::kmeans on the same data (generated as floats, which
// OpenCV clusters, widened to doubles for ours), from the same start: ours as a
// warm start with k centres, OpenCV's through KMEANS_USE_INITIAL_LABELS with the
// labels of those centres (our first assignment, made before timing for
// OpenCV). Both do the same work, P passes over the samples with n x k
// distances each and the centre updates between them: ours its P assignments,
// OpenCV maxCount P, which is P - 1 assignments from the given labels and a
// last pass that only measures. Before timing, our result is checked to reach
// the same sum of squared distances as OpenCV's after the same assignments
// (maxCount P - 1: OpenCV returns the means of its last assignment, ours the
// centres its last assignment used; see sse_tolerance).
//
// Two data sets and stopping rules for ours:
//  - per_iteration: uniform data and a fixed P = 10 (kmeans_max_iters 9), so
//    the run never converges early;
//  - convergence: well-separated blobs, until no centre coordinate moves by
//    more than 1e-4; P is the number of assignments that took. OpenCV's own
//    test (centre shift in Euclidean length, on float sums) would stop it at
//    another count (at n = 1e5 often twice ours), so it is held to P passes
//    instead: the ratio compares the same passes, not two stopping rules.
// Arguments: n, k, D, workers (ours with that many threads against OpenCV
// with cv::setNumThreads of the same), rule (0 per_iteration, 1 convergence).
// Standard output of ours goes to a discarding buffer that counts our
// iterations.
//
// Counters: ratio = our time / OpenCV's for the same P passes (target <= 1),
// opencv_ms, iterations (P), sse_rel_diff, allocs_per_sample (operator new
// calls inside one of our calls divided by n x iterations: our assignment
// allocates nothing per sample).

#include "bench/allocation_counter.h"
#include "zv_grouping/kmeans_cluster.h"

#include "zv_core/configuration.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using zv::sample_list;

// Discards everything; counts the "Iteration " words our k-means writes once per
// iteration (a string literal reaches the buffer in one piece).
class counting_null_buffer : public std::streambuf {
 public:
  long iterations = 0;
  long repairs = 0;

 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n == 10 && std::memcmp(s, "Iteration ", 10) == 0) ++iterations;
    if (n == 16 && std::memcmp(s, "spawning thread ", 16) == 0) ++repairs;
    return n;
  }
};

class quiet_output {
 public:
  quiet_output() : old_(std::cout.rdbuf(&buffer_)) {}
  ~quiet_output() { std::cout.rdbuf(old_); }
  counting_null_buffer buffer_;

 private:
  std::streambuf* old_;
};

struct data_set {
  int n = 0, k = 0, dims = 0, rule = -1;
  cv::Mat points;        // n x D, CV_32F
  sample_list samples;   // the same values as doubles
  sample_list start;     // k starting centres (samples picked at random)
  cv::Mat start_labels;  // n x 1, CV_32S: nearest starting centre
};

double squared(const float* a, const std::vector<double>& c, int dims) {
  double sum = 0;
  for (int j = 0; j < dims; ++j) {
    const double d = a[j] - c[static_cast<std::size_t>(j)];
    sum += d * d;
  }
  return sum;
}

int nearest(const float* a, const sample_list& centres, int dims) {
  int best = 0;
  double best_d = 1e300;
  for (std::size_t j = 0; j < centres.size(); ++j) {
    const double d = squared(a, centres[j], dims);
    if (d < best_d) {
      best_d = d;
      best = static_cast<int>(j);
    }
  }
  return best;
}

// Sum over the samples of the squared distance to the nearest centre.
double sse(const data_set& data, const sample_list& centres) {
  double total = 0;
  for (int i = 0; i < data.n; ++i) {
    const float* a = data.points.ptr<float>(i);
    total += squared(a, centres[static_cast<std::size_t>(nearest(a, centres, data.dims))], data.dims);
  }
  return total;
}

// Starting centres: k samples drawn at random (draw `attempt`).
void pick_start(data_set& data, int attempt) {
  std::mt19937 random(static_cast<unsigned>(data.n + 17 * attempt));
  std::uniform_int_distribution<int> pick(0, data.n - 1);
  data.start.clear();
  for (int j = 0; j < data.k; ++j) data.start.push_back(data.samples[static_cast<std::size_t>(pick(random))]);
  data.start_labels.create(data.n, 1, CV_32S);
  for (int i = 0; i < data.n; ++i)
    data.start_labels.at<int>(i) = nearest(data.points.ptr<float>(i), data.start, data.dims);
}

data_set& data_for(int n, int k, int dims, int rule) {
  static data_set data;
  if (data.n == n && data.k == k && data.dims == dims && data.rule == rule) return data;
  data = data_set();
  data.n = n;
  data.k = k;
  data.dims = dims;
  data.rule = rule;
  std::mt19937 random(static_cast<unsigned>(n * 131 + k * 7 + dims + rule));
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  std::normal_distribution<float> noise(0.f, 0.01f);
  std::vector<std::vector<float>> modes(static_cast<std::size_t>(k), std::vector<float>(static_cast<std::size_t>(dims)));
  for (auto& m : modes)
    for (float& v : m) v = unit(random);
  data.points.create(n, dims, CV_32F);
  data.samples.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(dims)));
  for (int i = 0; i < n; ++i) {
    float* row = data.points.ptr<float>(i);
    const std::vector<float>& mode = modes[static_cast<std::size_t>(i % k)];
    for (int j = 0; j < dims; ++j) {
      row[j] = rule == 0 ? unit(random) : mode[static_cast<std::size_t>(j)] + noise(random);
      data.samples[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = row[j];
    }
  }
  pick_start(data, 0);
  return data;
}

std::unique_ptr<zv::Kmeans_cluster> make_kmeans(int dims, int workers, int rule) {
  zv::configuration cfg;
  cfg.set_param("distance_function", "euclidean");
  auto made = std::make_unique<zv::Kmeans_cluster>();
  {
    quiet_output quiet;
    made->init(cfg);
  }
  made->normalisers.assign(static_cast<std::size_t>(dims), 1.0);
  made->assignment_workers = workers;
  made->max_iters = rule == 0 ? 9 : 1000;
  made->min_change = 0;
  return made;
}

// OpenCV held to `passes` passes over the samples (see the top).
cv::TermCriteria opencv_passes(long passes) {
  return cv::TermCriteria(cv::TermCriteria::COUNT, static_cast<int>(passes), 0);
}

sample_list run_ours(const zv::Kmeans_cluster& kmeans, const data_set& data, long& iterations, long& repairs) {
  sample_list centres = data.start;
  quiet_output quiet;
  kmeans.cluster(data.samples, centres, data.k, 0);
  iterations = quiet.buffer_.iterations;
  repairs = quiet.buffer_.repairs;
  return centres;
}

sample_list run_opencv(const data_set& data, const cv::TermCriteria& rule) {
  cv::Mat labels = data.start_labels.clone();
  cv::Mat centres;
  cv::kmeans(data.points, data.k, labels, rule, 1, cv::KMEANS_USE_INITIAL_LABELS, centres);
  sample_list out(static_cast<std::size_t>(data.k));
  for (int j = 0; j < data.k; ++j)
    for (int c = 0; c < data.dims; ++c) out[static_cast<std::size_t>(j)].push_back(centres.at<float>(j, c));
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// OpenCV sums its centres in single precision, which alone moves the sum of
// squared distances by some 1e-6 relative from n = 1e5 on and lets single
// labels flip; the refusal is therefore set at 1e-4, and sse_rel_diff shows
// how close each case came. A different rule (as for empty clusters) shows up
// at 1e-3 and more.
constexpr double sse_tolerance = 1e-4;

void BM_kmeans_vs_opencv(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
  const int dims = static_cast<int>(state.range(2)), workers = static_cast<int>(state.range(3));
  const int rule = static_cast<int>(state.range(4));
  data_set& data = data_for(n, k, dims, rule);
  cv::setNumThreads(workers);
  const auto kmeans = make_kmeans(dims, workers, rule);

  // The two refill empty clusters by different rules (ours: the nearest sample
  // of a cluster with more than one; OpenCV's: the farthest of the biggest), so
  // a start under which a cluster empties is drawn again.
  long iterations = 0, repairs = 0;
  sample_list first = run_ours(*kmeans, data, iterations, repairs);
  for (int attempt = 1; repairs > 0 && attempt < 50; ++attempt) {
    pick_start(data, attempt);
    first = run_ours(*kmeans, data, iterations, repairs);
  }
  const double ours_sse = sse(data, first);
  // The same assignments as ours. OpenCV makes at least two passes: after two
  // assignments ours has converged, so its last two label sets, and OpenCV's
  // means of them, agree.
  const double opencv_sse = sse(data, run_opencv(data, opencv_passes(iterations - 1)));
  const double rel = std::fabs(ours_sse - opencv_sse) / std::max(opencv_sse, 1e-300);
  if (rule == 0 && iterations != 10) {
    state.SkipWithError("our k-means did not run exactly 10 iterations");
    return;
  }
  if (rel > sse_tolerance) {
    const std::string why = "the sums of squared distances differ by " + std::to_string(rel) + " relative (" +
                            std::to_string(repairs) + " empty-cluster repairs)";
    state.SkipWithError(why.c_str());
    return;
  }

  const long passes = iterations;
  double ours_total = 0, opencv_total = 0;
  long long allocated = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const long long before = zv_bench::allocations.load();
    sample_list ours = run_ours(*kmeans, data, iterations, repairs);
    allocated += zv_bench::allocations.load() - before;
    const double ours_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    sample_list theirs = run_opencv(data, opencv_passes(passes));
    const double opencv_time = seconds_since(start);
    benchmark::DoNotOptimize(ours.data());
    benchmark::DoNotOptimize(theirs.data());
    state.SetIterationTime(ours_time);
    ours_total += ours_time;
    opencv_total += opencv_time;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_total / opencv_total;
  state.counters["opencv_ms"] = 1e3 * opencv_total / runs;
  state.counters["iterations"] = static_cast<double>(iterations);
  state.counters["sse_rel_diff"] = rel;
  state.counters["repairs"] = static_cast<double>(repairs);
  state.counters["allocs_per_sample"] = static_cast<double>(allocated) / (runs * n * static_cast<double>(iterations));
  cv::setNumThreads(-1);
}

void kmeans_cases(benchmark::internal::Benchmark* b) {
  for (int rule : {0, 1})
    for (int workers : {12, 4, 1})
      for (int n : {10000, 100000, 1000000})
        for (int k : {3, 16, 64})
          for (int dims : {3, 6}) {
            // Time to convergence of the largest sets takes minutes single-threaded.
            if (rule == 1 && n == 1000000 && (workers == 1 || k > 16)) continue;
            if (rule == 0 && n == 1000000 && workers == 1 && k == 64) continue;
            b->Args({n, k, dims, workers, rule});
          }
  b->ArgNames({"n", "k", "D", "workers", "converge"});
}
BENCHMARK(BM_kmeans_vs_opencv)->Apply(kmeans_cases)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
