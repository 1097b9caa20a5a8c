// Nearest-neighbour classification (Euclidean, exemplars screened in single
// precision as after train) beside cv::BFMatcher(NORM_L2)
// matching one query against float copies of the same exemplars, at 100 x 59,
// 1,000 x 256 and 10,000 x 59 (exemplars x bins); and the Hellinger and
// Euclidean distances of two 256-bin histograms beside
// cv::compareHist(HISTCMP_BHATTACHARYYA) and cv::norm(NORM_L2).
//
// Each benchmark times ours and its peer in the same iterations, alternating,
// and reports "ratio" = our time / peer time (below 1: ours is faster). The
// nearest exemplar (resp. the distance) is checked equal before timing; the
// exemplars are seeded random unit-sum histograms, and queries whose nearest and
// second nearest exemplar are too close for float arithmetic are left out.
// "allocs_per_call" counts our allocations per classify: the query copy and the
// result, none per exemplar.
#include "bench/allocation_counter.h"
#include "zv_core/Euclidean_distance_function.h"
#include "zv_core/Hellinger_distance_function.h"
#include "zv_learners/Nearest_neighbour.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<double> unit_sum_histogram(std::mt19937& rng, int bins) {
  std::uniform_real_distribution<double> draw(0.0, 1.0);
  std::vector<double> h(static_cast<size_t>(bins));
  double sum = 0;
  for (double& v : h) sum += (v = draw(rng));
  for (double& v : h) v /= sum;
  return h;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

struct nn_case {
  zv::Nearest_neighbour nn;
  cv::Mat train;  // float copies, one row per exemplar
  std::vector<zv::feature_vector> queries;
  std::vector<cv::Mat> query_rows;
};

// Exemplar i carries label i, so the classification names the nearest exemplar.
std::unique_ptr<nn_case> make_case(int exemplars, int bins) {
  std::unique_ptr<nn_case> c(new nn_case());
  std::mt19937 rng(static_cast<unsigned>(exemplars * 1000 + bins));
  c->nn.distance = new zv::Euclidean_distance_function<double>();
  c->nn.classes = exemplars;
  c->nn.exemplars.resize(static_cast<size_t>(exemplars));
  c->nn.exemplar_labels.set_size(exemplars, 1);
  c->train.create(exemplars, bins, CV_32F);
  for (int i = 0; i < exemplars; ++i) {
    c->nn.exemplars[static_cast<size_t>(i)] = unit_sum_histogram(rng, bins);
    c->nn.exemplar_labels.set(static_cast<unsigned>(i), 0, i);
    for (int j = 0; j < bins; ++j) c->train.at<float>(i, j) = static_cast<float>(c->nn.exemplars[static_cast<size_t>(i)][static_cast<size_t>(j)]);
  }
  c->nn.exemplars_changed();  // filled in place: as train would, make the screen
  const zv::Euclidean_distance_function<double> d;
  while (c->queries.size() < 16) {
    const std::vector<double> q = unit_sum_histogram(rng, bins);
    double best = 1e300, second = 1e300;
    for (const auto& e : c->nn.exemplars) {
      const double v = d.distance(q, e);
      if (v < best) {
        second = best;
        best = v;
      } else if (v < second) {
        second = v;
      }
    }
    if (second - best < 1e-4 * best) continue;  // a near tie float matching could resolve otherwise
    zv::feature_vector f;
    f = q;
    c->queries.push_back(f);
    cv::Mat row(1, bins, CV_32F);
    for (int j = 0; j < bins; ++j) row.at<float>(0, j) = static_cast<float>(q[static_cast<size_t>(j)]);
    c->query_rows.push_back(row);
  }
  cv::BFMatcher matcher(cv::NORM_L2);
  for (size_t k = 0; k < c->queries.size(); ++k) {
    std::unique_ptr<std::vector<double>> ours(c->nn.classify(&c->queries[k], false));
    std::vector<cv::DMatch> matches;
    matcher.match(c->query_rows[k], c->train, matches);
    if (matches.size() != 1 || matches[0].trainIdx != static_cast<int>((*ours)[0])) fail("nearest exemplar differs");
  }
  return c;
}

