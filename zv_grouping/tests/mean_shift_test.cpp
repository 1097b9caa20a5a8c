/*
 * Checks mean shift on small sets: each iteration prints the windows, assigns samples to them,
 * runs the shared repair for empty ones, and moves the windows towards the weighted means of their
 * members. Weights fall with distance as exp(-d * d), so near samples dominate. The windows vector
 * carries the starting windows in and the final ones out, in the same order. The run ends when the
 * windows settle or at max_iterations; stopping at the cap returns the windows that the last
 * iteration started from.
 */
#include "zv_grouping/Mean_shift.h"

#include "zv_core/configuration.h"
#include "zv_grouping/tests/grouping_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::sample_list;
using namespace zv_test;

// No value bounds are configured, so the clusterer keeps its six preset normalisers; samples of
// another length print the padding warning.
std::unique_ptr<zv::Mean_shift> mean_shift() {
  auto cfg = config_with({{"distance_function", "euclidean"}});
  auto made = std::make_unique<zv::Mean_shift>();
  capture([&] { made->init(*cfg); });
  return made;
}

TEST(MeanShift, FindsTwoModes) {
  seed(12);
  const std::vector<double> a(6, 0.0), b(6, 1.0);
  const sample_list samples = blobs({a, b}, 25, 0.02);
  const auto shift = mean_shift();
  // Each window starts 0.02 off one mode on every coordinate, in a known order, so window 0 must
  // end at the first blob and window 1 at the second.
  sample_list windows = {std::vector<double>(6, 0.02), std::vector<double>(6, 0.98)};
  const printed p = capture([&] { shift->cluster(samples, windows, 2, 0); });
  EXPECT_EQ(p.err, "");  // six coordinates, six preset normalisers
  ASSERT_EQ(windows.size(), 2u);
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_NEAR(windows[0][c], 0, 0.01) << c;
    EXPECT_NEAR(windows[1][c], 1, 0.01) << c;
  }
  EXPECT_TRUE(has_line(p.out, "cluster 0 has 25 elements.")) << p.out;
  EXPECT_TRUE(has_line(p.out, "cluster 1 has 25 elements."));
  EXPECT_EQ(count_lines_starting(p.out, "Cluster_interface::correct_empty_clusters() : called"),
            count_lines_starting(p.out, "iteration "));
}

TEST(MeanShift, OneIterationPrintsTheWeightedSums) {
  const auto shift = mean_shift();
  sample_list windows = {{0.5, 0.25}};
  // The window sits on the only sample: distance 0 gives weight exp(0) = 1, so the weighted sums
  // are the sample's own coordinates, the window does not move and one iteration is enough.
  const printed p = capture([&] { shift->cluster({{0.5, 0.25}}, windows, 1, 0); });
  EXPECT_EQ(p.out,
            "iteration 0 centres : \n"
            " Size: 1 {  Size: 2 { 0.5 0.25 }  } \n"
            "Cluster_interface::correct_empty_clusters() : called\n"
            "Cluster_interface::correct_empty_clusters() : returning\n"
            "cluster 0 has 1 elements.\n"
            "dim 0. sum=0.5\n"
            "dim 1. sum=0.25\n");
  EXPECT_EQ(p.err, "Warning: Mean_shift::internal_cluster() is padding dimension normalisers with 1s. Only 6 are "
                   "specified, but data has 2 dims\n");
  EXPECT_EQ(windows, (sample_list{{0.5, 0.25}}));
}

TEST(MeanShift, CoordinatesFromDimsOnAreWeightedMeans) {
  const auto shift = mean_shift();
  sample_list windows = {{0.005, 0}};
  // Only the first coordinate counts for the distance, and 0.005 lies midway between 0 and 0.01.
  // The second coordinate is then (4 + 8) / 2 = 6.
  capture([&] { shift->cluster({{0, 4}, {0.01, 8}}, windows, 1, 1); });
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NEAR(windows[0][0], 0.005, 1e-4);
  EXPECT_DOUBLE_EQ(windows[0][1], 6);  // both members equally far: equal weights
}

TEST(MeanShift, FarWindowIsRefilledByTheRepair) {
  const auto shift = mean_shift();
  sample_list windows = {{0.01, 0}, {0.5, 0}};
  const printed p = capture([&] { shift->cluster({{0, 0}, {0.01, 0}, {0.02, 0}}, windows, 2, 0); });
  // All three samples are nearer to 0.01 than to 0.5, so window 1 starts empty and takes the
  // closest one, 0.02, at 0.5 - 0.02 = 0.48.
  EXPECT_TRUE(has_line(p.out, "Cluster 1 Stealing point 2 from cluster 0, with distance 0.48")) << p.out;
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_NEAR(windows[1][0], 0.01, 0.011);
}

TEST(MeanShift, WindowWhoseWeightsVanishKeepsItsCentre) {
  const auto shift = mean_shift();
  // The repair hands the far window a sample 40 ranges away: weight exp(-1600) = 0.
  sample_list windows = {{0.01, 0}, {40, 7}};
  const printed p = capture([&] { shift->cluster({{0, 0}, {0.01, 0}}, windows, 2, 1); });
  EXPECT_TRUE(has_line(p.out, "cluster 1 has 1 elements."));
  ASSERT_EQ(windows.size(), 2u);
  // exp(-1600) is below the smallest positive double and becomes 0, so a weighted mean would
  // divide 0 by 0; the first coordinate stays at 40 instead.
  EXPECT_EQ(windows[1], (std::vector<double>{40, 0}));  // from dims on: no weighted mean
  // The repair took 0.01, the sample nearer to 40, which leaves only the sample at 0 for this
  // window.
  EXPECT_NEAR(windows[0][0], 0, 1e-4);
}

