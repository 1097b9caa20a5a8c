/*
 * Checks the clusterer factory and the behaviour the clusterers share: reading normalisers and
 * bounds, labelling, choosing starting centres, refilling empty clusters, and splitting samples
 * over workers. Most tests walk a table of rows, with SCOPED_TRACE or a trailing message naming
 * the row that failed. Clusterers are set up from small configurations built in the test, and
 * capture collects what they print, so error texts and progress lines are compared word for word.
 * Tests that depend on random draws call seed first.
 */
#include "zv_grouping/Cluster_interface.h"

#include "zv_core/Distance_function.h"
#include "zv_core/configuration.h"
#include "zv_grouping/Mean_shift.h"
#include "zv_grouping/create_clusterer.h"
#include "zv_grouping/kmeans_cluster.h"
#include "zv_grouping/kmeans_cluster_hierarchical.h"
#include "zv_grouping/range_workers.h"
#include "zv_grouping/tests/grouping_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zv::sample_list;
using namespace zv_test;

// Expected from construction without a distance_function setting: searched for within the longer
// k-means text, and compared as the details for the other two clusterers.
const char* const unknown_distance = "create_distance_function() : config file specified unrecognised "
                                     "distance_function type \"\"";

// Type names are matched by case: "Kmeans" is refused where "kmeans" is built. Each row gets a
// valid distance function, so a refusal can come from the type alone.
TEST(CreateClusterer, Rows) {
  struct row {
    const char* type;
    const char* message;  // empty: built
    const char* source;
  };
  const row rows[] = {
      {"", "Unrecognised cluster_type type: ", "zv_grouping/create_clusterer"},
      {"Kmeans", "Unrecognised cluster_type type: Kmeans", "zv_grouping/create_clusterer"},
      {"em", "Not updated to new opencv yet", "zv_grouping/em_cluster"},
      {"kmeans", "", ""},
      {"kmeans_hierarchical", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    auto cfg = config_with({{"cluster_type", r.type}, {"distance_function", "euclidean"}});
    if (*r.message != '\0') {
      // The delete matters only if creation unexpectedly succeeds; it then frees the clusterer
      // before the missing error is reported.
      expect_raises_quietly([&] { delete zv::create_clusterer(*cfg); }, r.message, r.source);
      continue;
    }
    std::unique_ptr<zv::Cluster_interface> made;
    const printed p = capture([&] { made.reset(zv::create_clusterer(*cfg)); });
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made->distance_function, nullptr);
    // The number of compared entries is set by clustering, and none has run yet.
    EXPECT_EQ(made->distance_function->dims, 0);
    const bool hierarchical = std::string(r.type) == "kmeans_hierarchical";
    if (hierarchical) {
      // Neither class derives from the other, the hierarchical one merely holding a k-means as a
      // member, so each cast accepts just its own type.
      EXPECT_NE(dynamic_cast<zv::Kmeans_cluster_hierarchical*>(made.get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<zv::Kmeans_cluster*>(made.get()), nullptr);
    }
    // The hierarchical clusterer initialises itself and then its inner k-means.
    EXPECT_EQ(count_lines_starting(p.out, "Cluster_interface::init() : called"), hierarchical ? 2 : 1);
    EXPECT_TRUE(has_line(p.out, "Cluster_interface::init() : returning"));
  }
}

TEST(CreateClusterer, WithoutDistanceFunctionRaisesTheDistanceFactoryError) {
  auto cfg = config_with({{"cluster_type", "kmeans"}});
  // K-means adds its own context to what init raises.
  try {
    capture([&] { delete zv::create_clusterer(*cfg); });
    ADD_FAILURE() << "no error";
  } catch (const zv::exception_l& e) {
    // One context was added on the way out: the level is 1, the text opens with the tabbed k-means
    // entry, and the factory's own entry follows on a later line.
    EXPECT_EQ(e.level, 1);
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("\tzv_grouping/kmeans_cluster(", 0), 0u) << text;
    EXPECT_NE(text.find("\nzv_grouping/../zv_core/create_distance_function("), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Details: ") + unknown_distance), std::string::npos) << text;
  }
  // The hierarchical clusterer initialises its own base before the inner k-means. The error
  // therefore leaves from that first step, without the k-means context, and its source is the
  // distance factory itself.
  cfg = config_with({{"cluster_type", "kmeans_hierarchical"}});
  expect_raises_quietly([&] { delete zv::create_clusterer(*cfg); }, unknown_distance,
                "zv_grouping/../zv_core/create_distance_function");
  expect_raises_quietly([&] { zv::Mean_shift shift(*cfg); }, unknown_distance,
                "zv_grouping/../zv_core/create_distance_function");
}

// A normaliser is the width of its coordinate's range, and it replaces the presets only when both
// lists are given. In the first row the widths are 1 - 0 = 1, 2 - (-2) = 4 and 4 - 3 = 1; the
// fourth upper bound, 9, has no lower partner and yields nothing.
TEST(ClusterInterface, NormalisersComeFromBothBoundsOnly) {
  struct row {
    const char* upper;  // empty: key not given
    const char* lower;
    std::vector<double> normalisers;
  };
  // The six values of 1.0 a clusterer is constructed with; init must leave them alone when a bound
  // list is absent.
  const std::vector<double> presets(6, 1.0);
  const row rows[] = {
      {"1|2|4|9", "0|-2|3", {1, 4, 1}},  // one per lower bound
      {"1|2|4", "", presets},
      {"", "0|0|0", presets},
      {"", "", presets},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.upper) + " / " + r.lower);
    auto cfg = config_with({{"distance_function", "euclidean"}});
    // An empty entry in the row leaves the key out of the configuration altogether, which is the
    // case under test, rather than setting it to an empty list.
    if (*r.upper) cfg->set_param("value_particle_upper_bounds", r.upper);
    if (*r.lower) cfg->set_param("value_particle_lower_bounds", r.lower);
    zv::Kmeans_cluster kmeans;
    capture([&] { kmeans.init(*cfg); });
    EXPECT_EQ(kmeans.normalisers, r.normalisers);
    zv::Mean_shift shift;
    capture([&] { shift.init(*cfg); });
    EXPECT_EQ(shift.normalisers, r.normalisers);
  }
}

