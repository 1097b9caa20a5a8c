// The clusterers' thread counts change nothing but the speed: labels, centres
// and printed lines are the same on 1, 5 and 12 workers.

#include "zv_core/Distance_function.h"
#include "zv_core/framework_utils.h"
#include "zv_grouping/kmeans_cluster.h"
#include "zv_grouping/kmeans_cluster_hierarchical.h"
#include "zv_grouping/tests/grouping_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using zv::sample_list;
using namespace zv_test;

// Gives n samples with coordinates in [0, 1). It reseeds the generator with s and leaves it
// advanced, so a test that needs known draws afterwards seeds again; n = 0 gives an empty list.
sample_list uniform_samples(int n, int dims, unsigned int s) {
  seed(s);
  sample_list samples(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(dims)));
  for (auto& sample : samples)
    for (double& c : sample) c = zv::rand_frac();
  return samples;
}

std::unique_ptr<zv::Kmeans_cluster> kmeans() {
  auto cfg = config_with({{"distance_function", "euclidean"}});
  auto made = std::make_unique<zv::Kmeans_cluster>();
  capture([&] { made->init(*cfg); });
  return made;
}

struct run_result {
  sample_list centres;
  printed output;
};

TEST(KmeansThreaded, SameResultsOn1_5And12Workers) {
  // 997 is prime, so neither 5 nor 12 workers can get equal shares: 997 = 5 * 199 + 2 = 12 * 83 +
  // 1.
  const sample_list samples = uniform_samples(997, 3, 21);
  const auto clusterer = kmeans();
  std::vector<run_result> runs;
  for (int workers : {1, 5, 12}) {
    clusterer->assignment_workers = workers;
    run_result r;
    // The centres start empty, so the initialisation draws at random; the same seed before each
    // run leaves the worker count as the only difference.
    seed(31);
    r.output = capture([&] { clusterer->cluster(samples, r.centres, 7, 0); });
    runs.push_back(r);
  }
  ASSERT_EQ(runs[0].centres.size(), 7u);
  EXPECT_GT(count_lines_starting(runs[0].output.out, "iteration "), 2);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    // Compared exactly, with no tolerance: adding doubles in another order can change the last
    // bits, so the sums must not depend on how the samples were shared out.
    EXPECT_EQ(runs[i].centres, runs[0].centres) << i;
    EXPECT_EQ(runs[i].output.out, runs[0].output.out) << i;
  }
}

