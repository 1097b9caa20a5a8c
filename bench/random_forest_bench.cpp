// The random forest (ALGLIB underneath) beside cv::ml::RTrees on the same data:
// 2,000 training and 500 held-out samples of 64 features in 4 classes (seeded
// Gaussian clusters that overlap, so accuracy is below 100 %), 50 trees each, 8
// variables tried per split (feature_ratio 0.125; setActiveVarCount(8)), RTrees
// grown as deep as ALGLIB grows (setMaxDepth(30), setMinSampleCount(1)).
//
// BM_train: "ratio" = our training time / RTrees' training time, with the
// held-out accuracies of both ("ours_accuracy", "peer_accuracy", in %).
// BM_classify: per sample, rdf::classify beside RTrees::predict, alternating in
// the same iterations; "ratio" = ours / peer; "allocs_per_call" counts every
// allocation of a classify (the result vector: its object and its storage).
// BM_classify_threads: the held-out set classified 16 times by 1 and by 8
// threads on one forest; "speedup" = time on 1 / time on 8 over all runs,
// "best_speedup" the same of the fastest run of each.
//
// Before timing, every answer of classify is checked against the class that
// ALGLIB's own single-threaded evaluation gives for the same forest.
#include "zv_learners/rdf.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// Every allocation of the program passes here (operator new included).
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

using clock_type = std::chrono::steady_clock;
const int features = 64, classes = 4, trees = 50, split_vars = 8;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

struct data_set {
  std::vector<std::unique_ptr<zv::feature_vector>> owned;
  std::vector<zv::feature_vector*> list;
  zv::matrix<double> labels;
  cv::Mat rows;       // float copies for RTrees
  cv::Mat responses;  // int classes
};

// Class k around its own seeded centre; unit noise against centres 0.35 apart
// per feature keeps some samples on the wrong side.
data_set make_set(int n, unsigned seed) {
  std::mt19937 centre_rng(1);
  std::normal_distribution<double> centre(0.0, 0.35), noise(0.0, 1.0);
  std::vector<std::vector<double>> centres(classes, std::vector<double>(features));
  for (auto& c : centres)
    for (double& v : c) v = centre(centre_rng);
  std::mt19937 rng(seed);
  data_set d;
  d.labels.set_size(n, 1);
  d.rows.create(n, features, CV_32F);
  d.responses.create(n, 1, CV_32S);
  for (int i = 0; i < n; ++i) {
    const int k = i % classes;
    std::vector<double> bins(features);
    for (int j = 0; j < features; ++j) bins[j] = centres[k][j] + noise(rng);
    d.owned.emplace_back(new zv::feature_vector());
    *d.owned.back() = bins;
    d.list.push_back(d.owned.back().get());
    d.labels.set(static_cast<unsigned>(i), 0, k);
    for (int j = 0; j < features; ++j) d.rows.at<float>(i, j) = static_cast<float>(bins[j]);
    d.responses.at<int>(i, 0) = k;
  }
  return d;
}

struct fixture {
  data_set training = make_set(2000, 2);
  data_set held_out = make_set(500, 3);
  zv::rdf forest;
  cv::Ptr<cv::ml::RTrees> peer;
  double ours_seconds = 0, peer_seconds = 0;

  fixture() {
    forest.classes = classes;
    forest.trees = trees;
    forest.ratio = 0.632;  // the share of distinct samples in a bootstrap of RTrees
    forest.feature_ratio = static_cast<double>(split_vars) / features;
  }
  void train_ours() {
    std::cout.setstate(std::ios::failbit);  // the forest's progress lines
    const auto t0 = clock_type::now();
    forest.train(&training.list, &training.labels);
    ours_seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    std::cout.clear();
  }
  void train_peer() {
    peer = cv::ml::RTrees::create();
    peer->setMaxDepth(30);
    peer->setMinSampleCount(1);
    peer->setActiveVarCount(split_vars);
    peer->setCalculateVarImportance(false);
    peer->setTermCriteria(cv::TermCriteria(cv::TermCriteria::MAX_ITER, trees, 0));
    const auto t0 = clock_type::now();
    peer->train(cv::ml::TrainData::create(training.rows, cv::ml::ROW_SAMPLE, training.responses));
    peer_seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  }
  double ours_accuracy() const {
    int right = 0;
    for (size_t i = 0; i < held_out.list.size(); ++i) {
      std::unique_ptr<std::vector<double>> r(forest.classify(held_out.list[i], false));
      right += static_cast<int>((*r)[0]) == held_out.responses.at<int>(static_cast<int>(i), 0);
    }
    return 100.0 * right / static_cast<double>(held_out.list.size());
  }
  double peer_accuracy() const {
    int right = 0;
    for (int i = 0; i < held_out.rows.rows; ++i)
      right += static_cast<int>(peer->predict(held_out.rows.row(i))) == held_out.responses.at<int>(i, 0);
    return 100.0 * right / held_out.rows.rows;
  }
  // classify against ALGLIB's own evaluation of the same forest.
  void check_against_alglib() const {
    alglib::decisionforest copy = forest.forest;
    alglib::real_1d_array x, y;
    x.setlength(features);
    for (size_t i = 0; i < held_out.list.size(); ++i) {
      for (int j = 0; j < features; ++j) x[j] = held_out.list[i]->values[j];
      alglib::dfprocess(copy, x, y);
      int best = 0;
      for (int c = 1; c < classes; ++c)
        if (y[c] > y[best]) best = c;
      std::unique_ptr<std::vector<double>> r(forest.classify(held_out.list[i], false));
      std::unique_ptr<std::vector<double>> p(forest.classify(held_out.list[i], true));
      if ((*r)[0] != best) fail("class differs from ALGLIB's evaluation");
      for (int c = 0; c < classes; ++c)
        if ((*p)[static_cast<size_t>(c)] != y[c]) fail("scores differ from ALGLIB's evaluation");
    }
  }
};

