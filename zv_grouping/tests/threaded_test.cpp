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
  const sample_list samples = uniform_samples(997, 3, 21);
  const auto clusterer = kmeans();
  std::vector<run_result> runs;
  for (int workers : {1, 5, 12}) {
    clusterer->assignment_workers = workers;
    run_result r;
    seed(31);
    r.output = capture([&] { clusterer->cluster(samples, r.centres, 7, 0); });
    runs.push_back(r);
  }
  ASSERT_EQ(runs[0].centres.size(), 7u);
  EXPECT_GT(count_lines_starting(runs[0].output.out, "iteration "), 2);
  for (std::size_t i = 1; i < runs.size(); ++i) {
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
  double distance(const std::vector<double>& a, const std::vector<double>& b,
                  const std::vector<double>& normalisers) const override {
    return zv::euclidean_dist(a, b, normalisers, dims);
  }
  double distance(const double& a, const double& b, const double&) const override { return distance(a, b); }
};

TEST(KmeansThreaded, EuclideanDistanceGivesWhatTheInterfaceGives) {
  for (int dims : {0, 2}) {
    SCOPED_TRACE(dims);
    const sample_list samples = uniform_samples(600, 3, 23);
    const auto direct = kmeans();
    const auto forwarded = kmeans();
    delete forwarded->distance_function;
    forwarded->distance_function = new forwarded_euclidean();
    direct->normalisers = forwarded->normalisers = {1, 2.5, 0.5};
    sample_list a, b;
    seed(33);
    const printed pa = capture([&] { direct->cluster(samples, a, 6, dims); });
    seed(33);
    const printed pb = capture([&] { forwarded->cluster(samples, b, 6, dims); });
    EXPECT_EQ(a, b);
    EXPECT_EQ(pa.out, pb.out);
  }
}

TEST(LabelsThreaded, ManySamplesLabelledAsOneByOne) {
  const auto clusterer = kmeans();
  const sample_list centres = {{0.2, 0.2}, {0.8, 0.8}, {0.2, 0.8}, {0.8, 0.2}};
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
    expect_raises_quietly([&] { clusterer->cluster_sample(samples, sample_list{{0, 0}}); },
                  "framework_utils::euclidean_dist() : size of vec1=1 but size of vec2=2",
                  "zv_grouping/../zv_core/framework_utils");
  }
}

}  // namespace