// The normalisers follow the lower list, so its third entry asks for an upper bound that is not
// there. Mean shift lets the std::out_of_range through as it is.
TEST(ClusterInterface, UpperBoundsShorterThanLowerRaiseOutOfRange) {
  auto cfg = config_with({{"distance_function", "euclidean"},
                          {"value_particle_upper_bounds", "1|1"},
                          {"value_particle_lower_bounds", "0|0|0"}});
  zv::Mean_shift shift;
  EXPECT_THROW(capture([&] { shift.init(*cfg); }), std::out_of_range);
  // K-means wraps what is not its own error type, at level 0.
  zv::Kmeans_cluster kmeans;
  try {
    capture([&] { kmeans.init(*cfg); });
    ADD_FAILURE() << "no error";
  } catch (const zv::exception_l& e) {
    // Level 0 marks a newly made error, unlike the level 1 seen when k-means adds context to an
    // exception_l that already exists.
    EXPECT_EQ(e.level, 0);
    EXPECT_EQ(std::string(e.what()).rfind("zv_grouping/kmeans_cluster(", 0), 0u) << e.what();
  }
}

// A clusterer whose distance function is Euclidean.
std::unique_ptr<zv::Kmeans_cluster> euclidean_clusterer(
    std::vector<std::pair<std::string, std::string>> settings = {}) {
  settings.insert(settings.begin(), {"distance_function", "euclidean"});
  auto cfg = config_with(settings);
  auto made = std::make_unique<zv::Kmeans_cluster>();
  capture([&] { made->init(*cfg); });
  made->lower_bounds = nullptr;  // the configuration is gone with this function
  made->upper_bounds = nullptr;
  return made;
}

// The label is the index of the nearest centre, or -1 if none qualifies. A centre must be strictly
// nearer than the best so far, and nearer than 1e7 to count at all.
TEST(ClusterInterface, NearestCentreLabel) {
  const auto clusterer = euclidean_clusterer();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* what;
    std::vector<double> sample;
    sample_list centres;
    int label;
  };
  // In the "nearest" row the distances are 5, about 1.41 and about 2.83, giving label 1. In the
  // tie row all three are 5, so index 0 stays. A centre at exactly 1e7 is refused while 9999999 is
  // accepted. A NaN distance compares false with everything, so it can't win, and a NaN sample
  // ends with no label.
  const row rows[] = {
      {"no centres", {0, 0}, {}, -1},
      {"nearest", {0, 0}, {{3, 4}, {1, 1}, {2, 2}}, 1},
      {"tie keeps the earlier", {0, 0}, {{3, 4}, {4, 3}, {0, 5}}, 0},
      {"far centres", {0, 0}, {{1e7, 0}, {0, 2e7}}, -1},
      {"just inside 1e7", {0, 0}, {{2e7, 0}, {9999999, 0}}, 1},
      {"NaN centre never wins", {0, 0}, {{nan, 0}, {5, 5}}, 1},
      {"NaN sample", {nan, 0}, {{0, 0}, {5, 5}}, -1},
  };
  for (const row& r : rows) EXPECT_EQ(clusterer->cluster_sample(r.sample, r.centres), r.label) << r.what;
}

