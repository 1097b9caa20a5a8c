/*
 * Drives k-means and its hierarchical form with small or generated samples, and checks the
 * centres, the printed lines and the number of random draws. The centres argument goes both ways:
 * starting centres enter through it and results come back in it, so what a vector holds from an
 * earlier call can affect the next one. The last two arguments of cluster() are the number of
 * centres and the number of leading coordinates used for distances, where 0 means the whole
 * sample. Tests that depend on random draws call seed() just before the draws that matter.
 */
#include "zv_grouping/kmeans_cluster.h"

#include "zv_core/configuration.h"
#include "zv_grouping/kmeans_cluster_hierarchical.h"
#include "zv_grouping/tests/grouping_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Every k-means call starts assignment threads, so these suites run under
// ThreadSanitizer too.
namespace {

using zv::sample_list;
using namespace zv_test;

// An initialised k-means; Euclidean unless `settings` name another distance.
// The configuration goes with this function, so the bounds are dropped.
std::unique_ptr<zv::Kmeans_cluster> kmeans(std::vector<std::pair<std::string, std::string>> settings = {}) {
  // Appended last so that a distance named by the caller comes first and wins: with mahalanobis in
  // the settings, this entry is ignored.
  settings.push_back({"distance_function", "euclidean"});  // a repeated key keeps its first value
  auto cfg = config_with(settings);
  auto made = std::make_unique<zv::Kmeans_cluster>();
  capture([&] { made->init(*cfg); });
  made->lower_bounds = made->upper_bounds = nullptr;
  return made;
}

// The closest pair, the second and third, is sqrt(2), about 1.41, apart. With a spread of 0.02 a
// sample lies at most 0.02 * sqrt(3), about 0.035, from its own centre, so the blobs cannot
// overlap and the mean of one blob falls within the 0.05 the tests allow.
const sample_list blob_centres = {{0, 0, 0}, {1, 1, 1}, {2, 0, 1}};

TEST(KmeansThreaded, RecoversThreeBlobs) {
  seed(5);
  const sample_list samples = blobs(blob_centres, 100, 0.02);
  const auto clusterer = kmeans();
  sample_list centres;
  const printed p = capture([&] { clusterer->cluster(samples, centres, 3, 0); });
  ASSERT_EQ(centres.size(), 3u);
  for (const std::vector<double>& blob : blob_centres) {
    // The order of the found centres depends on the random initialisation, so each blob is matched
    // with whichever centre is nearest. 1e9 merely exceeds the distances that can occur here.
    double nearest = 1e9;
    for (const std::vector<double>& c : centres) nearest = std::min(nearest, zv::euclidean_dist(blob, c, 0));
    EXPECT_LT(nearest, 0.05) << blob[0] << " " << blob[1] << " " << blob[2];
  }
  const std::vector<std::string> lines = lines_of(p.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Kmeans_cluster::internal_cluster() : called");
  EXPECT_EQ(lines[1], "Kmeans_cluster::internal_cluster() : setting number of dims as 3");
  EXPECT_EQ(lines[2], "iteration 0 centres : ");
  EXPECT_EQ(lines[3].rfind(" Size: 3 {  Size: 3 { ", 0), 0u) << lines[3];
  EXPECT_EQ(lines.back(), "Kmeans_cluster::cluster() : returning");
  EXPECT_EQ(lines[lines.size() - 2].rfind("Iteration ", 0), 0u);
  // The loop ended because the centres stopped moving: a change of 0 does not exceed the minimum
  // change of 0.
  EXPECT_NE(lines[lines.size() - 2].find(" of 10000 average cluster change=0 (min change is 0)"), std::string::npos)
      << lines[lines.size() - 2];
  EXPECT_EQ(p.err, "Warning: Kmeans_cluster::internal_cluster() is padding dimension normalisers with 1s. Only 6 "
                   "are specified, but data has 3 dims\n");
  // The const form gives the same, from the same draws.
  seed(5);
  // The result is dropped; the call is made for its 300 * 3 = 900 rand_frac() calls, which bring
  // the generator to where it stood when the first cluster() call began. Without it the
  // initialisation would see other draws and could return the centres in another order.
  blobs(blob_centres, 100, 0.02);
  sample_list again;
  const zv::Kmeans_cluster& fixed = *clusterer;
  capture([&] { fixed.cluster(samples, again, 3, 0); });
  EXPECT_EQ(again, centres);
}

TEST(KmeansThreaded, WarmStartWithExactlyKCentres) {
  seed(2);
  const sample_list samples = blobs(blob_centres, 20, 0.02);
  const auto clusterer = kmeans();
  // One rough centre per blob, listed in the order of blob_centres. Each cluster then keeps its
  // index, which is what lets the check below compare centre c with blob c directly.
  sample_list centres = {{0.1, 0, 0}, {1, 0.9, 1}, {1.9, 0, 1}};
  // Seeded after the samples are generated, so the count below covers the draws of cluster()
  // alone.
  seed(9);
  capture([&] { clusterer->cluster(samples, centres, 3, 3); });
  EXPECT_EQ(draws_since_seed(9), 0);  // no initialisation
  ASSERT_EQ(centres.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_LT(zv::euclidean_dist(centres[c], blob_centres[c], 0), 0.05) << c;
  // Another count of centres is replaced by the initialisation's.
  sample_list two = {{0, 0, 0}, {1, 1, 1}};
  seed(9);
  capture([&] { clusterer->cluster(samples, two, 3, 3); });
  EXPECT_GT(draws_since_seed(9), 0);
  EXPECT_EQ(two.size(), 3u);
}

TEST(KmeansThreaded, SmallCases) {
  const auto clusterer = kmeans();
  // No samples: the centres are left as they were.
  sample_list centres = {{5}};
  printed p = capture([&] { clusterer->cluster({}, centres, 1, 0); });
  EXPECT_EQ(p.out, "Kmeans_cluster::internal_cluster() : called\n");
  EXPECT_EQ(centres, (sample_list{{5}}));
  // k > n: k independent picks, no other line, no distance function needed.
  const zv::Kmeans_cluster bare;
  seed(4);
  p = capture([&] { bare.cluster({{1}, {2}}, centres, 4, 0); });
  EXPECT_EQ(p.out, "Kmeans_cluster::internal_cluster() : called\n");
  // One draw per pick, made with replacement: four centres from two samples must contain
  // duplicates, so the loop below accepts either sample for each.
  EXPECT_EQ(draws_since_seed(4), 4);
  ASSERT_EQ(centres.size(), 4u);
  for (const auto& c : centres) EXPECT_TRUE(c == std::vector<double>{1} || c == std::vector<double>{2});
  // k < 1: no centres.
  for (int k : {0, -2}) {
    centres = {{5}};
    capture([&] { clusterer->cluster({{1}, {2}}, centres, k, 0); });
    EXPECT_TRUE(centres.empty()) << k;
  }
  // k = n: every sample its own centre.
  centres = {{0}, {10}, {20}};
  capture([&] { clusterer->cluster({{1}, {11}, {21}}, centres, 3, 0); });
  EXPECT_EQ(centres, (sample_list{{1}, {11}, {21}}));
}

TEST(KmeansThreaded, NormalisersAreCutOrPaddedToTheSampleLength) {
  const auto clusterer = kmeans();
  sample_list centres;
  seed(1);
  printed p = capture([&] { clusterer->cluster({{0, 0, 0}, {1, 1, 1}}, centres, 1, 0); });
  EXPECT_EQ(p.err, "Warning: Kmeans_cluster::internal_cluster() is padding dimension normalisers with 1s. Only 6 "
                   "are specified, but data has 3 dims\n");
  // Emptied because the last call left one centre of 3 coordinates. As k is 1, it would be taken
  // as a starting centre and refused for not having the 8 coordinates of the new sample.
  centres.clear();
  p = capture([&] { clusterer->cluster({std::vector<double>(8, 0.0)}, centres, 1, 0); });
  EXPECT_EQ(p.err, "Warning: Kmeans_cluster::internal_cluster() is padding dimension normalisers with 1s. Only 6 "
                   "are specified, but data has 8 dims\n");
  centres.clear();
  p = capture([&] { clusterer->cluster({std::vector<double>(6, 0.0)}, centres, 1, 0); });
  EXPECT_EQ(p.err, "");
  // Normalisers scale the coordinates: with coordinate 1 weighted 100 times,
  // (0, 0.1) is nearer (1, 0) than (0, 1). Coordinate 2 shows the assignment.
  const sample_list samples = {{0, 0.1, 7}, {1, 0, 1}, {0, 1, 3}};
  for (bool weighted : {false, true}) {
    SCOPED_TRACE(weighted);
    auto cfg = config_with({{"distance_function", "euclidean"}});
    if (weighted) {
      cfg->set_param("value_particle_upper_bounds", "1|100|1");
      cfg->set_param("value_particle_lower_bounds", "0|0|0");
    }
    zv::Kmeans_cluster scaled;
    capture([&] { scaled.init(*cfg); });
    // Limits the run to one assignment, so the third coordinate shows where the samples went from
    // the given starting centres rather than after the centres moved.
    scaled.max_iters = 0;
    centres = {{1, 0, 0}, {0, 1, 0}};
    capture([&] { scaled.cluster(samples, centres, 2, 2); });
    // Unweighted, (0, 0.1) is 0.9 from centre 1 and about 1.005 from centre 0, so it joins centre
    // 1: third coordinates 1 and (7 + 3) / 2 = 5. Weighted, its offsets of 0.1 and 0.9 count as 10
    // and 90, so it joins centre 0: (7 + 1) / 2 = 4 and 3.
    EXPECT_EQ(centres[0][2], weighted ? 4 : 1);
    EXPECT_EQ(centres[1][2], weighted ? 3 : 5);
  }
}

TEST(KmeansThreaded, CoordinatesFromDimsOnAreTheClusterMeans) {
  const auto clusterer = kmeans();
  const sample_list samples = {{0, 0, 5}, {0.1, 0, 7}, {10, 0, -1}, {10.1, 0, -2}, {9.9, 0, 0.5}};
  sample_list centres = {{0, 0, 0}, {10, 0, 0}};
  // With 2 dims the third coordinate plays no part in the assignment; the samples near 0 and those
  // near 10 separate on the first. The third is then averaged per cluster, (5 + 7) / 2 = 6 for the
  // first, and replaces the 0 given at the start.
  capture([&] { clusterer->cluster(samples, centres, 2, 2); });
  ASSERT_EQ(centres.size(), 2u);
  EXPECT_EQ(centres[0].size(), 3u);
  EXPECT_DOUBLE_EQ(centres[0][0], 0.05);
  EXPECT_DOUBLE_EQ(centres[0][2], 6);
  EXPECT_DOUBLE_EQ(centres[1][0], 10);
  EXPECT_DOUBLE_EQ(centres[1][2], (-1 + -2 + 0.5) / 3);
  EXPECT_EQ(clusterer->distance_function->dims, 2);  // kept after the call
}

TEST(KmeansThreaded, OneIterationWhenMaxItersIsZero) {
  // The configuration refuses 0; the member can still be set.
  auto cfg = config_with({});
  EXPECT_EQ(capture([&] { cfg->set_param("kmeans_max_iters", "0"); }).err,
            "kmeans_max_iters should not be less than 1, entered value was: 0\n");
  const auto clusterer = kmeans({{"kmeans_max_iters", "0"}, {"kmeans_min_change", "0.5"}});
  EXPECT_EQ(clusterer->max_iters, 10000);
  EXPECT_EQ(clusterer->min_change, 0.5);
  clusterer->max_iters = 0;
  clusterer->min_change = 0;
  const sample_list start = {{0, 0}, {10, 10}};
  sample_list centres = start;
  // The clusters are (1, 1), (2, 2) and (9, 9), (8, 8), with means (1.5, 1.5) and (8.5, 8.5). Each
  // centre would move 1.5 on both coordinates, 3 in total, which gives the printed average of 3;
  // the means themselves are not returned.
  const printed p = capture([&] { clusterer->cluster({{1, 1}, {9, 9}, {2, 2}, {8, 8}}, centres, 2, 0); });
  EXPECT_EQ(centres, start);  // the centres of the one assignment
  // Case matters: a line starting with a small i lists the centres, one with a capital reports the
  // change.
  EXPECT_EQ(count_lines_starting(p.out, "iteration "), 1);
  EXPECT_TRUE(has_line(p.out, "Iteration 0 of 0 average cluster change=3 (min change is 0)")) << p.out;
}

TEST(KmeansThreaded, MinimumChangeStopsEarly) {
  const auto clusterer = kmeans();
  clusterer->min_change = 3.5;  // above the first iteration's change of 3
  sample_list centres = {{0, 0}, {10, 10}};
  const printed p = capture([&] { clusterer->cluster({{1, 1}, {9, 9}, {2, 2}, {8, 8}}, centres, 2, 0); });
  EXPECT_EQ(count_lines_starting(p.out, "Iteration "), 1);
}

TEST(KmeansThreaded, SampleFarFromEveryCentreStaysInClusterZero) {
  const auto clusterer = kmeans();
  clusterer->max_iters = 0;
  const sample_list samples = {{9, 9}, {11, 11}, {1e7, 1e7}, {0.1, 0.1}, {-0.1, -0.1}};
  sample_list centres = {{0, 0}, {10, 10}};
  // With 1 dim the first coordinate decides and the second shows the cluster means. 1e7 is nearer
  // to 10 than to 0, yet it counts towards centre 0, whose sum is 1e7 + 0.1 - 0.1 over three
  // members, while 9 and 11 average to 10.
  capture([&] { clusterer->cluster(samples, centres, 2, 1); });
  EXPECT_DOUBLE_EQ(centres[0][1], (1e7 + 0.1 - 0.1) / 3);
  EXPECT_DOUBLE_EQ(centres[1][1], 10);
}

TEST(KmeansThreaded, EmptyClusterIsRefilledUnlessAtTheBoundary) {
  const sample_list samples = {{0, 0, 0}, {0.1, 0, 0}, {1, 0, 0}, {1.1, 0, 0}};
  const sample_list start = {{0, 0, 0}, {1, 0, 0}, {100, 100, 100}};
  struct row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    bool refilled;
    // Whether the boundary test is expected to run at all; it needs both the flag and the bounds.
    bool checked;
  };
  const row rows[] = {
      {"no boundary flag", {}, true, false},
      {"at the boundary",
       {{"empty_clusters_at_boundary", "1"},
        {"value_particle_upper_bounds", "100|100|100"},
        {"value_particle_lower_bounds", "0|0|0"}},
       false,
       true},
      {"inside the bounds",
       {{"empty_clusters_at_boundary", "1"},
        {"value_particle_upper_bounds", "150|150|150"},
        {"value_particle_lower_bounds", "50|50|50"}},
       true,
       true},
      {"flag without bounds", {{"empty_clusters_at_boundary", "1"}}, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto cfg = config_with(r.settings);
    cfg->set_param("distance_function", "euclidean");
    // Declared after cfg so that it is destroyed first. The bounds are kept here, unlike in
    // kmeans(), because the boundary test needs them during cluster().
    zv::Kmeans_cluster clusterer;
    capture([&] { clusterer.init(*cfg); });
    // Unnormalised distances whatever the bounds.
    clusterer.normalisers.assign(3, 1.0);
    sample_list centres = start;
    const printed p = capture([&] { clusterer.cluster(samples, centres, 3, 0); });
    EXPECT_EQ(has_line(p.out, "cluster 2 is empty, checking if it is at boundary "), r.checked) << p.out;
    EXPECT_EQ(has_line(p.out, "it was at boundary, so leaving it"), !r.refilled && r.checked);
    EXPECT_EQ(has_line(p.out, "spawning thread 0 to fill cluster 2"), r.refilled);
    if (r.refilled) {
      EXPECT_LT(centres[2][0], 2);  // moved onto a sample
    } else {
      EXPECT_EQ(centres[2], start[2]);
    }
  }
}

TEST(KmeansThreaded, RepairNeverTakesAClustersOnlyMember) {
  // One cluster starts empty. The sample nearest its centre, 5, is another
  // cluster's only member; the nearest one a cluster can spare is 0.1, from
  // cluster 0. When the robbed cluster comes after the empty one, taking its
  // only member would leave it empty for good: its own repair in the next pass
  // takes the sample back, and the empty one takes it again in the third.
  struct row {
    // The starting centres. In the first row the sample 5 belongs to cluster 2, after the empty
    // cluster 1; in the second it belongs to cluster 1, before the empty cluster 2. In both orders
    // it must stay where it is.
    sample_list start;
    const char* filled;
    sample_list result;
  } rows[] = {
      {{{0}, {4.9}, {5}}, "spawning thread 0 to fill cluster 1", {{0}, {0.1}, {5}}},
      {{{0}, {5}, {4.9}}, "spawning thread 0 to fill cluster 2", {{0}, {5}, {0.1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.filled);
    const auto clusterer = kmeans();
    clusterer->normalisers.assign(1, 1.0);
    sample_list centres = r.start;
    const printed p = capture([&] { clusterer->cluster({{0}, {0.1}, {5}}, centres, 3, 0); });
    EXPECT_TRUE(has_line(p.out, r.filled)) << p.out;
    EXPECT_EQ(centres, r.result);
  }
}

TEST(KmeansThreaded, RefusedInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto clusterer = kmeans();
  // The input checks raise from the shared Cluster_interface, so the exception names that as its
  // source while the message names the calling method.
  const std::string source = "zv_grouping/Cluster_interface";
  struct row {
    sample_list samples;
    sample_list centres;
    int dims;
    std::string message;
  };
  const row rows[] = {
      {{{0, 0}, {1}}, {}, 0, "Kmeans_cluster::internal_cluster() : sample 1 has 1 coordinates, but the first sample has 2"},
      {{{0, nan}, {1, 1}}, {}, 0,
       "Kmeans_cluster::internal_cluster() : coordinate 1 of sample 0 is nan, not a finite number"},
      {{{0, 0}, {1, 1}}, {{0}}, 0,
       "Kmeans_cluster::internal_cluster() : starting centre 0 has 1 coordinates, but the samples have 2"},
      {{{0, 0}, {1, 1}}, {{0, INFINITY}}, 0,
       "Kmeans_cluster::internal_cluster() : coordinate 1 of starting centre 0 is inf, not a finite number"},
      {{{0, 0}, {1, 1}}, {}, 3, "Kmeans_cluster::internal_cluster() : 3 dims were asked for, but the samples have 2 coordinates"},
      {{{0, 0}, {1, 1}}, {}, -1, "Kmeans_cluster::internal_cluster() : -1 dims were asked for, but the samples have 2 coordinates"},
  };
  for (const row& r : rows) {
    // A fresh copy per row, since cluster() can change the centres. With k = 1 a row's single
    // starting centre has the right count and is therefore used, not replaced.
    sample_list centres = r.centres;
    expect_raises_quietly([&] { clusterer->cluster(r.samples, centres, 1, r.dims); }, r.message, source);
  }
  const zv::Kmeans_cluster bare;
  sample_list centres;
  // One sample and k = 1 reach the clustering proper, which needs the distance function; the k > n
  // call in SmallCases returns before that.
  expect_raises_quietly([&] { bare.cluster({{0}}, centres, 1, 0); },
                "Kmeans_cluster::internal_cluster() distance function is NULL! May not have initialised clusterer.",
                "zv_grouping/kmeans_cluster");
}

TEST(KmeansThreaded, DistanceErrorRaisedInAWorkerReachesTheCaller) {
  // The configuration has no covariance key, so the Mahalanobis distance is left
  // without one and refuses every pair of vectors.
  const auto clusterer = kmeans({{"distance_function", "mahalanobis"}});
  // A start of exactly k centres skips the initialisation, so the distance is first needed in an
  // assignment worker. An exception that left a thread's function would end the program, so the
  // worker's error has to be carried to the calling thread and raised there.
  sample_list centres = {{0, 0}};
  expect_raises_quietly([&] { clusterer->cluster({{0, 0}, {1, 1}, {2, 2}}, centres, 1, 0); },
                "Mahalanobis_distance_function::distance(vector) : called with inputs of length 2 but covariance "
                "matrix has size 0 by 0",
                "zv_grouping/../zv_core/Mahalanobis_distance_function");
}

// An initialised hierarchical k-means with the configuration whose ratio list it
// holds.
struct hierarchical_setup {
  // Declared first so that it is destroyed last, after the clusterer that points into it. Being on
  // the heap, it keeps its address when the struct is returned by value.
  std::unique_ptr<zv::configuration> cfg;
  std::unique_ptr<zv::Kmeans_cluster_hierarchical> clusterer;
  zv::Kmeans_cluster_hierarchical* operator->() const { return clusterer.get(); }
};

hierarchical_setup hierarchical(const char* ratios) {
  hierarchical_setup made{config_with({{"distance_function", "euclidean"}}),
                          std::make_unique<zv::Kmeans_cluster_hierarchical>()};
  if (*ratios) made.cfg->set_param("kmeans_hierarchy_ratios", ratios);
  const printed p = capture([&] { made->init(*made.cfg); });
  // One call for the hierarchical clusterer and one for the k-means it contains.
  EXPECT_EQ(count_lines_starting(p.out, "Cluster_interface::init() : called"), 2);
  EXPECT_EQ(made->hierarchy_ratios == nullptr, *ratios == '\0');
  return made;
}

TEST(HierarchicalKmeansThreaded, RunsOneLevelPerRatio) {
  seed(8);
  const sample_list samples = blobs(blob_centres, 100, 0.02);
  const hierarchical_setup clusterer = hierarchical("0.1|0.5|1.0");
  sample_list centres = {{0.3, 0.3, 0.3}, {0.7, 1, 1}, {1.7, 0.3, 0.7}};
  // The levels use about 30, about 150 and then all 300 samples, since each sample is kept or
  // dropped by a random draw.
  const printed p = capture([&] { clusterer->cluster(samples, centres, 3, 0); });
  ASSERT_EQ(centres.size(), 3u);
  for (const std::vector<double>& blob : blob_centres) {
    double nearest = 1e9;
    for (const std::vector<double>& c : centres) nearest = std::min(nearest, zv::euclidean_dist(blob, c, 0));
    EXPECT_LT(nearest, 0.05);
  }
  const std::vector<std::string> lines = lines_of(p.out);
  EXPECT_EQ(lines.front(), "Kmeans_cluster_hierarchical::internal_cluster() : called");
  EXPECT_EQ(lines.back(), "Kmeans_cluster_hierarchical::cluster() : returning");
  EXPECT_EQ(count_lines_starting(p.out, "Kmeans_cluster::internal_cluster() : called"), 3);
  EXPECT_TRUE(has_line(p.out, "Hierarchical kmeans iteration 0, using 0.1 of the data"));
  EXPECT_TRUE(has_line(p.out, "Hierarchical kmeans iteration 1, using 0.5 of the data"));
  EXPECT_TRUE(has_line(p.out, "Hierarchical kmeans iteration 2, using 1 of the data"));
  EXPECT_TRUE(has_line(p.out, "300 samples chosen (1)"));  // rand_frac is always below 1
  EXPECT_EQ(count_lines_starting(p.out, "Kmeans_cluster::cluster() : returning"), 3);
}

TEST(HierarchicalKmeansThreaded, ShortCasesAndMissingRatios) {
  const hierarchical_setup without = hierarchical("");
  sample_list centres = {{5}};
  // This case and the next are settled before the ratios are looked at, so they work without any.
  // Two samples for k = 2 are enough data, and that call is refused.
  printed p = capture([&] { without->cluster({}, centres, 2, 0); });
  EXPECT_EQ(p.out, "Kmeans_cluster_hierarchical::internal_cluster() : called\nno data\n");
  EXPECT_EQ(centres, (sample_list{{5}}));
  seed(6);
  p = capture([&] { without->cluster({{1}}, centres, 2, 0); });
  EXPECT_EQ(p.out, "Kmeans_cluster_hierarchical::internal_cluster() : called\nnot enough data\n");
  EXPECT_EQ(centres, (sample_list{{1}, {1}}));
  EXPECT_EQ(draws_since_seed(6), 2);
  expect_raises_quietly([&] { without->cluster({{1}, {2}}, centres, 2, 0); },
                "Kmeans_cluster_hierarchical::internal_cluster() : Hierarchy ratios are NULL! May not have "
                "initialised clusterer.",
                "zv_grouping/kmeans_cluster_hierarchical");
  // A level that keeps no sample leaves the centres alone; the next one starts
  // from the inner k-means' own initialisation.
  const hierarchical_setup tiny = hierarchical("0.0000001|1");
  seed(3);
  centres.clear();
  p = capture([&] { tiny->cluster({{0}, {0.1}, {10}, {10.1}}, centres, 2, 0); });
  EXPECT_TRUE(has_line(p.out, "0 samples chosen (0)")) << p.out;
  ASSERT_EQ(centres.size(), 2u);
  // init_extremes reaches the inner k-means.
  tiny->init_extremes(true);
  EXPECT_TRUE(tiny->kmeans.use_extremes);
  // The inner k-means does the initialisation, so the switch is stored there and the outer member
  // stays unchanged.
  EXPECT_FALSE(tiny->use_extremes);
}

}  // namespace