TEST(KmeansThreaded, HierarchicalSameResultsOn1_5And12Workers) {
  const sample_list samples = uniform_samples(500, 2, 22);
  auto cfg = config_with({{"distance_function", "euclidean"}, {"kmeans_hierarchy_ratios", "0.2|1"}});
  zv::Kmeans_cluster_hierarchical clusterer;
  capture([&] { clusterer.init(*cfg); });
  std::vector<sample_list> results;
  for (int workers : {1, 5, 12}) {
    // The assignment threads belong to the inner k-means, so the count is set there. The seed
    // below fixes both the choice of samples for the 0.2 level and the initial centres.
    clusterer.kmeans.assignment_workers = workers;
    sample_list centres;
    seed(32);
    capture([&] { clusterer.cluster(samples, centres, 4, 0); });
    results.push_back(centres);
  }
  EXPECT_EQ(results[0].size(), 4u);
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

// The Euclidean normaliser form reached through the interface, as any other
// distance would be: k-means must give exactly what it gives with the Euclidean
// distance itself.
class forwarded_euclidean : public zv::Distance_function<double> {
 public:
  double distance(const std::vector<double>& a, const std::vector<double>& b) const override {
    return zv::euclidean_dist(a, b, dims);
  }
  double distance(const double& a, const double& b) const override { return a > b ? a - b : b - a; }
  // dims comes from the base class and is passed on, so that a call limited to the leading
  // coordinates works the same through this class.
  double distance(const std::vector<double>& a, const std::vector<double>& b,
                  const std::vector<double>& normalisers) const override {
    return zv::euclidean_dist(a, b, normalisers, dims);
  }
  double distance(const double& a, const double& b, const double&) const override { return distance(a, b); }
};

// Samples on an integer grid, started from grid points: many samples lie at
// exactly equal distances from two or more centres, where the earlier centre
// must win.
sample_list grid_samples(int side, int dims) {
  sample_list samples;
  std::vector<double> point(static_cast<std::size_t>(dims), 0.0);
  // Counts like an odometer with coordinate 0 fastest: for side 2 and dims 2, (0, 0), (1, 0), (0,
  // 1), (1, 1). The carry out of the last coordinate ends it, after side to the power dims points,
  // such as 6 * 6 * 6 = 216.
  for (;;) {
    samples.push_back(point);
    std::size_t c = 0;
    while (c < point.size() && ++point[c] == side) point[c++] = 0;
    if (c == point.size()) return samples;
  }
}

TEST(KmeansThreaded, EuclideanDistanceGivesWhatTheInterfaceGives) {
  struct row {
    sample_list samples;
    std::vector<double> normalisers;
    int k, dims, workers;
    bool grid_start;  // starting centres: every 2nd grid point, else random samples
  };
  const row rows[] = {
      {uniform_samples(600, 3, 23), {1, 2.5, 0.5}, 6, 0, 12, false},
      {uniform_samples(600, 3, 23), {1, 2.5, 0.5}, 6, 2, 12, false},
      {grid_samples(6, 3), {1, 1, 1}, 70, 0, 12, true},  // more centres than one block of 64
      {grid_samples(6, 3), {1, 1, 1}, 70, 0, 1, true},
      {grid_samples(5, 6), {1, 1, 1, 1, 1, 1}, 9, 0, 12, true},
      {grid_samples(4, 5), {1, 1, 1, 1, 1}, 5, 4, 12, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.samples.size() << " samples, k " << r.k << ", dims " << r.dims);
    const auto direct = kmeans();
    const auto forwarded = kmeans();
    // distance_function is an owning raw pointer: the old object is freed here and the new one is
    // left to the clusterer.
    delete forwarded->distance_function;
    forwarded->distance_function = new forwarded_euclidean();
    direct->normalisers = forwarded->normalisers = r.normalisers;
    // Only this one gets the row's worker count; the other keeps its default, so the results must
    // agree whatever the two thread counts are.
    direct->assignment_workers = r.workers;
    direct->max_iters = forwarded->max_iters = 3;
    sample_list start;
    // Taking every 2nd point leaves neighbours in between: (1, 0, 0) is exactly 1 from both (0, 0,
    // 0) and (2, 0, 0). For k = 70 the last index is 2 * 69 = 138, below 216, so the starting
    // centres stay distinct.
    if (r.grid_start)
      for (int j = 0; j < r.k; ++j) start.push_back(r.samples[static_cast<std::size_t>(2 * j) % r.samples.size()]);
    sample_list a = start, b = start;
    seed(33);
    const printed pa = capture([&] { direct->cluster(r.samples, a, r.k, r.dims); });
    seed(33);
    const printed pb = capture([&] { forwarded->cluster(r.samples, b, r.k, r.dims); });
    EXPECT_EQ(a, b);
    EXPECT_EQ(pa.out, pb.out);
  }
}

TEST(KmeansThreaded, ManySharesGiveTheResultsOfOneWorker) {
  // Enough samples for many shares per worker, and a start that empties
  // clusters (repairs run between the assignments).
  const sample_list samples = uniform_samples(40000, 3, 26);
  const auto clusterer = kmeans();
  clusterer->max_iters = 4;
  std::vector<run_result> runs;
  for (int workers : {1, 12, 3}) {
    clusterer->assignment_workers = workers;
    run_result r;
    // With the first centre moved by the next line, nineteen coincide. Ties go to the earlier one,
    // so centre 1 takes the samples near that point and centres 2 to 19 start empty, which sets
    // off the repairs.
    r.centres = sample_list(20, {0.01, 0.01, 0.01});
    r.centres[0] = {0.5, 0.5, 0.5};
    r.output = capture([&] { clusterer->cluster(samples, r.centres, 20, 0); });
    runs.push_back(r);
  }
  EXPECT_GT(count_lines_starting(runs[0].output.out, "spawning thread "), 0);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].centres, runs[0].centres) << i;
    EXPECT_EQ(runs[i].output.out, runs[0].output.out) << i;
  }
}

TEST(LabelsThreaded, ManySamplesLabelledAsOneByOne) {
  const auto clusterer = kmeans();
  const sample_list centres = {{0.2, 0.2}, {0.8, 0.8}, {0.2, 0.8}, {0.8, 0.2}};
  // The sizes cover more samples than workers, fewer than the largest worker count of 12, and none
  // at all.
  for (int n : {100, 11, 0}) {
    const sample_list samples = uniform_samples(n, 2, 24);
    std::vector<int> expected;
    for (const auto& s : samples) expected.push_back(clusterer->cluster_sample(s, centres));
    for (int workers : {1, 5, 8, 12}) {
      clusterer->label_workers = workers;
      EXPECT_EQ(clusterer->cluster_sample(samples, centres), expected) << n << " on " << workers;
    }
  }
  // No centres: every label -1.
  clusterer->label_workers = 8;
  EXPECT_EQ(clusterer->cluster_sample(sample_list(3, {0.5}), sample_list{}), std::vector<int>(3, -1));
}

TEST(LabelsThreaded, ErrorInAWorkerReachesTheCaller) {
  const auto clusterer = kmeans();
  sample_list samples = uniform_samples(40, 2, 25);
  samples[30] = {0.5};  // the distance refuses vectors of different lengths
  for (int workers : {1, 8}) {
    clusterer->label_workers = workers;
    // The sample is the first argument of the distance, hence size 1 against the centre's 2. The
    // same error must arrive with one worker and with eight.
    expect_raises_quietly([&] { clusterer->cluster_sample(samples, sample_list{{0, 0}}); },
                  "framework_utils::euclidean_dist() : size of vec1=1 but size of vec2=2",
                  "zv_grouping/../zv_core/framework_utils");
  }
}

}  // namespace