// Both overloads are covered, the single sample and the list; the explicit types in the calls
// select between them.
TEST(ClusterInterface, LabellingWithoutDistanceFunctionRaises) {
  const zv::Kmeans_cluster clusterer;  // never initialised
  const std::string message =
      "Cluster_interface::cluster_sample() : distance function not set, maybe missing from config file";
  expect_raises_quietly([&] { clusterer.cluster_sample(std::vector<double>{0.0}, sample_list{{1.0}}); }, message,
                "zv_grouping/Cluster_interface");
  expect_raises_quietly([&] { clusterer.cluster_sample(sample_list{{0.0}}, sample_list{{1.0}}); }, message,
                "zv_grouping/Cluster_interface");
}

TEST(ClusterInterface, RandomSlotsRepeatOnlyAfterTenDraws) {
  const auto clusterer = euclidean_clusterer();
  // Every sample the same: slot 1 draws ten times and keeps the tenth.
  seed(7);
  // The length of the list passed in is the number of centres wanted; its slots are filled in
  // place.
  sample_list centres(2);
  clusterer->initialise_clusters_randomly({{1, 2}, {1, 2}, {1, 2}}, centres);
  EXPECT_EQ(centres, (sample_list{{1, 2}, {1, 2}}));
  // Slot 0 has nothing to repeat and costs one draw; slot 1 uses up its ten, which makes 11. The
  // seed given here has to be the one set above for the count to hold.
  EXPECT_EQ(draws_since_seed(7), 11);
  // A sample of another length is no repeat, even where it starts alike.
  seed(1);
  sample_list two(2);
  clusterer->initialise_clusters_randomly({{1}, {1, 1}}, two);
  // Which sample lands in slot 0 depends on the draws, so the order is removed before comparing.
  std::sort(two.begin(), two.end());
  EXPECT_EQ(two, (sample_list{{1}, {1, 1}}));
  sample_list none;
  // With no slots there is nothing to draw and the list stays empty, whereas one slot and no
  // samples is an error.
  clusterer->initialise_clusters_randomly({{1}}, none);
  EXPECT_TRUE(none.empty());
  sample_list one(1);
  expect_raises_quietly([&] { clusterer->initialise_clusters_randomly({}, one); },
                "Cluster_interface::initialise_clusters_randomly() : there are no samples to choose 1 cluster "
                "centres from",
                "zv_grouping/Cluster_interface");
}

// Camera 0 sees x/z and y/z in (-0.5, 0.5) on a 64 x 48 image.
const char* const small_camera = "0.5|0.5|1|1|64|48|1";