void BM_nn_classify_vs_bfmatcher(benchmark::State& state) {
  const std::unique_ptr<nn_case> c = make_case(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::BFMatcher matcher(cv::NORM_L2);
  std::vector<cv::DMatch> matches;
  double ours = 0, peer = 0;
  long calls = 0, allocations = 0;
  size_t k = 0;
  for (auto _ : state) {
    zv::feature_vector& q = c->queries[k];
    const long before = zv_bench::allocations.load(std::memory_order_relaxed);
    const auto t0 = clock_type::now();
    std::vector<double>* r = c->nn.classify(&q, false);
    const auto t1 = clock_type::now();
    allocations += zv_bench::allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(r);
    delete r;
    const auto t2 = clock_type::now();
    matcher.match(c->query_rows[k], c->train, matches);
    const auto t3 = clock_type::now();
    benchmark::DoNotOptimize(matches.data());
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ++calls;
    k = (k + 1) % c->queries.size();
  }
  state.counters["ours_us"] = 1e6 * ours / static_cast<double>(calls);
  state.counters["peer_us"] = 1e6 * peer / static_cast<double>(calls);
  state.counters["ratio"] = ours / peer;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(calls);
}
BENCHMARK(BM_nn_classify_vs_bfmatcher)->Args({100, 59})->Args({1000, 256})->Args({10000, 59})->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

struct histogram_pair {
  std::vector<std::vector<double>> a, b;
  std::vector<cv::Mat> fa, fb;  // float copies for compareHist
  std::vector<cv::Mat> da, db;  // double views for cv::norm
};

histogram_pair make_pairs(int bins) {
  std::mt19937 rng(3);
  histogram_pair p;
  for (int k = 0; k < 16; ++k) {
    p.a.push_back(unit_sum_histogram(rng, bins));
    p.b.push_back(unit_sum_histogram(rng, bins));
  }
  for (int k = 0; k < 16; ++k) {
    p.da.emplace_back(1, bins, CV_64F, p.a[static_cast<size_t>(k)].data());
    p.db.emplace_back(1, bins, CV_64F, p.b[static_cast<size_t>(k)].data());
    cv::Mat fa, fb;
    p.da.back().convertTo(fa, CV_32F);
    p.db.back().convertTo(fb, CV_32F);
    p.fa.push_back(fa);
    p.fb.push_back(fb);
  }
  return p;
}

// Times `ours(k)` and `peer(k)` back to back on the k-th of `pairs` inputs each
// iteration; the benchmark's own time is ours, the counters give both and their ratio.
template <class Ours, class Peer>
void time_side_by_side(benchmark::State& state, size_t pairs, Ours ours_call, Peer peer_call) {
  double ours = 0, peer = 0;
  long calls = 0;
  size_t k = 0;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    ours_call(k);
    const auto t1 = clock_type::now();
    peer_call(k);
    const auto t2 = clock_type::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ++calls;
    k = (k + 1) % pairs;
  }
  state.counters["ours_ns"] = 1e9 * ours / static_cast<double>(calls);
  state.counters["peer_ns"] = 1e9 * peer / static_cast<double>(calls);
  state.counters["ratio"] = ours / peer;
}

void BM_hellinger_vs_compareHist(benchmark::State& state) {
  const histogram_pair p = make_pairs(256);
  const zv::Hellinger_distance_function<double> hellinger;
  for (size_t k = 0; k < p.a.size(); ++k)
    if (std::fabs(hellinger.distance(p.a[k], p.b[k]) - cv::compareHist(p.fa[k], p.fb[k], cv::HISTCMP_BHATTACHARYYA)) > 1e-6)
      fail("Hellinger differs from compareHist");
  time_side_by_side(state, p.a.size(),
                    [&](size_t k) { benchmark::DoNotOptimize(hellinger.distance(p.a[k], p.b[k])); },
                    [&](size_t k) { benchmark::DoNotOptimize(cv::compareHist(p.fa[k], p.fb[k], cv::HISTCMP_BHATTACHARYYA)); });
}
BENCHMARK(BM_hellinger_vs_compareHist)->UseManualTime();

void BM_euclidean_vs_norm(benchmark::State& state) {
  const histogram_pair p = make_pairs(256);
  const zv::Euclidean_distance_function<double> euclidean;
  for (size_t k = 0; k < p.a.size(); ++k) {
    const double ours = euclidean.distance(p.a[k], p.b[k]);
    if (std::fabs(ours - cv::norm(p.da[k], p.db[k], cv::NORM_L2)) > 1e-12 * ours) fail("Euclidean differs from cv::norm");
  }
  time_side_by_side(state, p.a.size(),
                    [&](size_t k) { benchmark::DoNotOptimize(euclidean.distance(p.a[k], p.b[k])); },
                    [&](size_t k) { benchmark::DoNotOptimize(cv::norm(p.da[k], p.db[k], cv::NORM_L2)); });
}
BENCHMARK(BM_euclidean_vs_norm)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