fixture& shared() {
  static const std::unique_ptr<fixture> f = [] {
    std::unique_ptr<fixture> made(new fixture());
    made->train_ours();
    made->train_peer();
    made->check_against_alglib();
    return made;
  }();
  return *f;
}

void BM_train(benchmark::State& state) {
  fixture& f = shared();
  double ours = 0, peer = 0;
  long runs = 0;
  for (auto _ : state) {
    fixture fresh;
    fresh.train_ours();
    fresh.train_peer();
    ours += fresh.ours_seconds;
    peer += fresh.peer_seconds;
    state.SetIterationTime(fresh.ours_seconds);
    ++runs;
  }
  state.counters["ours_ms"] = 1e3 * ours / static_cast<double>(runs);
  state.counters["peer_ms"] = 1e3 * peer / static_cast<double>(runs);
  state.counters["ratio"] = ours / peer;
  state.counters["ours_accuracy"] = f.ours_accuracy();
  state.counters["peer_accuracy"] = f.peer_accuracy();
}
BENCHMARK(BM_train)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_classify(benchmark::State& state) {
  fixture& f = shared();
  double ours = 0, peer = 0;
  long calls = 0, allocations = 0;
  size_t k = 0;
  const size_t n = f.held_out.list.size();
  for (auto _ : state) {
    zv::feature_vector* q = f.held_out.list[k];
    const cv::Mat row = f.held_out.rows.row(static_cast<int>(k));
    const long before = g_allocations.load(std::memory_order_relaxed);
    g_counting.store(true, std::memory_order_relaxed);
    const auto t0 = clock_type::now();
    std::vector<double>* r = f.forest.classify(q, false);
    const auto t1 = clock_type::now();
    g_counting.store(false, std::memory_order_relaxed);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(r);
    delete r;
    const auto t2 = clock_type::now();
    benchmark::DoNotOptimize(f.peer->predict(row));
    const auto t3 = clock_type::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ++calls;
    k = (k + 1) % n;
  }
  state.counters["ours_us"] = 1e6 * ours / static_cast<double>(calls);
  state.counters["peer_us"] = 1e6 * peer / static_cast<double>(calls);
  state.counters["ratio"] = ours / peer;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(calls);
}
BENCHMARK(BM_classify)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Seconds for `threads` threads to classify every held-out sample `rounds` times.
double classify_all(const fixture& f, int threads, int rounds) {
  const size_t n = f.held_out.list.size();
  auto work = [&](int from) {
    for (int r = 0; r < rounds; ++r)
      for (size_t i = static_cast<size_t>(from); i < n; i += static_cast<size_t>(threads)) {
        std::unique_ptr<std::vector<double>> out(f.forest.classify(f.held_out.list[i], true));
        benchmark::DoNotOptimize(out->data());
      }
  };
  const auto t0 = clock_type::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (std::thread& t : pool) t.join();
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void BM_classify_threads(benchmark::State& state) {
  const fixture& f = shared();
  double one = 0, eight = 0, best_one = 1e300, best_eight = 1e300;
  for (auto _ : state) {
    const double a = classify_all(f, 1, 16);
    const double b = classify_all(f, 8, 16);
    one += a;
    eight += b;
    best_one = std::min(best_one, a);
    best_eight = std::min(best_eight, b);
    state.SetIterationTime(b);
  }
  state.counters["one_thread_ms"] = 1e3 * one / static_cast<double>(state.iterations());
  state.counters["eight_threads_ms"] = 1e3 * eight / static_cast<double>(state.iterations());
  state.counters["speedup"] = one / eight;
  // On a machine shared with other work the fastest runs show the scaling best.
  state.counters["best_speedup"] = best_one / best_eight;
}
BENCHMARK(BM_classify_threads)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