TEST(ClusterInterface, ExtremesSeenFromCameraZero) {
  const auto clusterer = euclidean_clusterer({{"bumblebee_params", small_camera}});
  ASSERT_EQ(clusterer->cameras.size(), 1u);
  // y grows downwards in the image, so the sample with y/z = -0.45 is the top one. The last sample
  // has y/z = -2 and would take its place if points outside the image were counted.
  const sample_list samples = {
      {0, 0, 1},         // middle
      {0, -0.45, 1},     // top
      {-0.45, 0.45, 1},  // bottom left
      {0.45, 0.45, 1},   // bottom right
      {0, -0.49, -1},    // behind the camera: skipped
      {0, -2, 1},        // outside the image: skipped
  };
  // The order of the slots is fixed: top, bottom left, bottom right.
  const sample_list extremes = {samples[1], samples[2], samples[3]};
  // k = 2 cuts the list of extremes short, k = 3 uses it exactly, and k = 5 leaves two slots for
  // random samples.
  for (int k : {2, 3, 5}) {
    SCOPED_TRACE(k);
    seed(3);
    sample_list centres(static_cast<std::size_t>(k));
    const printed p = capture([&] { clusterer->initialise_clusters_extremes(samples, centres); });
    EXPECT_EQ(p.err,
              "WARNING: Cluster_interface is initialising clusters onto extremes based on projection to camera 0.\n");
    for (int j = 0; j < std::min(k, 3); ++j) EXPECT_EQ(centres[j], extremes[j]) << j;
    // Slots past the three are random samples, none repeating an earlier slot.
    for (int j = 3; j < k; ++j) {
      EXPECT_NE(std::find(samples.begin(), samples.end(), centres[j]), samples.end());
      for (int i = 0; i < j; ++i) EXPECT_NE(centres[j], centres[i]) << j << " " << i;
    }
  }
  // Nothing in front of the camera: every slot takes sample 0.
  sample_list centres(3);
  capture([&] { clusterer->initialise_clusters_extremes({{1, 1, -1}, {0, 0, -2}}, centres); });
  EXPECT_EQ(centres, (sample_list{{1, 1, -1}, {1, 1, -1}, {1, 1, -1}}));
  // use_extremes selects this rule.
  clusterer->init_extremes(true);
  sample_list chosen(3);
  capture([&] { clusterer->initialise_clusters(samples, chosen); });
  EXPECT_EQ(chosen, extremes);
}

TEST(ClusterInterface, ExtremesRefusals) {
  // No camera parameters are configured here, so there is no camera 0 to project with, even though
  // the sample itself would be usable.
  const auto without_camera = euclidean_clusterer();
  sample_list centres(3);
  try {
    capture([&] { without_camera->initialise_clusters_extremes({{0, 0, 1}}, centres); });
    ADD_FAILURE() << "no error";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(details_of(e),
              "Cluster_interface::initialise_clusters_extremes() : 0 cameras in config file. Need at least 1.");
    EXPECT_EQ(source_of(e), "zv_grouping/Cluster_interface");
  }
  const auto clusterer = euclidean_clusterer({{"bumblebee_params", small_camera}});
  // Samples are counted from 0 in the message: the first has its three coordinates and passes, the
  // second is the one named.
  expect_raises_quietly([&] { clusterer->initialise_clusters_extremes({{0, 0, 1}, {0, 0}}, centres); },
                "Cluster_interface::initialise_clusters_extremes() : sample 1 has 2 coordinates, but 3 are projected",
                "zv_grouping/Cluster_interface");
  expect_raises_quietly([&] { clusterer->initialise_clusters_extremes({}, centres); },
                "Cluster_interface::initialise_clusters_extremes() : there are no samples to choose cluster centres "
                "from",
                "zv_grouping/Cluster_interface");
}

using member_lists = std::vector<std::vector<int>>;