TEST(MeanShift, StopsAtTheIterationCap) {
  const auto shift = mean_shift();
  EXPECT_EQ(shift->max_iterations, 10000);
  // The window moves in its first iteration and settles in its second.
  for (int cap : {1, 2}) {
    SCOPED_TRACE(cap);
    shift->max_iterations = cap;
    sample_list windows = {{0.05, 0}};
    const printed p = capture([&] { shift->cluster({{0, 0}, {0.01, 0}}, windows, 1, 0); });
    EXPECT_EQ(count_lines_starting(p.out, "iteration "), cap);
    // Searched for rather than compared with the whole error output, as two coordinates against
    // six normalisers also print the padding warning.
    const std::string warning = "Warning: Mean_shift::internal_cluster() : the windows still moved after 1 "
                                "iterations; returning them as they are\n";
    EXPECT_EQ(p.err.find(warning) != std::string::npos, cap == 1) << p.err;
    ASSERT_EQ(windows.size(), 1u);
    if (cap == 1) {
      EXPECT_EQ(windows[0], (std::vector<double>{0.05, 0}));  // the windows of the last iteration
    } else {
      EXPECT_NEAR(windows[0][0], 0.005, 1e-4);
    }
  }
}

TEST(MeanShift, SmallCases) {
  const auto shift = mean_shift();
  sample_list windows = {{5}};
  printed p = capture([&] { shift->cluster({}, windows, 1, 0); });
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(windows, (sample_list{{5}}));
  for (int k : {0, -1}) {
    windows = {{5}};
    capture([&] { shift->cluster({{1}, {2}}, windows, k, 0); });
    EXPECT_TRUE(windows.empty()) << k;
  }
  // No starting windows: random samples.
  seed(4);
  windows.clear();
  capture([&] { shift->cluster({{0, 0, 0}, {0.01, 0, 0}}, windows, 1, 0); });
  EXPECT_EQ(windows.size(), 1u);
}

TEST(MeanShift, ZeroRangeCoordinateCountsOnlyWhenEqual) {
  auto cfg = config_with({{"distance_function", "euclidean"},
                          {"value_particle_upper_bounds", "1|1|0"},
                          {"value_particle_lower_bounds", "0|0|0"}});
  zv::Mean_shift shift;
  capture([&] { shift.init(*cfg); });
  // Each range is the upper bound minus the lower one, so the third is 0 - 0 = 0.
  ASSERT_EQ(shift.normalisers, (std::vector<double>{1, 1, 0}));
  sample_list windows = {{0.005, 0, 0.5}};
  const printed p =
      capture([&] { shift.cluster({{0, 0, 0.5}, {0.01, 0, 0.5}, {0.005, 0, 0.6}}, windows, 1, 0); });
  EXPECT_TRUE(has_line(p.out, "cluster 0 has 2 elements.")) << p.out;  // 0.6 is infinitely far over range 0
  ASSERT_EQ(windows.size(), 1u);
  // This value would be much the same with the third sample included, since that lies at 0.005
  // itself; the member count and the 0.5 below are what show it was left out.
  EXPECT_NEAR(windows[0][0], 0.005, 1e-4);
  EXPECT_EQ(windows[0][2], 0.5);
}

TEST(MeanShift, RefusedInput) {
  const auto shift = mean_shift();
  sample_list windows = {{0}};
  expect_raises_quietly([&] { shift->cluster({{0, 0}, {1, 1}}, windows, 1, 0); },
                "Mean_shift::internal_cluster() : starting centre 0 has 1 coordinates, but the samples have 2",
                "zv_grouping/Cluster_interface");
  // Removes the one-coordinate window, so that only the lengths of the samples can cause the next
  // refusal.
  windows.clear();
  expect_raises_quietly([&] { shift->cluster({{0, 0}, {1, 1, 1}}, windows, 1, 0); },
                "Mean_shift::internal_cluster() : sample 1 has 3 coordinates, but the first sample has 2",
                "zv_grouping/Cluster_interface");
  expect_raises_quietly([&] { shift->cluster({{0, 0}}, windows, 1, 4); },
                "Mean_shift::internal_cluster() : 4 dims were asked for, but the samples have 2 coordinates",
                "zv_grouping/Cluster_interface");
  // More windows than samples: the repair's refusal, which names k-means.
  windows = {{0}, {1}, {2}};
  // k-means picks duplicates when k exceeds the number of samples, but mean shift goes on to the
  // repair, which cannot give three windows a member each from two samples.
  expect_raises_quietly([&] { shift->cluster({{0}, {1}}, windows, 3, 0); },
                "correct_empty_clusters() : There are 2 datapoints, and 3 cluster centres were requested from "
                "kmeans_cluster. This is impossible.",
                "zv_grouping/Cluster_interface");
}

}  // namespace