// Clusters are visited in ascending order, and each empty one takes the member nearest to its
// centre from whichever cluster holds it. A cluster emptied after its own turn stays empty. The
// printed point number is the position in the donor's list, not the sample's index.
TEST(ClusterInterface, RepairTakesTheNearestMemberOfAnyCluster) {
  const auto clusterer = euclidean_clusterer();
  const sample_list samples = {{0, 0}, {4, 0}, {9, 0}, {10, 0}};
  const sample_list centres = {{0, 0}, {10, 0}, {4.5, 0}, {-30, 0}};
  struct row {
    const char* what;
    member_lists members;
    member_lists repaired;
    std::vector<std::string> lines;
  };
  // In the second row cluster 0 takes sample 0 and leaves cluster 1 empty. Cluster 1, at (10, 0),
  // then takes sample 3, which is position 2 in cluster 2. Cluster 3, at (-30, 0), finds sample 0
  // nearest at distance 30 and takes it back out of cluster 0, whose turn is over. In the last row
  // there is no donor, so nothing moves and nothing is printed between the progress lines.
  const row rows[] = {
      {"nearest member, by its position in the donor's list",
       {{0, 1}, {2, 3}, {}, {}},
       {{}, {2, 3}, {1}, {0}},
       {"Cluster 2 Stealing point 1 from cluster 0, with distance 0.5",
        "Cluster 3 Stealing point 0 from cluster 0, with distance 30"}},
      {"a donor emptied is refilled when its turn comes later",
       {{}, {0}, {1, 2, 3}, {}},
       {{}, {3}, {1, 2}, {0}},
       {"Cluster 0 Stealing point 0 from cluster 1, with distance 0",
        "Cluster 1 Stealing point 2 from cluster 2, with distance 0",
        "Cluster 3 Stealing point 0 from cluster 0, with distance 30"}},
      {"ties keep the earlier cluster",
       {{}, {0}, {0}, {1, 2, 3}},
       {{0}, {3}, {0}, {1, 2}},
       {"Cluster 0 Stealing point 0 from cluster 1, with distance 0",
        "Cluster 1 Stealing point 2 from cluster 3, with distance 0"}},
      {"every other cluster empty", {{}, {}, {}, {}}, {{}, {}, {}, {}}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The repair edits the lists in place, so it works on a copy and the row keeps its input.
    member_lists members = r.members;
    const printed p = capture([&] { clusterer->correct_empty_clusters(samples, centres, members, 2); });
    EXPECT_EQ(members, r.repaired);
    std::vector<std::string> expected = {"Cluster_interface::correct_empty_clusters() : called"};
    expected.insert(expected.end(), r.lines.begin(), r.lines.end());
    expected.push_back("Cluster_interface::correct_empty_clusters() : returning");
    EXPECT_EQ(lines_of(p.out), expected);
  }
  // dims limits the coordinates compared.
  member_lists members = {{}, {0, 1}};
  // On the first coordinate alone sample 0 is at distance 0 and sample 1 at 5, so sample 0 moves.
  // With both coordinates the distances would be 9 and 5, and sample 1 would move instead.
  capture([&] { clusterer->correct_empty_clusters({{0, 9}, {5, 0}}, {{0, 0}, {0, 0}}, members, 1); });
  EXPECT_EQ(members, (member_lists{{0}, {1}}));
}

// With the boundary flag on and both bounds present, an empty cluster is refilled only if its
// centre keeps clear of the bounds in the first three coordinates. The row names count coordinates
// from 0.
TEST(ClusterInterface, RepairBoundaryTest) {
  const sample_list samples = {{0.5, 0.5, 0.5}, {0.6, 0.5, 0.5}};
  const member_lists before = {{0, 1}, {}};
  struct row {
    const char* what;
    std::vector<double> centre;
    bool refilled;
  };
  // The bounds run from 0 to 1, so a coordinate is also its fraction of the range: 0.8 is still
  // refilled and 0.9 is not. The fourth coordinate of the fourth row has no bound and doesn't take
  // part.
  const row rows[] = {
      {"middle of the bounds", {0.5, 0.5, 0.5}, true},
      {"at the lower bound of coordinate 1", {0.5, 0, 0.5}, false},
      {"0.9 of the range in coordinate 2", {0.5, 0.5, 0.9}, false},
      {"0.9 of the range in coordinate 3 is not tested", {0.5, 0.5, 0.5, 0.9}, true},
      {"0.8 of the range", {0.8, 0.5, 0.5}, true},
  };
  const auto clusterer = euclidean_clusterer();
  clusterer->empty_clusters_at_boundary = true;
  std::vector<double> lower = {0, 0, 0}, upper = {1, 1, 1};
  // The clusterer keeps pointers to these local vectors, so they must stay alive for the repairs
  // below, and a later change to them is seen by it.
  clusterer->lower_bounds = &lower;
  clusterer->upper_bounds = &upper;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    member_lists members = before;
    capture([&] { clusterer->correct_empty_clusters(samples, {{0.5, 0.5, 0.5}, r.centre}, members, 3); });
    // A refill moves exactly one sample out of cluster 0, so the size of cluster 1 tells whether
    // it took place.
    EXPECT_EQ(members[1].size(), r.refilled ? 1u : 0u);
  }
  // Bounds of fewer than three entries cannot be tested.
  lower.resize(2);
  member_lists members = before;
  // Shortening `lower` above reached the clusterer through its pointer. The centre is in the
  // middle of the range, so the missing third bound is what ends the call.
  EXPECT_THROW(
      capture([&] { clusterer->correct_empty_clusters(samples, {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}}, members, 3); }),
      std::out_of_range);
}

TEST(ClusterInterface, BoundaryFlagWithoutBoundsWarnsAndRefillsWithoutTheTest) {
  // Three cases: neither bound given, the upper alone, and the lower alone. One bound without the
  // other is treated like none.
  for (const char* given : {"", "value_particle_upper_bounds", "value_particle_lower_bounds"}) {
    SCOPED_TRACE(given);
    auto cfg = config_with({{"distance_function", "euclidean"}, {"empty_clusters_at_boundary", "true"}});
    if (*given) cfg->set_param(given, "0|0|0");
    zv::Kmeans_cluster clusterer;
    const printed p = capture([&] { clusterer.init(*cfg); });
    EXPECT_EQ(p.err,
              "Warning: Cluster_interface::init() : empty_clusters_at_boundary is set but "
              "value_particle_upper_bounds or value_particle_lower_bounds is missing, so empty clusters are "
              "refilled without the boundary test\n");
    // The warning doesn't clear the flag; it is the missing bound that turns the test off.
    EXPECT_TRUE(clusterer.empty_clusters_at_boundary);
    member_lists members = {{0, 1}, {}};
    // Both centres lie at the origin, which is on the given bound, yet the empty cluster is
    // refilled with sample 0 at distance 0. With the boundary test active, a centre on the lower
    // bound would have been left empty.
    capture([&] { clusterer.correct_empty_clusters({{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}, members, 3); });
    EXPECT_EQ(members, (member_lists{{1}, {0}}));
  }
  // With both bounds given nothing is reported.
  auto cfg = config_with({{"distance_function", "euclidean"},
                          {"empty_clusters_at_boundary", "true"},
                          {"value_particle_upper_bounds", "1|1|1"},
                          {"value_particle_lower_bounds", "0|0|0"}});
  zv::Kmeans_cluster clusterer;
  EXPECT_EQ(capture([&] { clusterer.init(*cfg); }).err, "");
}

TEST(ClusterInterface, RepairNeedsAsManySamplesAsClusters) {
  const auto clusterer = euclidean_clusterer();
  member_lists members = {{0}, {}, {}};
  // Three clusters can't each hold one of two samples, so the call raises instead of moving
  // members around.
  expect_raises_quietly([&] { clusterer->correct_empty_clusters({{0}, {1}}, {{0}, {1}, {2}}, members, 1); },
                "correct_empty_clusters() : There are 2 datapoints, and 3 cluster centres were requested from "
                "kmeans_cluster. This is impossible.",
                "zv_grouping/Cluster_interface");
  // No clusters at all: only the two progress lines.
  member_lists none;
  // Zero samples for zero clusters is not a shortage, so this passes the check that failed above.
  const printed p = capture([&] { clusterer->correct_empty_clusters({}, {}, none, 1); });
  EXPECT_EQ(p.out,
            "Cluster_interface::correct_empty_clusters() : called\n"
            "Cluster_interface::correct_empty_clusters() : returning\n");
}

TEST(ClusterInterface, WorkerSplits) {
  struct row {
    std::size_t n;
    int workers;
    std::vector<std::pair<std::size_t, std::size_t>> rounded_up;      // labelling
    std::vector<std::pair<std::size_t, std::size_t>> remainder_last;  // k-means assignment
  };
  // For 100 samples and 8 workers, 100 / 8 is 12. Rounding up gives chunks of 13 and a last one of
  // 9; remainder last gives 12 each and 16 to the last worker. With 11 samples and 12 workers the
  // quotient is 0: the first split hands out single samples and leaves the last worker none, while
  // the second gives all 11 to the last worker.
  const row rows[] = {
      {100, 8, {{0, 13}, {13, 26}, {26, 39}, {39, 52}, {52, 65}, {65, 78}, {78, 91}, {91, 100}},
       {{0, 12}, {12, 24}, {24, 36}, {36, 48}, {48, 60}, {60, 72}, {72, 84}, {84, 100}}},
      {11, 12, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}, {11, 11}},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 11}}},
      {0, 8, std::vector<std::pair<std::size_t, std::size_t>>(8, {0, 0}),
       std::vector<std::pair<std::size_t, std::size_t>>(8, {0, 0})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.n);
    // Checking every worker also shows that the ranges join up: each begins where the one before
    // ended, and the last ends at n.
    for (int t = 0; t < r.workers; ++t) {
      std::size_t begin, end;
      zv::split_rounded_up(r.n, r.workers, t, begin, end);
      EXPECT_EQ(std::make_pair(begin, end), r.rounded_up[t]) << t;
      zv::split_remainder_last(r.n, r.workers, t, begin, end);
      EXPECT_EQ(std::make_pair(begin, end), r.remainder_last[t]) << t;
    }
  }
}

}  // namespace
